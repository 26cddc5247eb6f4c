// What every device's record takes from the installation, whatever its role.
#pragma once

#include <gtest/gtest.h>

#include "HostCallbacks.h"
#include "airbond/airbond.h"

// Compares the fields that any record must carry from the installation; role fields such as
// IsRepeater are left to the calling test. The checks are EXPECTs, so one run reports each field
// that differs. The two callbacks are compared by address: a wrapper around cb_Save would fail
// here.
inline void ExpectInstallationValues(const AirbondCfg& cfg) {
    EXPECT_EQ(cfg.SaveCb, &cb_Save);
    EXPECT_EQ(cfg.WifiStatusCb, &cb_wifistatus);
    EXPECT_DOUBLE_EQ(cfg.RelaSlope, 1.7);
    EXPECT_DOUBLE_EQ(cfg.RelaScale, 0.03);
    EXPECT_DOUBLE_EQ(cfg.RelaOffset, 0.7);
    EXPECT_DOUBLE_EQ(cfg.ParentBonus, 0.08);
    EXPECT_DOUBLE_EQ(cfg.LevelPenalty, 0.1);
    EXPECT_STREQ(cfg.MacIfName, "wlan0");
    EXPECT_EQ(cfg.TxPowerCtrl, 1);
    EXPECT_EQ(cfg.IsConnectRepeater, 0);
    EXPECT_EQ(cfg.WifiOverEth, 1);
    EXPECT_EQ(cfg.SwitchTimes, 4);
    EXPECT_EQ(cfg.DisconnectTimes, 30);
    EXPECT_EQ(cfg.MaxLevel, 8);
    EXPECT_EQ(cfg.LogLevel, 1);
    EXPECT_STREQ(cfg.LogFile, "");
    EXPECT_EQ(cfg.EncryptData, 1);
    EXPECT_STREQ(cfg.KoPath, "/mnt/mtd/wfcfg");
    EXPECT_STREQ(cfg.ConfPath, "/mnt/mtd/wfcfg");
    EXPECT_EQ(cfg.ApCfg.ht40, 1);
    EXPECT_EQ(cfg.ApCfg.open, 0);
}
