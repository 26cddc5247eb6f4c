#include <gtest/gtest.h>

#include <cstdint>

#include "support/LogLimit.h"

namespace {

class LogLimitTest : public ::testing::Test {
protected:
    // How many of `n` events arriving at once are let through; the suppressed counts reported
    // before each are summed, as the callers do.
    int Ask(int n) {
        int admitted = 0;
        for (int k = 0; k < n; ++k) {
            reported += limit.TakeSuppressed(now);
            if (limit.Admit(now)) ++admitted;
        }
        return admitted;
    }

    libzet::LogLimit limit{3, 1000};
    uint64_t now = 5000;
    uint64_t reported = 0;
};

TEST_F(LogLimitTest, LetsItsBurstThroughPerWindowAndReportsTheRestOnceTheWindowIsOver) {
    EXPECT_EQ(Ask(10), 3);
    EXPECT_EQ(reported, 0u);
    EXPECT_EQ(limit.MsUntilDue(now), 1000);
    now += 999;
    EXPECT_EQ(Ask(1), 0) << "the window is not over";
    EXPECT_EQ(limit.MsUntilDue(now), 1);
    now += 1;
    EXPECT_EQ(limit.MsUntilDue(now), 0) << "due now, even without a further event";
    EXPECT_EQ(limit.TakeSuppressed(now), 8u);
    EXPECT_EQ(limit.TakeSuppressed(now), 0u) << "reported once";
    EXPECT_EQ(limit.MsUntilDue(now), -1);
    EXPECT_EQ(Ask(1), 1);
}

TEST_F(LogLimitTest, QuietWindowsLoseNothing) {
    for (int window = 0; window < 5; ++window) {
        EXPECT_EQ(Ask(3), 3);
        now += 5000;
    }
    EXPECT_EQ(reported, 0u);
    EXPECT_EQ(limit.MsUntilDue(now), -1);
}

TEST_F(LogLimitTest, AFloodOfManyWindowsIsCountedWhole) {
    for (int window = 0; window < 100; ++window) {
        EXPECT_EQ(Ask(1000), 3);
        now += 1000;
    }
    EXPECT_EQ(reported, 99u * 997u);  // the last window's count is taken by the next caller
    EXPECT_EQ(Ask(1), 1);
    EXPECT_EQ(reported, 100u * 997u);
}

}  // namespace
