/*
 * Drives WifiApControl against the recording radio double and checks the platform calls, log lines
 * and beacon bytes that come out. The fixture prepares a configuration record, and Build copies it
 * into the Global singleton before constructing the object, since the constructor takes no
 * arguments. Bring-up runs inside that constructor, so fake results, hooks and radio settings
 * meant to affect it must be in place before Build, and those meant for later calls after it.
 * Beacon tests then read back the text left in the fake radio, decode it and decrypt it with the
 * same key the record was made from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/Global.h"
#include "LogCapture.h"
#include "QuorlFake.h"
#include "TestRecords.h"
#include "VirtualClock.h"
#include "engine/WifiApControl.h"
#include "support/WireFormats.h"
#include "Wlan0Sysfs.h"
#include "support/aes.h"
#include "support/base64.h"

namespace {

const uint8_t kKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                          0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

class WifiApControlTest : public ::testing::Test {
protected:
    // The interface is made present and the fake reset first, so state left by an earlier test
    // cannot leak in. Tests change `record` afterwards and then call Build.
    void SetUp() override {
        ASSERT_TRUE(testsupport::Wlan0Sysfs::Ready()) << "needs root for a private mount namespace";
        testsupport::Wlan0Sysfs::SetPresent(true);
        fake::Reset();
        record = testsupport::InstallationRecord(testsupport::TestInstallation(kKey, "s3cret-pass"));
        record.EncryptData = 0;
        std::strcpy(record.KoPath, "/ko");
        std::strcpy(record.ConfPath, "/conf");
        std::strcpy(record.ApCfg.ssid, "NVR_TEST");
        record.ApCfg.channel = 6;
    }
    // Runs even when a fatal assertion ends the test early, so a test that removed wlan0 cannot
    // leave the next one waiting for it.
    void TearDown() override { testsupport::Wlan0Sysfs::SetPresent(true); }

    // Builds the object from `record` with the radio model of the fake.
    std::unique_ptr<WifiApControl> Build() {
        Global::GetInstance()->CopyConfig(record);
        return std::make_unique<WifiApControl>();
    }

    AirbondCfg record;
    testsupport::ScopedVirtualClock clock;
};

// Returns the message of a std::runtime_error, or an empty string when nothing was thrown. Other
// exception types pass through and fail the test.
std::string ThrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST_F(WifiApControlTest, BringsTheRadioUpInOrder) {
    // Starts the model on a channel other than the configured 6, so the final check on the radio
    // proves that the setting really reached it.
    fake::S().radio.ap.channel = 0;
    record.FwDebug = 1;
    record.TxPowerCtrl = 1;
    testing::internal::CaptureStderr();
    auto ap = Build();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(ap->info.level, 127);
    // The Quorl_Set_ApSsid numbers are channel, special, ht40, open and hidden; the passphrase is
    // not part of the recorded text. With ht40 at 1 the power command carries 3. Calls without
    // arguments end in a space because name and arguments are joined with one.
    std::vector<std::string> expected = {
        "Quorl_Wifi_Init /ko /conf",
        "system_cmd iwpriv wlan0 fwdbg 1",
        "system_cmd iwpriv wlan0 fwcmd ccastart",
        "system_cmd iwpriv wlan0 fwcmd set_rate_print,1",
        "Quorl_Set_ApSsid NVR_TEST 6 0 1 0 0",
        "Quorl_Get_ApSsid ",
        "Quorl_Set_ApSsid NVR_TEST 6 0 1 0 0",
        "system_cmd iwpriv wlan0 set_txpower 3",
        "system_cmd iwpriv wlan0 fwcmd set_txpower,63",
        "Quorl_Bridge_Init ",
    };
    std::vector<std::string> calls;
    for (const auto& c : fake::Calls()) calls.push_back(c.fn + " " + c.args);
    EXPECT_EQ(calls, expected);
    EXPECT_NE(err.find("##################set:6\n"), std::string::npos);
    EXPECT_STREQ(Global::GetInstance()->GetCurAp().ssid, "NVR_TEST");
    EXPECT_EQ(Global::GetInstance()->GetCurAp().channel, 6);
    EXPECT_EQ(fake::S().radio.ap.channel, 6);
}

TEST_F(WifiApControlTest, ChannelRules) {
    struct Case {
        int configured;
        int inHostapd;
        int writes;       // Quorl_Set_ApSsid calls; -1: refused
    };
    // A configured 0 falls back to the channel in the radio model, so {0, 11} runs on 11 while {0,
    // 0} is refused. Channel 14 is accepted, 15 and 36 are not, and 38 passes with a single write
    // instead of two.
    const Case cases[] = {
        {6, 1, 2}, {14, 1, 2}, {38, 1, 1}, {0, 11, 2}, {15, 1, -1}, {36, 1, -1}, {0, 0, -1}, {-3, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.configured) + " hostapd " + std::to_string(c.inHostapd));
        // Call counts add up until a reset, so each case needs its own. Reset also puts the
        // model's channel back to 6, hence the assignment after it.
        fake::Reset();
        fake::S().radio.ap.channel = c.inHostapd;
        record.ApCfg.channel = c.configured;
        testsupport::LogCapture log;
        testing::internal::CaptureStderr();
        std::string thrown = ThrownBy([&] { Build(); });
        std::string err = testing::internal::GetCapturedStderr();
        int effective = c.configured ? c.configured : c.inHostapd;
        if (c.writes < 0) {
            EXPECT_EQ(thrown, "set error Channel !!!");
            EXPECT_NE(err.find("error channel=" + std::to_string(effective) + "\n"), std::string::npos);
            EXPECT_TRUE(log.Contains("[Error]error channel=" + std::to_string(effective) + "\n"));
            // The refusal comes after the first settings write but before the second one and
            // before the bridge is set up.
            EXPECT_EQ(fake::CountCalls("Quorl_Set_ApSsid"), 1);
            EXPECT_EQ(fake::CountCalls("Quorl_Bridge_Init"), 0);
        } else {
            EXPECT_EQ(thrown, "");
            EXPECT_EQ(fake::CountCalls("Quorl_Set_ApSsid"), c.writes);
            EXPECT_EQ(Global::GetInstance()->GetCurAp().channel, effective);
        }
        // Taking the lock shows that the constructor gave it back, also when it left by an
        // exception. It must be released again or the next case would block.
        EXPECT_TRUE(Global::GetInstance()->Mutex.try_lock());
        Global::GetInstance()->Mutex.unlock();
    }
}

TEST_F(WifiApControlTest, DriverFailureStopsBringUp) {
    fake::SetResult("Quorl_Wifi_Init", -1);
    EXPECT_EQ(ThrownBy([&] { Build(); }), "[air_bond]wifi init failed!\n");
    // Comparing the whole list proves that nothing else was called after the failed init.
    EXPECT_EQ(fake::CallNames(), std::vector<std::string>{"Quorl_Wifi_Init"});
    EXPECT_TRUE(Global::GetInstance()->Mutex.try_lock());
    Global::GetInstance()->Mutex.unlock();
}

TEST_F(WifiApControlTest, BringUpHoldsTheGlobalLock) {
    bool lockedDuringInit = false;
    // The hook sees each recorded call, so it filters for the one of interest. It runs while the
    // constructor is still inside Quorl_Wifi_Init.
    fake::S().onCall = [&](const fake::Call& c) {
        if (c.fn != "Quorl_Wifi_Init") return;
        lockedDuringInit = !Global::GetInstance()->Mutex.try_lock();
        if (!lockedDuringInit) Global::GetInstance()->Mutex.unlock();
    };
    Build();
    EXPECT_TRUE(lockedDuringInit);
}

TEST_F(WifiApControlTest, EmptyNameIsDerivedFromTheMac) {
    record.ApCfg.ssid[0] = '\0';
    Build();
    // The fake's MAC text for wlan0 is A4:5E:60:11:22:33; the name is that text with its first
    // character replaced by S. Index 1 below means the MAC is read as the second platform call,
    // ahead of the settings write that needs the name.
    EXPECT_STREQ(Global::GetInstance()->GetApCfg().ssid, "S4:5E:60:11:22:33");
    EXPECT_EQ(fake::IndexOf("Quorl_Get_MacAddr"), 1);
    EXPECT_EQ(fake::Calls()[1].args, "wlan0");
}

TEST_F(WifiApControlTest, TxPowerFollowsHt40) {
    record.TxPowerCtrl = 1;
    record.ApCfg.ht40 = 0;
    // Record and model are both set to 0, so neither source can supply ht40. The power command
    // then carries 1 instead of the 3 seen with ht40 on.
    fake::S().radio.ap.ht40 = 0;
    Build();
    auto cmds = fake::Commands();
    EXPECT_EQ(cmds, (std::vector<std::string>{"iwpriv wlan0 set_txpower 1", "iwpriv wlan0 fwcmd set_txpower,63"}));
}

TEST_F(WifiApControlTest, WaitsForWlan0OneSecondAtATime) {
    testsupport::LogCapture log;
    testsupport::Wlan0Sysfs::SetPresent(false);
    // The interface appears once virtual time reaches 3000 ms. A clock standing at exactly 3000
    // means three one-second sleeps, and two failures are logged on the way.
    clock->SetSleepHook([](uint64_t now) {
        if (now >= 3000) testsupport::Wlan0Sysfs::SetPresent(true);
    });
    Build();
    clock->SetSleepHook(nullptr);
    EXPECT_EQ(clock->NowMs(), 3000u);
    EXPECT_EQ(log.Count("[Error]wlan0 up failed\n"), 2);
    EXPECT_EQ(fake::CountCalls("Quorl_Bridge_Init"), 1);
}

// Decodes and decrypts what the driver was given.
struct Beacon {
    std::string text;
    // Layout: byte 0 level, byte 1 relation in percent, 2 to 33 passphrase, 34 access point
    // status, 35 to 66 name, 67 the WPA flag.
    std::string raw;  // 68 bytes, fields still encrypted
    std::string passwd, ssid;  // decrypted 32-byte fields
};

Beacon Inserted() {
    Beacon b;
    b.text = fake::S().radio.insertedUserData;
    int n = 0;
    b.raw = base64::Decode(b.text.data(), static_cast<int>(b.text.size()), n);
    // Leaves passwd and ssid empty when the length is wrong, so callers check raw.size() before
    // they index into raw.
    if (b.raw.size() != 68) return b;
    // The two encrypted fields are not adjacent in the record, byte 34 lies between them. They are
    // joined because CBC chains blocks: the first name block needs the last passphrase block as
    // its predecessor, so decrypting the name on its own with the IV would garble its first 16
    // bytes.
    unsigned char fields[64];
    std::memcpy(fields, b.raw.data() + 2, 32);
    std::memcpy(fields + 32, b.raw.data() + 35, 32);
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, kKey, wire::kBeaconIv);
    AES_CBC_decrypt_buffer(&ctx, fields, 64);  // one stream, as a reader does it
    b.passwd.assign(reinterpret_cast<char*>(fields), 32);
    b.ssid.assign(reinterpret_cast<char*>(fields) + 32, 32);
    return b;
}

// Takes at most 32 characters; the subtraction is unsigned and would wrap for more. The zeros
// matter because decrypted fields are compared at full length.
std::string Padded(const std::string& s) { return s + std::string(32 - s.size(), '\0'); }

TEST_F(WifiApControlTest, BeaconRecordCarriesEncryptedCredentials) {
    auto ap = Build();
    // Changed after Build so that the live values differ from the configured ones; the beacon has
    // to carry what the radio reports.
    std::strcpy(fake::S().radio.ap.ssid, "CAM_LIVE");  // what hostapd serves now
    std::strcpy(fake::S().radio.ap.passwd, "live-pass-1");
    testing::internal::CaptureStdout();
    ap->SetPriData(3, 7, 0.5);
    std::string out = testing::internal::GetCapturedStdout();

    Beacon b = Inserted();
    // 68 bytes make 23 base64 groups, or 92 characters, and the line break after character 76 adds
    // two: 94.
    ASSERT_EQ(b.text.size(), 94u);
    EXPECT_EQ(b.text.substr(76, 2), "\r\n");
    ASSERT_EQ(b.raw.size(), 68u);
    EXPECT_EQ(b.raw[0], 3);
    EXPECT_EQ(b.raw[1], 50);
    EXPECT_EQ(b.raw[34], 7);
    EXPECT_EQ(b.raw[67], 1);  // WPA2
    EXPECT_EQ(b.passwd, Padded("live-pass-1"));
    EXPECT_EQ(b.ssid, Padded("CAM_LIVE"));
    EXPECT_EQ(b.raw.find("live-pass-1"), std::string::npos);
    EXPECT_EQ(out, "ssid=CAM_LIVE\n");
    EXPECT_EQ(fake::Calls().back().args, "wlan0");
}

TEST_F(WifiApControlTest, RelationLevelAndOpenFlagEncoding) {
    struct Case {
        int level;
        double rela;
        uint8_t open;
        int levelByte, relaByte, wpa;
    };
    // The relation is cut, not rounded: 0.999 gives 99. Only the low byte of the level is kept, so
    // 0x1FF becomes 0xFF. An open network gives flag 0.
    const Case cases[] = {
        {1, 1.0, 0, 1, 100, 1}, {2, 0.999, 1, 2, 99, 0}, {127, 0.0, 0, 127, 0, 1}, {0x1FF, 0.25, 1, 0xFF, 25, 0},
    };
    auto ap = Build();
    for (const Case& c : cases) {
        fake::S().radio.ap.open = c.open;
        testing::internal::CaptureStdout();
        ap->SetPriData(c.level, 0, c.rela);
        testing::internal::GetCapturedStdout();
        Beacon b = Inserted();
        ASSERT_EQ(b.raw.size(), 68u);
        // Without the cast, a signed char holding 0xFF would compare as -1 and not 255.
        EXPECT_EQ(static_cast<uint8_t>(b.raw[0]), c.levelByte) << c.level;
        EXPECT_EQ(static_cast<uint8_t>(b.raw[1]), c.relaByte) << c.rela;
        EXPECT_EQ(b.raw[67], c.wpa);
    }
}

TEST_F(WifiApControlTest, FullLengthNameFillsItsField) {
    auto ap = Build();
    std::string name(32, 'N');
    // A 32-character name leaves no room for a terminator, so printing and encrypting must both
    // stop at the field's length.
    std::memcpy(fake::S().radio.ap.ssid, name.data(), 32);  // no terminator
    testing::internal::CaptureStdout();
    ap->SetPriData(1, 0, 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ssid=" + name + "\n");
    EXPECT_EQ(Inserted().ssid, name);
}

TEST_F(WifiApControlTest, NoSecretInLogsOrPrints) {
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto ap = Build();
    ap->SetPriData(2, 0, 0.7);
    ap->UpdateNodeInfo({1, 0, 1.0});
    std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    std::string logged = log.Text();
    // Proves that the capture really holds the beacon log line; otherwise the searches below would
    // pass on an empty log.
    ASSERT_NE(logged.find("Insert wifi pri data;level=2,rela=70"), std::string::npos) << logged;
    std::string keyHex;
    char hex[3];
    for (uint8_t k : kKey) snprintf(hex, sizeof hex, "%02x", k), keyHex += hex;
    // Looks for the passphrase Reset puts in the model, the configured one, and the key both as
    // raw bytes and as lowercase hex.
    for (const std::string& secret : {std::string("12345678"), std::string("s3cret-pass"),
                                      std::string(reinterpret_cast<const char*>(kKey), 16), keyHex}) {
        EXPECT_EQ(logged.find(secret), std::string::npos);
        EXPECT_EQ(printed.find(secret), std::string::npos);
    }
}

TEST_F(WifiApControlTest, UpdateNodeInfoStoresAndAdvertisesUnderTheLock) {
    auto ap = Build();
    fake::SetResult("Quorl_Get_ApStatus", 4);
    bool locked = false;
    fake::S().onCall = [&](const fake::Call& c) {
        if (c.fn != "Quorl_Insert_UserData") return;
        locked = !Global::GetInstance()->Mutex.try_lock();
        if (!locked) Global::GetInstance()->Mutex.unlock();
    };
    testing::internal::CaptureStdout();
    // The 99 is a decoy: the stored and advertised status must be the 4 scripted for
    // Quorl_Get_ApStatus.
    ap->UpdateNodeInfo({2, 99, 0.62});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(locked);
    EXPECT_EQ(ap->info.level, 2);
    EXPECT_DOUBLE_EQ(ap->info.rela, 0.62);
    EXPECT_EQ(ap->info.apstatus, 4);
    Beacon b = Inserted();
    ASSERT_EQ(b.raw.size(), 68u);
    EXPECT_EQ(b.raw[0], 2);
    EXPECT_EQ(b.raw[1], 62);
    EXPECT_EQ(b.raw[34], 4);
}

TEST(WifiApControlMac, GetMacParsesLeniently) {
    // The first digit of a group is its high half, so "6" gives 0x60 and "4" gives 0x40. Extra
    // digits are dropped ("123" gives 0x12), and groups that are empty, absent or not hex give 0.
    const std::pair<const char*, std::vector<unsigned char>> cases[] = {
        {"A4:5E:60:11:22:33", {0xA4, 0x5E, 0x60, 0x11, 0x22, 0x33}},
        {"a4:5E:6:11:22:zz", {0xA4, 0x5E, 0x60, 0x11, 0x22, 0x00}},
        {"a4:5e:60", {0xA4, 0x5E, 0x60, 0, 0, 0}},
        {"123:4:::ff:0f", {0x12, 0x40, 0, 0, 0xFF, 0x0F}},
        {"", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [text, bytes] : cases) {
        unsigned char mac[6];
        // The filler shows that all six bytes are written, even when the text is short.
        std::memset(mac, 0xEE, 6);
        WifiApControl::getMac(text, mac);
        EXPECT_EQ(std::vector<unsigned char>(mac, mac + 6), bytes) << text;
    }
}

TEST_F(WifiApControlTest, GetMacAddrReadsTheIdentifyingInterface) {
    auto ap = Build();
    testsupport::LogCapture log;
    unsigned char mac[6] = {};
    EXPECT_EQ(ap->GetMacAddr(mac), 6);
    // The model's p2p0 address starts with A6, so A4 shows that wlan0 was read.
    EXPECT_EQ(std::vector<unsigned char>(mac, mac + 6), (std::vector<unsigned char>{0xA4, 0x5E, 0x60, 0x11, 0x22, 0x33}));
    EXPECT_TRUE(log.Contains("[Debug]ON GetMac = 0xa4\t0x5e\t0x60\t0x11\t0x22\t0x33\n\n"));
}

}  // namespace
