/*
 * Supplies the library's clock and sleep through a replaceable source: Time returns the installed
 * one, or the shared real clock when the pointer is null.
 */
#include "support/TimeFacility.h"

#include <atomic>
#include <cerrno>

namespace libzet {
namespace {

class RealClock final : public TimeSource {
public:
    void SleepMs(uint64_t ms) override {
        struct timespec left;
        // nanosleep requires tv_nsec below one billion, hence the split: 1500 ms becomes 1 s and
        // 500000000 ns.
        left.tv_sec = static_cast<time_t>(ms / 1000);
        left.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
        // A signal must not cut a pass short: resume with what is left.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    uint64_t MonotonicMs() override {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    }

    struct timespec WallClock() override {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return now;
    }
};

RealClock& TheRealClock() {
    static RealClock clock;
    return clock;
}

std::atomic<TimeSource*> installed{nullptr};

}  // namespace

TimeSource& Time() {
    // Acquire pairs with the release store in SetTimeSource, so a caller that sees the pointer
    // also sees the object behind it constructed.
    TimeSource* source = installed.load(std::memory_order_acquire);
    return source ? *source : TheRealClock();
}

void SetTimeSource(TimeSource* source) { installed.store(source, std::memory_order_release); }

}  // namespace libzet
