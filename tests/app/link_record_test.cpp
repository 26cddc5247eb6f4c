/*
 * Checks the record that FillRecorderRecord builds from a test installation: the shared values
 * through ExpectInstallationValues, then the recorder's own fields, channel, key and pass phrase.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "LinkRecord.h"
#include "TestRecords.h"
#include "installation_record_expect.h"

namespace {

InstallSettings Settings() { return testsupport::TestInstallation(0xB0, "nvr-ap-pass"); }

TEST(RecorderRecord, IsAWiredRootServingItsAccessPointOnTheGivenChannel) {
    AirbondCfg cfg;
    std::memset(static_cast<void*>(&cfg), 0x5A, sizeof cfg);  // nothing of an earlier record survives
    FillRecorderRecord(Settings(), 11, cfg);
    ExpectInstallationValues(cfg);
    EXPECT_EQ(cfg.FwDebug, 0);
    EXPECT_EQ(cfg.IsRepeater, 1);
    EXPECT_EQ(cfg.NoMacDb, 0);
    EXPECT_EQ(cfg.AnnouncePeriod, 1);
    EXPECT_EQ(cfg.CheckEth, 1);
    EXPECT_EQ(cfg.SamePasswd, 0);
    EXPECT_EQ(cfg.KeepApCfg, 0);
    // The 0xB0 given in Settings() is byte 0, and byte 15 is 0xB0 + 15 = 0xBF, so both ends of the
    // key are checked.
    EXPECT_EQ(cfg.AesKey[0], 0xB0);
    EXPECT_EQ(cfg.AesKey[15], 0xBF);
    EXPECT_STREQ(cfg.ApCfg.ssid, "") << "read from hostapd.conf by the program";
    EXPECT_EQ(cfg.ApCfg.channel, 11);
    EXPECT_STREQ(cfg.ApCfg.passwd, "nvr-ap-pass");
}

TEST(RecorderRecord, LongestPassPhraseStaysTerminated) {
    InstallSettings s = Settings();
    // A field shorter than 81 bytes must hold sizeof - 1 letters and the terminator.
    s.apPassphrase = std::string(80, 'p');
    AirbondCfg cfg;
    FillRecorderRecord(s, 38, cfg);
    EXPECT_EQ(std::string(cfg.ApCfg.passwd), std::string(sizeof cfg.ApCfg.passwd - 1, 'p'));
}

}  // namespace
