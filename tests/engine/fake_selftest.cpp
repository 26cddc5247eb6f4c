#include <gtest/gtest.h>

#include "QuorlFake.h"

// The double itself: scripted results are consumed in order, then the fixed result applies.
TEST(QuorlFake, QueuedResultsComeBeforeTheFixedOne) {
    fake::Reset();
    fake::SetResult("Quorl_Check_Ap", -1);
    fake::QueueResults("Quorl_Check_Ap", {0, 0});
    EXPECT_EQ(Quorl_Check_Ap(), 0);
    EXPECT_EQ(Quorl_Check_Ap(), 0);
    EXPECT_EQ(Quorl_Check_Ap(), -1);
    EXPECT_EQ(fake::CountCalls("Quorl_Check_Ap"), 3);
}

TEST(QuorlFake, AccessPointSettingsRoundTrip) {
    fake::Reset();
    ASSERT_EQ(Quorl_Set_ApSsid("cam", "passphrase", 38, 0, 0, 1, 2), 0);
    char ssid[32], pw[32];
    int ch = 0, hidden = 0;
    uint8_t ht40 = 9, open = 9;
    ASSERT_EQ(Quorl_Get_ApSsid(ssid, pw, &ch, &ht40, &open, &hidden), 0);
    EXPECT_STREQ(ssid, "cam");
    EXPECT_EQ(ch, 38);
    EXPECT_EQ(ht40, 0);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(hidden, 2);
}
