// Virtual time for tests: sleeps advance the clock at once and return, so loops that sleep
// for seconds run in microseconds. A hook per sleep lets a test act "at time t".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "support/TimeFacility.h"

namespace testsupport {

class VirtualClock final : public libzet::TimeSource {
public:
    // Called after each sleep with the new virtual time in ms, outside the clock's lock.
    using SleepHook = std::function<void(uint64_t nowMs)>;

    void SleepMs(uint64_t ms) override;
    uint64_t MonotonicMs() override;
    struct timespec WallClock() override;

    void Advance(uint64_t ms);
    void SetSleepHook(SleepHook hook);
    uint64_t NowMs();
    // Number of SleepMs calls since construction.
    uint64_t Sleeps();

private:
    std::mutex lock_;
    uint64_t nowMs_ = 0;
    uint64_t sleeps_ = 0;
    SleepHook hook_;
};

// Installs a fresh virtual clock for the scope; the real clock is back afterwards. The clock
// itself is never destroyed: a thread that outlives the scope (an engine's listener) may still be
// sleeping in it. Its sleep hook is dropped at scope end, as the hook may refer to the test.
class ScopedVirtualClock {
public:
    ScopedVirtualClock();
    ~ScopedVirtualClock();
    ScopedVirtualClock(const ScopedVirtualClock&) = delete;
    ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

    VirtualClock& operator*() { return clock_; }
    VirtualClock* operator->() { return &clock_; }

private:
    VirtualClock& clock_;
};

}  // namespace testsupport
