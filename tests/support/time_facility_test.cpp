/*
 * Checks the time functions on the real clock and on a virtual one that stands in for it while a
 * ScopedVirtualClock lives. A sleep on the virtual clock moves its time on by the length asked
 * for.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/TimeFacility.h"
#include "VirtualClock.h"

namespace {

TEST(TimeFacility, RealClockSleepsAtLeastTheAskedTime) {
    uint64_t before = libzet::MonotonicMs();
    libzet::SleepMs(20);
    EXPECT_GE(libzet::MonotonicMs() - before, 20u);
    EXPECT_GT(libzet::Time().WallClock().tv_sec, 1600000000);
}

TEST(TimeFacility, VirtualClockAdvancesOnSleepAndCallsTheHook) {
    std::vector<uint64_t> seen;
    {
        testsupport::ScopedVirtualClock clock;
        // The hook gets the time after the sleep: 2000, then 2000 + 250 = 2250.
        clock->SetSleepHook([&](uint64_t now) { seen.push_back(now); });
        libzet::SleepSeconds(2);
        libzet::SleepMs(250);
        EXPECT_EQ(libzet::MonotonicMs(), 2250u);
        EXPECT_EQ(clock->Sleeps(), 2u);
        EXPECT_EQ(libzet::Time().WallClock().tv_nsec, 250000000);
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{2000, 2250}));
    EXPECT_GT(libzet::MonotonicMs(), 0u);  // the real clock is back
    EXPECT_NE(libzet::MonotonicMs(), 2250u);
}

}  // namespace
