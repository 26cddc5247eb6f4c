// Helpers shared by the exported functions: no exception may cross the C boundary, sockets are
// closed on every path, and interface names never overrun the kernel's request field.
#pragma once

#include <net/if.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "support/Logger.h"

namespace airbond_api {

// Reports a failure text through the log, or on stderr while the log has no destination yet
// (AirbondInit fails before it chooses one).
inline void ReportFailure(const char* text) {
    libzet::Logger& log = libzet::Logger::GetInstance();
    bool silent;
    {
        std::lock_guard<std::mutex> g(log.lineLock);
        silent = log.out == nullptr || log.threshold < libzet::Error;
    }
    if (silent)
        fprintf(stderr, "%s", text);
    else
        AB_LOG(Error, "%s", text);
}

// Runs an exported operation so that no exception crosses the C boundary: a failure is
// reported with its text and becomes -1.
template <typename Fn>
int Guarded(Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        ReportFailure(e.what());
    } catch (...) {
        ReportFailure("[air_bond]unknown failure\n");
    }
    return -1;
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
    // Hands the descriptor over to the caller, who closes it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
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
