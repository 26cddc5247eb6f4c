// Rate limit for log lines caused from outside (one per datagram, say): the lines of at most
// `burst` events are let through in each window, the rest are only counted, and the count is
// reported once the window is over. A flood then costs a few lines per window instead of a log
// that grows as fast as the sender can send.
#pragma once

#include <cstdint>

class LogLimit {
public:
    LogLimit(unsigned burst, uint64_t windowMs) : burst_(burst), windowMs_(windowMs) {}

    // True when this event's lines may be printed; otherwise it is counted as suppressed.
    bool Admit(uint64_t nowMs);
    // The number suppressed in a window that is over (and the count starts again); 0 otherwise.
    // Call it before Admit, which starts a new window once the last one is over.
    unsigned TakeSuppressed(uint64_t nowMs);
    // Milliseconds until a suppressed count is due to be reported; -1 when none is pending.
    int64_t MsUntilDue(uint64_t nowMs) const;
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
