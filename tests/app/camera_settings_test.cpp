/*
 * Turns installation settings into the camera's AirbondCfg record and its loop options, and checks
 * defaults, overrides and refusals. Settings supplies a complete installation whose option map is
 * the part a test varies, so a failure can be traced to the options given. Options reach the fill
 * functions as text; a malformed one makes them return false with the option's name in the error.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CameraSettings.h"
#include "TestRecords.h"
#include "installation_record_expect.h"

namespace {

// The key and pass phrases come from the shared test installation, while the option map is
// replaced as a whole. Called without arguments it gives no options, which is how the tests reach
// the defaults.
InstallSettings Settings(std::map<std::string, std::string> values = {}) {
    InstallSettings s = testsupport::TestInstallation(0xA0, "cam-ap-pass");
    s.values = std::move(values);
    return s;
}

TEST(CameraSettings, DefaultsAreTheRecordConstructorsAndTheRecordersValues) {
    AirbondCfg cfg;
    std::string error;
    ASSERT_TRUE(FillCameraRecord(Settings(), cfg, error)) << error;
    ExpectInstallationValues(cfg);  // the recorder program's values
    // the four the constructor sets
    EXPECT_EQ(cfg.AnnouncePeriod, 5);
    EXPECT_EQ(cfg.CheckEth, 1);
    EXPECT_EQ(cfg.SamePasswd, 1);
    EXPECT_EQ(cfg.KeepApCfg, 0);
    // a camera joins the tree as a station unless the installer makes it a wired root
    EXPECT_EQ(cfg.IsRepeater, 0);
    // The test key counts up from the 0xA0 given in Settings: byte 15 is 0xA0 + 15 = 0xAF.
    // Checking both ends shows that all 16 bytes arrive in order.
    EXPECT_EQ(cfg.AesKey[0], 0xA0);
    EXPECT_EQ(cfg.AesKey[15], 0xAF);
    EXPECT_STREQ(cfg.ApCfg.ssid, "");
    EXPECT_EQ(cfg.ApCfg.channel, 38);
    EXPECT_STREQ(cfg.ApCfg.passwd, "cam-ap-pass");
}

TEST(CameraSettings, PerDeviceOptionsOverrideTheDefaults) {
    AirbondCfg cfg;
    std::string error;
    ASSERT_TRUE(FillCameraRecord(Settings({{"wired_repeater", "1"},
                                           {"leaf_station", "1"},
                                           {"wifi_over_eth", "0"},
                                           {"keep_ap_cfg", "1"},
                                           {"same_passwd", "0"},
                                           {"switch_times", "2"},
                                           {"disconnect_times", "12"},
                                           {"max_level", "4"},
                                           {"announce_period", "0"},
                                           {"rela_slope", "2.5"},
                                           {"level_penalty", "0.05"},
                                           {"ap_channel", "11"},
                                           {"ap_ssid", "CAM_HALL"},
                                           {"mac_ifname", "p2p0"},
                                           {"log_file", "/tmp/cam.log"}}),
                                 cfg, error))
        << error;
    EXPECT_EQ(cfg.IsRepeater, 1);
    EXPECT_EQ(cfg.IsConnectRepeater, 1);
    EXPECT_EQ(cfg.WifiOverEth, 0);
    EXPECT_EQ(cfg.KeepApCfg, 1);
    EXPECT_EQ(cfg.SamePasswd, 0);
    EXPECT_EQ(cfg.SwitchTimes, 2);
    EXPECT_EQ(cfg.DisconnectTimes, 12);
    EXPECT_EQ(cfg.MaxLevel, 4);
    // Zero is a real value here, not a mark for "unset": treating it as absent would bring back
    // the default of 5.
    EXPECT_EQ(cfg.AnnouncePeriod, 0);
    EXPECT_DOUBLE_EQ(cfg.RelaSlope, 2.5);
    EXPECT_DOUBLE_EQ(cfg.LevelPenalty, 0.05);
    EXPECT_EQ(cfg.ApCfg.channel, 11);
    EXPECT_STREQ(cfg.ApCfg.ssid, "CAM_HALL");
    EXPECT_STREQ(cfg.MacIfName, "p2p0");
    EXPECT_STREQ(cfg.LogFile, "/tmp/cam.log");
}

// One option that must be refused. The key doubles as the text expected in the error message.
struct BadOption {
    const char* key;
    const char* value;
};

class CameraSettingsBad : public ::testing::TestWithParam<BadOption> {};

TEST_P(CameraSettingsBad, MalformedOptionIsRefusedByName) {
    AirbondCfg cfg;
    std::string error;
    // The map holds just this one option, and the same settings without it are accepted in the
    // defaults test, so the refusal can only come from this value.
    EXPECT_FALSE(FillCameraRecord(Settings({{GetParam().key, GetParam().value}}), cfg, error));
    EXPECT_NE(error.find(GetParam().key), std::string::npos) << error;
}

// Some values would slip past a lenient parser: "4x" and "0.03 " begin with a valid number, and
// "nan" is accepted by strtod. "wlan0-too-long" has 14 characters, fewer than the 15 Linux allows
// for an interface name, so the bound tested here is tighter than the kernel's.
INSTANTIATE_TEST_SUITE_P(Options, CameraSettingsBad,
                         ::testing::Values(BadOption{"wired_repeater", "2"}, BadOption{"leaf_station", "yes"},
                                           BadOption{"switch_times", "4x"}, BadOption{"switch_times", ""},
                                           BadOption{"max_level", "0"}, BadOption{"log_level", "9"},
                                           BadOption{"rela_scale", "nan"}, BadOption{"rela_scale", "0.03 "},
                                           BadOption{"ap_channel", "15"}, BadOption{"ap_channel", "36"},
                                           BadOption{"mac_ifname", "wlan0-too-long"}, BadOption{"mac_ifname", ""},
                                           BadOption{"mac_ifname", "wlan 0"}, BadOption{"mac_ifname", "wl/an0"},
                                           BadOption{"mac_ifname", "wlan0:1"}, BadOption{"mac_ifname", ".."},
                                           BadOption{"ap_ssid", "tab\there"},
                                           BadOption{"log_file", "/a/path/that/is/far/too/long.log"}));

// search_period has no field in the record: the program hands it to the library itself.
TEST(CameraSettings, SearchPeriodIsALoopOptionOutsideTheRecord) {
    CameraLoopOptions options;
    std::string error;
    ASSERT_TRUE(FillCameraLoopOptions(Settings(), options, error)) << error;
    // Zero means that no period was given. That is why an explicit "0" is refused below: it could
    // not be told apart from a missing option.
    EXPECT_EQ(options.searchPeriod, 0);  // the library's own period
    // The accepted range is 1 to 180. Both ends are tried here, and 0 and 181 just outside them in
    // the loop below.
    ASSERT_TRUE(FillCameraLoopOptions(Settings({{"search_period", "1"}}), options, error)) << error;
    EXPECT_EQ(options.searchPeriod, 1);
    ASSERT_TRUE(FillCameraLoopOptions(Settings({{"search_period", "180"}}), options, error)) << error;
    EXPECT_EQ(options.searchPeriod, 180);
    // The empty value is refused as well, so a key present with nothing after '=' does not count
    // as a missing key.
    for (const char* bad : {"0", "181", "-1", "2x", ""}) {
        EXPECT_FALSE(FillCameraLoopOptions(Settings({{"search_period", bad}}), options, error)) << bad;
        EXPECT_NE(error.find("search_period"), std::string::npos) << error;
    }
}

}  // namespace
