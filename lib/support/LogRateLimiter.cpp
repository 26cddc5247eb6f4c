/*
 * Admits log lines in fixed time windows and hands the count of refused ones to the next line
 * admitted.
 */
#include "LogRateLimiter.h"

#include "TimeFacility.h"

namespace libzet {

LogRateLimiter::LogRateLimiter(unsigned lines, uint64_t windowMs) : lines_(lines), windowMs_(windowMs) {}

bool LogRateLimiter::Allow(uint64_t& heldBack) {
    const uint64_t now = MonotonicMs();
    if (!started_ || now - windowStart_ >= windowMs_) {
        started_ = true;
        windowStart_ = now;
        // heldBack_ is kept across the window change; clearing it would lose the count.
        used_ = 0;
    }
    heldBack = 0;
    if (used_ >= lines_) {
        ++heldBack_;
        return false;
    }
    ++used_;
    heldBack = heldBack_;
    heldBack_ = 0;
    return true;
}

}  // namespace libzet
