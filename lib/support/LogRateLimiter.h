// Bounds the log lines a stream of outside events can cause (datagrams anyone on the network may
// send): at most `lines` per window of `windowMs` on the time facility's clock. The lines held
// back are counted, and reported once logging resumes. One limiter serves one thread.
#pragma once

#include <cstdint>

namespace libzet {

class LogRateLimiter {
public:
    LogRateLimiter(unsigned lines, uint64_t windowMs);

    // True when one more line may be written now. `heldBack` receives the number of lines refused
    // since the last one let through (0 when refusing): the caller reports it first.
    bool Allow(uint64_t& heldBack);

private:
    const unsigned lines_;
    const uint64_t windowMs_;
    bool started_ = false;
    uint64_t windowStart_ = 0;
    unsigned used_ = 0;
    uint64_t heldBack_ = 0;
};

}  // namespace libzet
