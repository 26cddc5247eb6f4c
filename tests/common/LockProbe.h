// Tells whether a lock is held, by trying it from another thread (a thread must never try a
// std::mutex it holds itself).
#pragma once

#include <future>
#include <mutex>

namespace testsupport {

inline bool HeldElsewhere(std::mutex& m) {
    return std::async(std::launch::async, [&m] {
               if (!m.try_lock()) return true;
               m.unlock();
               return false;
           }).get();
}

}  // namespace testsupport
