// The example daemon files shipped in dist/ hold every line the layer edits: the layer's own
// editors and readers, run on them, change each of those lines and read the values back.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Quorl_wifi_api.h"
#include "conf_support.h"

namespace {

using conftest::ReadFile;
using conftest::WriteFile;

std::string DistFile(const std::string& relative) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "../../dist/wfcfg" / relative;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return ReadFile(path.string());
}

bool HasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

struct ApStep {
    int channel;
    uint8_t ht40;
    uint8_t open;
    int hidden;
    std::vector<std::string> lines;  // must be in the file afterwards
};

class DistHostapdTest : public conftest::RadioTest, public testing::WithParamInterface<const char*> {};

TEST_P(DistHostapdTest, EveryEditedLineIsThere) {
    const std::string original = DistFile(std::string(GetParam()) + "/hostapd.conf");
    WriteFile(ConfPath("hostapd.conf"), original);
    // 40 MHz off then on: both states of the capability and beacon interval lines are reached.
    const ApStep steps[] = {
        {6, 0, 1, 1, {"ssid=Site_Net", "channel=6", "hw_mode=g", "#special=4", "#ht_capab=[HT40+]",
                      "#beacon_int=200", "ignore_broadcast_ssid=1", "wpa=0", "wpa_passphrase=site-pass-01"}},
        {38, 1, 0, 0, {"ssid=Site_Net", "channel=38", "hw_mode=a", "ht_capab=[HT40-]", "beacon_int=200",
                       "ignore_broadcast_ssid=0", "wpa=2"}},
    };
    for (const ApStep& s : steps) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(Quorl_Set_ApSsid("Site_Net", "site-pass-01", s.channel, 4, s.ht40, s.open, s.hidden), 0);
        testing::internal::GetCapturedStdout();
        const std::string conf = ReadFile(ConfPath("hostapd.conf"));
        for (const std::string& line : s.lines) EXPECT_TRUE(HasLine(conf, line)) << line << "\n" << conf;

        char ssid[32] = {}, passwd[32] = {};
        int channel = -1, hidden = -1;
        uint8_t ht40 = 9, open = 9;
        ASSERT_EQ(Quorl_Get_ApSsid(ssid, passwd, &channel, &ht40, &open, &hidden), 0);
        EXPECT_STREQ(ssid, "Site_Net");
        EXPECT_STREQ(passwd, "site-pass-01");
        EXPECT_EQ(channel, s.channel);
        EXPECT_EQ(ht40, s.ht40);
        EXPECT_EQ(open, s.open);
        EXPECT_EQ(hidden, s.hidden);
        // The lookup by first mention finds the real line: no comment above it names the key.
        EXPECT_EQ(Quorl_Get_ApChannel(), s.channel);
    }
    EXPECT_TRUE(standIns_.Commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Roles, DistHostapdTest, testing::Values("recorder", "camera"));

class DistSupplicantTest : public conftest::RadioTest {};

TEST_F(DistSupplicantTest, EveryEditedLineIsThere) {
    WriteFile(ConfPath("wpa_supplicant.conf"), DistFile("common/wpa_supplicant.conf"));
    const uint8_t bssid[6] = {0x02, 0xAB, 0, 0, 0, 1};
    const struct {
        const char* passwd;
        std::vector<std::string> lines;
    } steps[] = {
        {"parent-pass-1", {"ssid=\"Parent_Net\"", "psk=\"parent-pass-1\"", "#key_mgmt=NONE"}},
        {"", {"ssid=\"Parent_Net\"", "#psk=", "key_mgmt=NONE"}},
    };
    for (const auto& s : steps) {
        testing::internal::CaptureStdout();
        ASSERT_EQ(Quorl_StaMode_Connect("Parent_Net", bssid, 0, s.passwd), 0);
        testing::internal::GetCapturedStdout();
        const std::string conf = ReadFile(ConfPath("wpa_supplicant.conf"));
        for (const std::string& line : s.lines) EXPECT_TRUE(HasLine(conf, line)) << line << "\n" << conf;
    }
    // The control directory is read from the file's first mention of it.
    EXPECT_EQ(Quorl_Wifi_DisConnect(), 0);
    const auto commands = standIns_.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "wpa_cli -p /var/run/wpa_supplicant -i wlan0 disable_network 0");
}

}  // namespace
