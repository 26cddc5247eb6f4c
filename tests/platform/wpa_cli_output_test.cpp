/*
 * Feeds literal wpa_cli text and raw frequencies to the quorl parsers and compares what they
 * return and what they write through pointers. No process or radio is involved, and no test shares
 * state with another. ChannelOfFrequency is pinned first by fixed numbers; the scan line tests
 * then use it to compute the channels they expect, so a change to its formula shows up in the
 * table first.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/WpaCliOutput.h"

namespace {

struct FrequencyCase {
    int mhz;
    int channel;
};

class FrequencyTest : public ::testing::TestWithParam<FrequencyCase> {};

// The expected values fit (mhz - 2412) / 5 + 1 with division truncating toward zero: 2484 gives 72
// / 5 + 1 = 15, and 2411 gives 0 + 1 = 1. For INT_MIN the subtraction leaves the int range, so it
// needs a wider type.
TEST_P(FrequencyTest, ChannelOfAnyNumber) { EXPECT_EQ(quorl::ChannelOfFrequency(GetParam().mhz), GetParam().channel); }

// The extremes come from listings with numbers beyond the int range (read saturated).
INSTANTIATE_TEST_SUITE_P(Frequencies, FrequencyTest,
                         ::testing::Values(FrequencyCase{2412, 1}, FrequencyCase{2437, 6}, FrequencyCase{2472, 13},
                                           FrequencyCase{2484, 15}, FrequencyCase{2411, 1}, FrequencyCase{0, -481},
                                           FrequencyCase{INT_MAX, 429496248}, FrequencyCase{INT_MIN, -429497211}));

TEST(StationState, EachStateLine) {
    // Empty text gives the same -4 as SCANNING, and COMPLETED wins when another state word follows
    // it.
    const std::pair<const char*, int> cases[] = {
        {"wpa_state=COMPLETED\n", 0},        {"wpa_state=INTERFACE_DISABLED\n", -1},
        {"wpa_state=INACTIVE\n", -2},        {"wpa_state=DISCONNECTED\n", -3},
        {"wpa_state=SCANNING\n", -4},        {"", -4},
        {"wpa_state=COMPLETED INACTIVE", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(quorl::StationStateOf(c.first), c.second) << c.first;
}

TEST(ScanLine, HugeFrequencyGivesABoundedChannel) {
    char bssid[18];
    int channel = 0, signal = 0;
    ASSERT_TRUE(quorl::ParseScanLine("a4:5e:60:01:02:03\t-99999999999\t-52\t[ESS]\tHomeNet\n", bssid, &channel, &signal));
    EXPECT_STREQ(bssid, "a4:5e:60:01:02:03");
    EXPECT_EQ(channel, quorl::ChannelOfFrequency(INT_MIN));
    EXPECT_EQ(signal, -52);
}

// In the last line a space stands where the tab should be, so there is no signal field. All lines
// share the same outputs, so a write by any rejected line would show in the checks after the loop.
TEST(ScanLine, TooShortOrWithoutSignalFieldIsNotRead) {
    char bssid[18] = "untouched";
    int channel = 7, signal = 7;
    for (const char* line : {"", "a4:5e:60:01:02:03", "a4:5e:60:01:02:03\t2412", "a4:5e:60:01:02:03\t2412 -40"}) {
        EXPECT_FALSE(quorl::ParseScanLine(line, bssid, &channel, &signal)) << line;
    }
    EXPECT_STREQ(bssid, "untouched");
    EXPECT_EQ(channel, 7);
    EXPECT_EQ(signal, 7);
}

TEST(ScanLine, NameIsTheWholeSsidColumn) {
    const std::string line = "a4:5e:60:01:02:03\t2437\t-52\t[WPA2-PSK-CCMP][ESS]\tHome Net\n";
    const struct {
        std::string line;
        const char* ssid;
        bool names;
    } cases[] = {
        {line, "Home Net", true},
        {line.substr(0, line.size() - 1), "Home Net", true},  // last line without its end
        {line, "Home", false},
        {line, "Net", false},
        {line, "ESS", false},
        {line, "a4:5e:60", false},
        {line, "2437", false},
        {line, "", false},
        {"a4:5e:60:01:02:03\t2437\t-52\t[ESS]\t\n", "", true},  // hidden network
        {"a4:5e:60:01:02:03\t2437\t-52\t[ESS]\ta\tb\n", "a\tb", true},  // tabs past the fourth belong to the name
        {"a4:5e:60:01:02:03\t2437\t-52\tHome Net\n", "Home Net", false},  // too few columns
    };
    for (const auto& c : cases) EXPECT_EQ(quorl::ScanLineNames(c.line, c.ssid), c.names) << c.line << " / " << c.ssid;
}

TEST(ScanLine, RequestedAddressesTakeTheirChannelInRequestOrder) {
    ScanRequest request{};
    const uint8_t a[6] = {0xa4, 0x5e, 0x60, 1, 2, 3}, b[6] = {0xa4, 0x5e, 0x60, 1, 2, 4};
    std::memcpy(request.macs[0], a, 6);
    std::memcpy(request.macs[1], b, 6);
    std::memcpy(request.macs[3], a, 6);  // after the all-zero end: never looked at
    _Wifi_Recv_Info area[quorl::kEngineScanRecords] = {};
    quorl::MatchScanLine("a4:5e:60:01:02:04\t99999999999999\t-40\t[ESS]\tcam\n", request, area);
    EXPECT_EQ(area[0].channel, 0);
    // The record keeps the low byte of the channel: 429496248 & 0xFF is 184.
    EXPECT_EQ(area[1].channel, quorl::ChannelOfFrequency(INT_MAX) & 0xFF);
    EXPECT_EQ(0, std::memcmp(area[1].bssid, b, 6));
    EXPECT_EQ(area[3].channel, 0);
}

}  // namespace
