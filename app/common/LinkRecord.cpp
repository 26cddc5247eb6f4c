/*
 * Builds link configuration records in two layers: the part every device shares, then the
 * recorder's own values on top. The shared layer clears the whole record, so it has to run before
 * anything else is set.
 */
#include "LinkRecord.h"

#include <algorithm>
#include <cstring>

#include "HostCallbacks.h"

namespace {

constexpr const char* kConfigDir = "/mnt/mtd/wfcfg";

}  // namespace

void FillInstallationRecord(const InstallSettings& settings, AirbondCfg& cfg) {
    // Must come before SetHostCallbacks, or it would wipe the callback pointers.
    std::memset(static_cast<void*>(&cfg), 0, sizeof cfg);
    SetHostCallbacks(cfg);
    cfg.Reserved1 = 1;
    cfg.Reserved2 = 3;
    cfg.EncryptData = 1;
    std::memcpy(cfg.AesKey, settings.aesKey, sizeof cfg.AesKey);
    std::strcpy(cfg.KoPath, kConfigDir);
    std::strcpy(cfg.ConfPath, kConfigDir);
    // Copies at most one byte less than the field holds, so the last byte stays zero as the
    // terminator.
    std::memcpy(cfg.ApCfg.passwd, settings.apPassphrase.data(),
                std::min(settings.apPassphrase.size(), sizeof cfg.ApCfg.passwd - 1));
    cfg.ApCfg.ht40 = 1;
    cfg.ApCfg.open = 0;
}

void FillRecorderRecord(const InstallSettings& settings, int channel, AirbondCfg& cfg) {
    // Fields not set below keep the shared value or zero.
    FillInstallationRecord(settings, cfg);
    cfg.RelaSlope = 1.7;
    cfg.RelaScale = 0.03;
    cfg.RelaOffset = 0.7;
    cfg.ParentBonus = 0.08;
    cfg.LevelPenalty = 0.1;
    std::strcpy(cfg.MacIfName, "wlan0");
    cfg.FwDebug = 0;
    cfg.TxPowerCtrl = 1;
    cfg.IsRepeater = 1;
    cfg.IsConnectRepeater = 0;
    cfg.NoMacDb = 0;
    cfg.WifiOverEth = 1;
    cfg.SwitchTimes = 4;
    cfg.DisconnectTimes = 30;
    cfg.MaxLevel = 8;
    cfg.LogLevel = 1;
    cfg.AnnouncePeriod = 1;
    cfg.CheckEth = 1;
    cfg.SamePasswd = 0;
    cfg.KeepApCfg = 0;
    cfg.ApCfg.channel = channel;
}
