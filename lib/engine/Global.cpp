#include "Global.h"

#include <cstring>

namespace airbond_settings {
// Installation settings of the beacon cipher. Every node of an installation must share the IV;
// the key is only a default that installations replace through AirbondCfg.AesKey.
const uint8_t kBeaconIv[16] = {0x3c, 0x91, 0x5e, 0x07, 0xa8, 0x42, 0xd6, 0x1b,
                               0x74, 0xe3, 0x0f, 0x68, 0xb5, 0x29, 0xc0, 0x5a};
const uint8_t kDefaultAesKey[16] = {0x8f, 0x13, 0x6a, 0xd2, 0x47, 0xbe, 0x05, 0x99,
                                    0xe1, 0x3d, 0x72, 0xac, 0x58, 0x0b, 0xf4, 0x26};
}  // namespace airbond_settings

namespace {

// Text of a fixed-width field: up to the first NUL, and never more than width - 1 characters,
// so an unterminated field is cut instead of read past its end.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width - 1)); }

template <size_t N>
void CopyField(char (&dst)[N], const char* src, size_t srcWidth) {
    std::string text = FieldText(src, srcWidth < N ? srcWidth : N);
    std::memset(dst, 0, N);
    std::memcpy(dst, text.data(), text.size());
}

}  // namespace

Global* Global::GetInstance() {
    static Global instance;
    return &instance;
}

Global::Global() { std::memcpy(AesKey, airbond_settings::kDefaultAesKey, sizeof AesKey); }

void Global::CopyConfig(const AirbondCfg& cfg) {
    MacIfName = FieldText(cfg.MacIfName, sizeof cfg.MacIfName);
    FwDebug = cfg.FwDebug;
    TxPowerCtrl = cfg.TxPowerCtrl;
    IsRepeater = cfg.IsRepeater;
    IsConnectRepeater = cfg.IsConnectRepeater;
    NoMacDb = cfg.NoMacDb;
    WifiOverEth = cfg.WifiOverEth;
    SwitchTimes = cfg.SwitchTimes;
    DisconnectTimes = cfg.DisconnectTimes;
    MaxLevel = cfg.MaxLevel;
    LogLevel = cfg.LogLevel;
    LogFile = FieldText(cfg.LogFile, sizeof cfg.LogFile);
    EncryptData = cfg.EncryptData;
    std::memcpy(AesKey, cfg.AesKey, sizeof AesKey);
    CopyField(KoPath, cfg.KoPath, sizeof cfg.KoPath);
    CopyField(ConfPath, cfg.ConfPath, sizeof cfg.ConfPath);
    SetApCfg(cfg.ApCfg);
    SetCurAp(cfg.ApCfg);
    AnnouncePeriod = cfg.AnnouncePeriod;
    CheckEth = cfg.CheckEth;
    SamePasswd = cfg.SamePasswd;
    KeepApCfg = cfg.KeepApCfg;
}

void Global::Reset() {
    const Global initial;
    IsNvr = initial.IsNvr.load();
    MacIfName = initial.MacIfName;
    FwDebug = initial.FwDebug;
    IsRepeater = initial.IsRepeater.load();
    IsConnectRepeater = initial.IsConnectRepeater;
    TxPowerCtrl = initial.TxPowerCtrl;
    NoMacDb = initial.NoMacDb;
    WifiOverEth = initial.WifiOverEth;
    SwitchTimes = initial.SwitchTimes;
    DisconnectTimes = initial.DisconnectTimes;
    MaxLevel = initial.MaxLevel;
    LogLevel = initial.LogLevel;
    LogFile = initial.LogFile;
    LinkStatus = initial.LinkStatus.load();
    LinkState = initial.LinkState.load();
    EncryptData = initial.EncryptData;
    std::memcpy(AesKey, initial.AesKey, sizeof AesKey);
    ScanPeriod = initial.ScanPeriod.load();
    std::memcpy(KoPath, initial.KoPath, sizeof KoPath);
    CanChangeAp = initial.CanChangeAp.load();
    std::memcpy(ConfPath, initial.ConfPath, sizeof ConfPath);
    AnnouncePeriod = initial.AnnouncePeriod;
    ConnectFails = initial.ConnectFails.load();
    CheckEth = initial.CheckEth;
    SamePasswd = initial.SamePasswd;
    KeepApCfg = initial.KeepApCfg;
    SetApCfg(initial.GetApCfg());
    SetCurAp(initial.GetCurAp());
}

ApInfo Global::GetApCfg() const {
    std::lock_guard<std::mutex> lock(ApLock);
    return ApCfg;
}

void Global::SetApCfg(const ApInfo& ap) {
    std::lock_guard<std::mutex> lock(ApLock);
    ApCfg = ap;
}

ApInfo Global::GetCurAp() const {
    std::lock_guard<std::mutex> lock(ApLock);
    return CurAp;
}

void Global::SetCurAp(const ApInfo& ap) {
    std::lock_guard<std::mutex> lock(ApLock);
    CurAp = ap;
}
