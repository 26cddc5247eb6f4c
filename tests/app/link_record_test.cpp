#include <gtest/gtest.h>

#include <cstring>

#include "HostCallbacks.h"
#include "LinkRecord.h"

namespace {

InstallSettings Settings() {
    InstallSettings s;
    for (int i = 0; i < 16; ++i) s.aesKey[i] = static_cast<uint8_t>(0xB0 + i);
    s.apPassphrase = "nvr-ap-pass";
    return s;
}

TEST(RecorderRecord, IsAWiredRootServingItsAccessPointOnTheGivenChannel) {
    AirbondCfg cfg;
    std::memset(static_cast<void*>(&cfg), 0x5A, sizeof cfg);  // nothing of an earlier record survives
    FillRecorderRecord(Settings(), 11, cfg);
    EXPECT_EQ(cfg.SaveCb, &cb_Save);
    EXPECT_EQ(cfg.WifiStatusCb, &cb_wifistatus);
    EXPECT_DOUBLE_EQ(cfg.RelaSlope, 1.7);
    EXPECT_DOUBLE_EQ(cfg.RelaScale, 0.03);
    EXPECT_DOUBLE_EQ(cfg.RelaOffset, 0.7);
    EXPECT_DOUBLE_EQ(cfg.ParentBonus, 0.08);
    EXPECT_DOUBLE_EQ(cfg.LevelPenalty, 0.1);
    EXPECT_STREQ(cfg.MacIfName, "wlan0");
    EXPECT_EQ(cfg.FwDebug, 0);
    EXPECT_EQ(cfg.TxPowerCtrl, 1);
    EXPECT_EQ(cfg.IsRepeater, 1);
    EXPECT_EQ(cfg.IsConnectRepeater, 0);
    EXPECT_EQ(cfg.NoMacDb, 0);
    EXPECT_EQ(cfg.WifiOverEth, 1);
    EXPECT_EQ(cfg.SwitchTimes, 4);
    EXPECT_EQ(cfg.DisconnectTimes, 30);
    EXPECT_EQ(cfg.MaxLevel, 8);
    EXPECT_EQ(cfg.LogLevel, 1);
    EXPECT_STREQ(cfg.LogFile, "");
    EXPECT_EQ(cfg.AnnouncePeriod, 1);
    EXPECT_EQ(cfg.CheckEth, 1);
    EXPECT_EQ(cfg.SamePasswd, 0);
    EXPECT_EQ(cfg.KeepApCfg, 0);
    EXPECT_EQ(cfg.EncryptData, 1);
    EXPECT_EQ(cfg.AesKey[0], 0xB0);
    EXPECT_EQ(cfg.AesKey[15], 0xBF);
    EXPECT_STREQ(cfg.KoPath, "/mnt/mtd/wfcfg");
    EXPECT_STREQ(cfg.ConfPath, "/mnt/mtd/wfcfg");
    EXPECT_STREQ(cfg.ApCfg.ssid, "") << "read from hostapd.conf by the program";
    EXPECT_EQ(cfg.ApCfg.channel, 11);
    EXPECT_STREQ(cfg.ApCfg.passwd, "nvr-ap-pass");
    EXPECT_EQ(cfg.ApCfg.ht40, 1);
    EXPECT_EQ(cfg.ApCfg.open, 0);
}

TEST(RecorderRecord, LongestPassPhraseStaysTerminated) {
    InstallSettings s = Settings();
    s.apPassphrase = std::string(80, 'p');
    AirbondCfg cfg;
    FillRecorderRecord(s, 38, cfg);
    EXPECT_EQ(std::string(cfg.ApCfg.passwd), std::string(sizeof cfg.ApCfg.passwd - 1, 'p'));
}

}  // namespace
