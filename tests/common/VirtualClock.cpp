/*
 * Time here is a millisecond counter that moves only when SleepMs or Advance adds to it;
 * MonotonicMs and WallClock both read it. One mutex guards the counter, the sleep count and the
 * hook. ScopedVirtualClock makes such a clock the library's time source while it lives.
 */
#include "VirtualClock.h"

#include <thread>

namespace testsupport {
namespace {
// Wall clock of virtual time zero: 2021-07-05 13:45:00 UTC.
constexpr time_t kEpochSeconds = 1625492700;
}  // namespace

void VirtualClock::SleepMs(uint64_t ms) {
    SleepHook hook;
    uint64_t now;
    {
        std::lock_guard<std::mutex> g(lock_);
        nowMs_ += ms;
        ++sleeps_;
        now = nowMs_;
        // Copied under the lock and called after its release, so the hook may itself call Advance
        // or NowMs, which take the same non-recursive mutex.
        hook = hook_;
    }
    if (hook) hook(now);
    // Let other threads run: a loop sleeping in virtual time must not starve the rest.
    std::this_thread::yield();
}

uint64_t VirtualClock::MonotonicMs() { return NowMs(); }

struct timespec VirtualClock::WallClock() {
    uint64_t now = NowMs();
    struct timespec ts;
    ts.tv_sec = kEpochSeconds + static_cast<time_t>(now / 1000);
    // A counter of 2500 gives kEpochSeconds + 2 and 500000000 ns.
    ts.tv_nsec = static_cast<long>((now % 1000) * 1000000);
    return ts;
}

void VirtualClock::Advance(uint64_t ms) {
    std::lock_guard<std::mutex> g(lock_);
    nowMs_ += ms;
}

void VirtualClock::SetSleepHook(SleepHook hook) {
    std::lock_guard<std::mutex> g(lock_);
    hook_ = std::move(hook);
}

uint64_t VirtualClock::NowMs() {
    std::lock_guard<std::mutex> g(lock_);
    return nowMs_;
}

uint64_t VirtualClock::Sleeps() {
    std::lock_guard<std::mutex> g(lock_);
    return sleeps_;
}

ScopedVirtualClock::ScopedVirtualClock() : clock_(*new VirtualClock) { libzet::SetTimeSource(&clock_); }

ScopedVirtualClock::~ScopedVirtualClock() {
    libzet::SetTimeSource(nullptr);
    clock_.SetSleepHook(nullptr);
}

}  // namespace testsupport
