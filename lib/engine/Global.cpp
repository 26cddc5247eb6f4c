/*
 * Holds the process-wide settings and link state, and moves them in bulk. CopyConfig fills the
 * configurable values from the caller's record and leaves run-time state such as LinkStatus and
 * ConnectFails alone, while Reset puts both kinds back to their defaults. The two access point
 * records go through accessors that copy whole structures under ApLock.
 */
#include "engine/Global.h"

#include <cstring>

#include "support/FieldText.h"

namespace {

// Text fields of the record are terminated within their width: the last byte is never text.
template <size_t Width>
std::string RecordText(const char (&field)[Width]) {
    return libzet::FieldText(field, Width - 1);
}

// Zeroing the destination first supplies the terminator and clears the tail of a longer earlier
// text.
template <size_t N, size_t Width>
void CopyField(char (&dst)[N], const char (&src)[Width]) {
    static_assert(Width <= N, "the copy keeps the whole text and its terminator");
    const std::string text = RecordText(src);
    std::memset(dst, 0, N);
    std::memcpy(dst, text.data(), text.size());
}

}  // namespace

// The static local is built on the first call, and the language makes that safe when several
// threads arrive together.
Global* Global::GetInstance() {
    static Global instance;
    return &instance;
}

Global::Global() = default;

void Global::CopyConfig(const AirbondCfg& cfg) {
    MacIfName = RecordText(cfg.MacIfName);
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
    LogFile = RecordText(cfg.LogFile);
    EncryptData = cfg.EncryptData;
    std::memcpy(AesKey, cfg.AesKey, sizeof AesKey);
    CopyField(KoPath, cfg.KoPath);
    CopyField(ConfPath, cfg.ConfPath);
    SetApCfg(cfg.ApCfg);
    // The settings in force start out equal to the configured ones. Each setter locks separately,
    // so a reader in between can see the new ApCfg beside the old CurAp.
    SetCurAp(cfg.ApCfg);
    AnnouncePeriod = cfg.AnnouncePeriod;
    CheckEth = cfg.CheckEth;
    SamePasswd = cfg.SamePasswd;
    KeepApCfg = cfg.KeepApCfg;
}

// The mutexes rule out assigning a whole Global, so values are copied one by one from a fresh
// instance. A field added to the class needs a line here too, or it keeps its old value.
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

// Returns a snapshot. Changing it and writing it back with SetCurAp would overwrite an update made
// meanwhile; EditCurAp does both under one lock.
ApInfo Global::GetCurAp() const {
    std::lock_guard<std::mutex> lock(ApLock);
    return CurAp;
}

void Global::SetCurAp(const ApInfo& ap) {
    std::lock_guard<std::mutex> lock(ApLock);
    CurAp = ap;
}
