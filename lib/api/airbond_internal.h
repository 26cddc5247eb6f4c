// Helpers shared by the exported functions: no exception may cross the C boundary, sockets are
// closed on every path, and interface names never overrun the kernel's request field.
#pragma once

#include <net/if.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "Logger.h"

namespace airbond_api {

inline void LogFailure(const char* what) noexcept {
    try {
        AB_LOG(Error, "%s", what);
    } catch (...) {
    }
}

// Runs an exported function's body; a failure is logged with its text and becomes `onFailure`.
template <typename Result, typename Body>
Result Guarded(Result onFailure, Body body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        LogFailure(e.what());
    } catch (...) {
        LogFailure("unexpected failure");
    }
    return onFailure;
}

template <typename Body>
void Guarded(Body body) noexcept {
    Guarded(0, [&] {
        body();
        return 0;
    });
}

class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() { reset(); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Puts `name` into a zeroed request; false for a missing name or one of more than 15 characters.
inline bool PutIfName(struct ifreq& request, const char* name) {
    if (!name) return false;
    size_t len = strnlen(name, IFNAMSIZ);
    if (len >= IFNAMSIZ) return false;
    std::memcpy(request.ifr_name, name, len);
    return true;
}

}  // namespace airbond_api
