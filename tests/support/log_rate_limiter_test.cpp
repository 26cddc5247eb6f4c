/*
 * Drives a limiter built with a budget of 3 lines per 1000 ms through a virtual clock, so that
 * window ends are hit to the millisecond without waiting. The fixture counts the lines let through
 * in a burst and adds up the held-back counts the limiter hands out.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "LogRateLimiter.h"
#include "VirtualClock.h"

namespace {

class LogRateLimiterTest : public ::testing::Test {
protected:
    // How many of `n` lines asked for at once are let through; the held-back count of each is summed.
    int Ask(int n) {
        int allowed = 0;
        for (int k = 0; k < n; ++k) {
            uint64_t heldBack = 0;
            if (limiter.Allow(heldBack)) ++allowed;
            reported += heldBack;
        }
        return allowed;
    }

    // Declared before the limiter, so the virtual clock is in place when the limiter is built and
    // outlives it.
    testsupport::ScopedVirtualClock clock;
    libzet::LogRateLimiter limiter{3, 1000};
    uint64_t reported = 0;
};

TEST_F(LogRateLimiterTest, LetsItsBudgetThroughPerWindowAndReportsTheRestOnce) {
    EXPECT_EQ(Ask(10), 3);
    EXPECT_EQ(reported, 0u);
    clock->Advance(999);
    EXPECT_EQ(Ask(1), 0) << "the window is not over";
    clock->Advance(1);
    uint64_t heldBack = 0;
    EXPECT_TRUE(limiter.Allow(heldBack));
    // 7 of the first 10 lines and the one refused at 999 ms make 8.
    EXPECT_EQ(heldBack, 8u) << "the lines held back, reported with the first line let through";
    EXPECT_TRUE(limiter.Allow(heldBack));
    EXPECT_EQ(heldBack, 0u) << "reported once";
}

TEST_F(LogRateLimiterTest, QuietWindowsLoseNothing) {
    for (int window = 0; window < 5; ++window) {
        EXPECT_EQ(Ask(3), 3);
        clock->Advance(5000);
    }
    EXPECT_EQ(reported, 0u);
}

TEST_F(LogRateLimiterTest, AFloodOfManyWindowsIsCountedWhole) {
    for (int window = 0; window < 100; ++window) {
        EXPECT_EQ(Ask(1000), 3);
        clock->Advance(1000);
    }
    // Each window refuses 1000 - 3 = 997 lines, and the first line of the next window hands that
    // count out.
    EXPECT_EQ(reported, 99u * 997u);  // the last window's count waits for the next line
    EXPECT_EQ(Ask(1), 1);
    EXPECT_EQ(reported, 100u * 997u);
}

}  // namespace
