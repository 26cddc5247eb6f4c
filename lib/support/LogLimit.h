// Rate limit for log lines caused from outside (one per datagram, say): the lines of at most
// `burst` events are let through in each window, the rest are only counted, and the count is
// reported once the window is over. A flood then costs a few lines per window instead of a log
// that grows as fast as the sender can send. The caller passes its clock, so the library (time
// facility) and the host programs (their own clock) share this one limiter. Header only: the
// host programs see the library only through its C interface. One limiter serves one thread.
#pragma once

#include <cstdint>

namespace libzet {

class LogLimit {
public:
    LogLimit(unsigned burst, uint64_t windowMs) : burst_(burst), windowMs_(windowMs) {}

    // True when this event's lines may be printed; otherwise it is counted as suppressed.
    bool Admit(uint64_t nowMs) {
        if (!started_ || WindowOver(nowMs)) {
            started_ = true;
            windowStart_ = nowMs;
            admitted_ = 0;
        }
        if (admitted_ < burst_) {
            ++admitted_;
            return true;
        }
        ++suppressed_;
        return false;
    }

    // The number suppressed in a window that is over (and the count starts again); 0 otherwise.
    // Call it before Admit, which starts a new window once the last one is over.
    unsigned TakeSuppressed(uint64_t nowMs) {
        if (suppressed_ == 0 || !WindowOver(nowMs)) return 0;
        const unsigned taken = suppressed_;
        suppressed_ = 0;
        return taken;
    }

    // Milliseconds until a suppressed count is due to be reported; -1 when none is pending.
    int64_t MsUntilDue(uint64_t nowMs) const {
        if (suppressed_ == 0) return -1;
        return WindowOver(nowMs) ? 0 : static_cast<int64_t>(windowStart_ + windowMs_ - nowMs);
    }

    uint64_t WindowMs() const { return windowMs_; }

private:
    bool WindowOver(uint64_t nowMs) const { return nowMs - windowStart_ >= windowMs_; }

    unsigned burst_;
    uint64_t windowMs_;
    uint64_t windowStart_ = 0;
    bool started_ = false;
    unsigned admitted_ = 0;
    unsigned suppressed_ = 0;
};

}  // namespace libzet
