// Every sleep and clock read of the library goes through here, so tests can run in virtual time.
#pragma once

#include <cstdint>
#include <ctime>

namespace libzet {

class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual void SleepMs(uint64_t ms) = 0;
    virtual uint64_t MonotonicMs() = 0;     // for measuring intervals
    virtual struct timespec WallClock() = 0; // for log time stamps
};

// The process-wide source; the real clock unless a test installed another one.
TimeSource& Time();
// Installs `source` (nullptr restores the real clock). Not thread-safe: install before threads start.
void SetTimeSource(TimeSource* source);

inline void SleepMs(uint64_t ms) { Time().SleepMs(ms); }
inline void SleepSeconds(unsigned s) { Time().SleepMs(uint64_t{s} * 1000); }
inline uint64_t MonotonicMs() { return Time().MonotonicMs(); }

}  // namespace libzet
