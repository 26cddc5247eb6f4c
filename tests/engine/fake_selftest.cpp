#include <gtest/gtest.h>

#include <string>
#include <utility>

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

// As the real layer: the texts are C strings read up to their terminator, wherever that is, and
// hostapd.conf reads back at most 32 bytes of each, unterminated when they fill them.
TEST(QuorlFake, AccessPointTextsAreReadUpToTheirTerminator) {
    fake::Reset();
    const char ssid[] = "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS+tail";  // 32 characters, then more
    ASSERT_EQ(Quorl_Set_ApSsid(ssid, "passphrase", 6, 0, 1, 0, 0), 0);
    EXPECT_EQ(fake::S().radio.writtenSsid, ssid);
    char read[32], pw[32];
    int ch = 0, hidden = 0;
    uint8_t ht40 = 0, open = 0;
    ASSERT_EQ(Quorl_Get_ApSsid(read, pw, &ch, &ht40, &open, &hidden), 0);
    EXPECT_EQ(std::string(read, sizeof read), std::string(32, 'S'));
}

TEST(QuorlFake, AccessPointTextsWithALineBreakAreRefused) {
    for (const auto& texts : {std::pair<const char*, const char*>{"cam\nx", "passphrase"}, {"cam", "pass\rphrase"}}) {
        fake::Reset();
        EXPECT_EQ(Quorl_Set_ApSsid(texts.first, texts.second, 11, 0, 1, 0, 0), -1);
        EXPECT_STREQ(fake::S().radio.ap.ssid, "NVR_TEST") << "the settings stay as they were";
        EXPECT_EQ(fake::S().radio.ap.channel, 6);
    }
}
