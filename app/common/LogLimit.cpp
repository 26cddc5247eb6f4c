/*
 * Counts events in windows that open with an event, not on a fixed clock beat.
 */
#include "LogLimit.h"

bool LogLimit::Admit(uint64_t nowMs) {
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

unsigned LogLimit::TakeSuppressed(uint64_t nowMs) {
    if (suppressed_ == 0 || !WindowOver(nowMs)) return 0;
    const unsigned taken = suppressed_;
    suppressed_ = 0;
    return taken;
}

int64_t LogLimit::MsUntilDue(uint64_t nowMs) const {
    if (suppressed_ == 0) return -1;
    // With a window of 5000 ms opened at 1000, a call at 4000 gives 2000.
    return WindowOver(nowMs) ? 0 : static_cast<int64_t>(windowStart_ + windowMs_ - nowMs);
}
