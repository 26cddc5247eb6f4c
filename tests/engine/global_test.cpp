/*
 * Checks the settings record that the engine shares through Global::GetInstance: its starting
 * values, that every caller gets the same object, how CopyConfig loads an AirbondCfg into it, and
 * how Reset undoes that. The tests work on that one shared object, so whatever CopyConfig leaves
 * in it is still there when a test ends, until something resets it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "engine/Global.h"
#include "TestRecords.h"

namespace {

// Run both on an untouched record and after Reset, so the two states are held to the same values.
// EXPECT rather than ASSERT lets one run report every field that differs.
void ExpectInitialValues(Global* g) {
    EXPECT_EQ(g->MacIfName, "p2p0");
    EXPECT_EQ(g->MaxLevel, 4);
    EXPECT_EQ(g->LogLevel, 4);
    EXPECT_EQ(g->ScanPeriod, 5);
    EXPECT_EQ(g->EncryptData, 1);
    EXPECT_EQ(g->WifiOverEth, 1);
    EXPECT_EQ(g->CanChangeAp, 1);
    EXPECT_EQ(g->LinkStatus, 0u);
    EXPECT_EQ(g->LinkState, 0u);
    EXPECT_EQ(g->AnnouncePeriod, 5);
    EXPECT_EQ(g->CheckEth, 0);
    EXPECT_EQ(g->IsNvr, 0);
    EXPECT_EQ(g->LogFile, "");
    EXPECT_STREQ(g->KoPath, "");
    EXPECT_EQ(std::memcmp(g->AesKey, std::array<uint8_t, 16>{}.data(), 16), 0);
    EXPECT_EQ(g->GetApCfg().ssid[0], 0);
    EXPECT_EQ(g->GetCurAp().channel, 0);
}

// Alone in its process (ctest) nothing has touched the record yet; after other tests, the reset
// point of test_main has put it back.
TEST(Global, InitialValuesBeforeInitialisation) { ExpectInitialValues(Global::GetInstance()); }

TEST(Global, ConcurrentFirstUseBuildsOneRecord) {
    // Each thread writes its own slot and both are joined before the slots are read, so the test
    // needs no lock. If an earlier test in the process has already called GetInstance, only the
    // pointers are compared and no first use is raced.
    Global* seen[2] = {};
    std::thread a([&] { seen[0] = Global::GetInstance(); });
    std::thread b([&] { seen[1] = Global::GetInstance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], Global::GetInstance());
}

// The recorder's record with every other field away from its initial value too.
AirbondCfg FilledRecord() {
    // Fields not set below, such as SwitchTimes 4 and MaxLevel 8, come from RecorderRecord:
    // changing that helper changes what CopyConfigTakesEveryField must expect.
    AirbondCfg cfg = testsupport::RecorderRecord(testsupport::TestInstallation(1, "not-shown"), 38);
    cfg.FwDebug = 1;
    cfg.IsConnectRepeater = 1;
    cfg.NoMacDb = 1;
    cfg.WifiOverEth = 0;
    std::strcpy(cfg.LogFile, "/tmp/x.log");
    cfg.EncryptData = 0;
    std::strcpy(cfg.ConfPath, "/etc/wfcfg");
    std::strcpy(cfg.ApCfg.ssid, "NVR_1234");
    cfg.SamePasswd = 1;
    cfg.KeepApCfg = 1;
    return cfg;
}

TEST(Global, CopyConfigTakesEveryField) {
    Global* g = Global::GetInstance();
    AirbondCfg cfg = FilledRecord();
    g->CopyConfig(cfg);
    EXPECT_EQ(g->MacIfName, "wlan0");
    EXPECT_EQ(g->FwDebug, 1);
    EXPECT_EQ(g->TxPowerCtrl, 1);
    EXPECT_EQ(g->IsRepeater, 1);
    EXPECT_EQ(g->IsConnectRepeater, 1);
    EXPECT_EQ(g->NoMacDb, 1);
    EXPECT_EQ(g->WifiOverEth, 0);
    EXPECT_EQ(g->SwitchTimes, 4);
    EXPECT_EQ(g->DisconnectTimes, 30);
    EXPECT_EQ(g->MaxLevel, 8);
    EXPECT_EQ(g->LogLevel, 1);
    EXPECT_EQ(g->LogFile, "/tmp/x.log");
    EXPECT_EQ(g->EncryptData, 0);
    EXPECT_EQ(std::memcmp(g->AesKey, cfg.AesKey, 16), 0);
    EXPECT_STREQ(g->KoPath, "/mnt/mtd/wfcfg");
    EXPECT_STREQ(g->ConfPath, "/etc/wfcfg");
    EXPECT_STREQ(g->GetApCfg().ssid, "NVR_1234");
    EXPECT_EQ(g->GetApCfg().channel, 38);
    // CopyConfig fills the access point in force as well as the configured one. The comparison
    // covers the whole struct, including bytes behind the text terminators.
    const ApInfo inForce = g->GetCurAp();
    EXPECT_EQ(std::memcmp(&inForce, &cfg.ApCfg, sizeof(ApInfo)), 0);
    EXPECT_EQ(g->AnnouncePeriod, 1);
    EXPECT_EQ(g->CheckEth, 1);
    EXPECT_EQ(g->SamePasswd, 1);
    EXPECT_EQ(g->KeepApCfg, 1);
}

TEST(Global, ResetGoesBackToTheInitialValues) {
    Global* g = Global::GetInstance();
    g->CopyConfig(FilledRecord());
    // Moved off their initial values by hand, so that Reset has something to undo: ScanPeriod, for
    // one, must go from 9 back to 5.
    g->IsNvr = 1;
    g->ScanPeriod = 9;
    g->CanChangeAp = 0;
    g->LinkStatus = Global::kStaAttached;
    g->LinkState = 3;
    g->ConnectFails = 4;
    g->Reset();
    ExpectInitialValues(g);
    // Fields that ExpectInitialValues does not look at.
    EXPECT_EQ(g->ConnectFails, 0);
    EXPECT_EQ(g->IsRepeater, 0);
    EXPECT_EQ(g->KeepApCfg, 0);
    EXPECT_STREQ(g->ConfPath, "");
    EXPECT_EQ(g->GetApCfg().channel, 0);
}

TEST(Global, UnterminatedTextFieldsAreCutNotOverrun) {
    Global* g = Global::GetInstance();
    AirbondCfg cfg = FilledRecord();
    // Fills each field to its last byte, leaving no terminator to stop a reader.
    std::memset(cfg.MacIfName, 'm', sizeof cfg.MacIfName);
    std::memset(cfg.LogFile, 'l', sizeof cfg.LogFile);
    std::memset(cfg.KoPath, 'k', sizeof cfg.KoPath);
    std::memset(cfg.ConfPath, 'c', sizeof cfg.ConfPath);
    g->CopyConfig(cfg);
    EXPECT_EQ(g->MacIfName, std::string(9, 'm'));
    EXPECT_EQ(g->LogFile, std::string(24, 'l'));
    // Read as a C string, so a length of 63 shows that a terminator follows the 63rd character.
    EXPECT_EQ(std::string(g->KoPath), std::string(63, 'k'));
    EXPECT_EQ(std::string(g->ConfPath), std::string(63, 'c'));
}

}  // namespace
