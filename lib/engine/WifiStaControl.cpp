#include "engine/WifiStaControl.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/ApSettings.h"
#include "engine/Cfg.h"
#include "support/FieldText.h"
#include "engine/Global.h"
#include "support/Logger.h"
#include "support/MacText.h"
#include "support/PrintableText.h"
#include "support/SecretWipe.h"
#include "support/TimeFacility.h"
#include "support/WireFormats.h"

namespace {

constexpr int kMacLen = 6;
constexpr int kLinkWaitSeconds = 15;
constexpr int kScanPeriodStep = 5;
constexpr int kScanPeriodGrowthLimit = 180;
constexpr uint8_t kRouterRela = 100;
constexpr uint8_t kRouterFatherRela = 90;
constexpr int kModeRouter = 2;

using Records = _Wifi_Recv_Info[quorl::kEngineScanRecords];

bool IsZeroMac(const uint8_t* mac) {
    static const uint8_t zero[kMacLen] = {};
    return std::memcmp(mac, zero, kMacLen) == 0;
}

int SignedRssi(const _Wifi_Recv_Info& r) { return static_cast<int8_t>(r.rssi & 0xFF); }

// The scanned network name, safe for a log line: any radio in reach chooses it.
std::string ScannedSsid(const _Wifi_Recv_Info& r) { return libzet::PrintableText(r.ssid, sizeof r.ssid); }

_Wifi_Recv_Info ZeroRecord() {
    _Wifi_Recv_Info r;
    std::memset(&r, 0, sizeof r);
    return r;
}

ScanRequest LinkScanRequest(int channel) {
    ScanRequest req;
    std::memset(&req, 0, sizeof req);
    req.kind = 1;
    req.channel = static_cast<uint16_t>(channel);
    return req;
}

// Replaces the base64 beacon text with the record it encodes.
void DecodeBeaconInPlace(_Wifi_Recv_Info& r) {
    wire::DecodeUserData(r.data, strnlen(r.data, sizeof r.data), reinterpret_cast<uint8_t*>(r.data), sizeof r.data);
}

// The paired entry with this MAC among the entries in use, or an all-zero entry (mode 0).
// The caller holds the Global lock.
WifiCfg FindPaired(const Cfg& cfg, const uint8_t* mac) {
    const int used = std::clamp<int>(cfg.count, 0, Cfg::kSlots);
    for (int k = 0; k < used; ++k)
        if (std::memcmp(cfg.MacAry[k].mac, mac, kMacLen) == 0) return cfg.MacAry[k];
    WifiCfg none;
    std::memset(&none, 0, sizeof none);
    return none;
}

int PairedMode(const Cfg& cfg, const uint8_t* mac) {
    std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
    return FindPaired(cfg, mac).mode;
}

// A pass phrase decrypted from a beacon: only printable bytes or NUL, at least 8 characters.
bool IsValidPassphrase(const uint8_t* p) {
    for (size_t k = 0; k < wire::kFieldSize; ++k) {
        const bool printable = p[k] >= 0x20 && p[k] <= 0x7E;
        if (!printable && !(p[k] == 0 && k >= 8)) return false;
    }
    return true;
}

// What one connection learns about its parent, wiped when it goes out of scope. One extra byte
// keeps a 32-character beacon value terminated.
struct Credentials {
    WifiCfg entry{};  // the paired-list entry; router credentials live here
    char passwd[wire::kFieldSize + 1] = {};
    char ssid[wire::kFieldSize + 1] = {};
    ~Credentials() { mbedtls_platform_zeroize(this, sizeof *this); }
};

// Unseals the pass phrase and then the network name of a decoded beacon record.
void DecryptCredentials(const _Wifi_Recv_Info& r, Credentials& out) {
    wire::OpenBeaconCredentials(reinterpret_cast<const uint8_t*>(r.data), Global::GetInstance()->AesKey, out.passwd,
                                out.ssid);
}

// Moves the node's own access point to the channel now in CurAp, keeping the rest of what
// hostapd serves except, with SamePasswd, the pass phrase.
void RewriteOwnAp() {
    Global& g = *Global::GetInstance();
    ApInfo inForce = g.GetCurAp();
    libzet::WipeOnExit wipeInForce(inForce);
    ApInfo running{};
    libzet::WipeOnExit wipeRunning(running);
    engine::ReadRunningAp(running);
    if (g.SamePasswd) std::memcpy(running.passwd, inForce.passwd, sizeof running.passwd);
    running.channel = inForce.channel;
    engine::WriteAp(running);
}

// How a kit parent (not a router) is joined: 1 secured with the kit's pass phrase, 0 open. The
// record's wpa byte travels in clear text, so anyone can copy a kit node's record, clear the byte
// and serve it from an open access point of their own: an open association is only for a node
// whose own access point is configured open as well, and then only with an open parent.
int KitParentWpa(uint8_t recordWpa) { return recordWpa != 0 || !Global::GetInstance()->GetApCfg().open ? 1 : 0; }

int Associate(_Wifi_Recv_Info& candidate, const Credentials& cred, int wpa) {
    const WifiCfg& entry = cred.entry;
    int result;
    if (entry.mode == kModeRouter) {
        const std::string ssid = libzet::FieldText(entry.ssid, sizeof entry.ssid);
        const std::string passwd = libzet::FieldText(entry.passwd, sizeof entry.passwd);
        result = Quorl_StaMode_Connect(ssid.c_str(), entry.mac, 0, passwd.c_str());
    } else {
        result = Quorl_Wifi_Connect(candidate, cred.passwd, wpa);
    }
    Quorl_StaMode_Start();
    return result;
}

// After a successful association: a leaf takes its access point down; a node that may still get
// children restarts it so it serves the settings just written.
void SettleOwnAp(int candidateLevel) {
    Global& g = *Global::GetInstance();
    if (g.IsConnectRepeater) {
        AB_LOG(Warning, "max level & Down AP IsConnectRepeater");
        Quorl_ApMode_Stop();
    } else if (candidateLevel < g.MaxLevel - 1) {
        AB_LOG(Info, "Reboot AP<start>");
        Quorl_ApMode_Stop();
        AB_LOG(Info, "Reboot AP<stop end>");
        libzet::SleepMs(50);
        Quorl_ApMode_Start();
        libzet::SleepMs(50);
        AB_LOG(Warning, "Reboot AP<end>");
    } else {
        AB_LOG(Warning, "max level & Down AP");
    }
}

int WaitForLink() {
    int status = 0;
    for (int k = 0; k < kLinkWaitSeconds; ++k) {
        status = Quorl_Check_StaLinkStatus();
        if (status == 0) return 0;
        libzet::SleepSeconds(1);
    }
    return status;
}

}  // namespace

WifiStaControl::WifiStaControl(Cfg* list) : cfg(list) {}

void WifiStaControl::SetMetric(double slope, double scale, double offset, double bonus, double penalty) {
    RelaSlope = slope;
    RelaScale = scale;
    RelaOffset = offset;
    ParentBonus = bonus;
    LevelPenalty = penalty;
}

bool WifiStaControl::IsTreeLevel(int level, int maxLevel) { return level >= 1 && level <= maxLevel; }

int WifiStaControl::ScanChannel(int apChannel) {
    if (apChannel == 0) return 9;
    if (apChannel == 15) return 2;
    return apChannel;
}

// Signals at or below -100 dBm (and a non-positive scale) leave no positive argument for the
// logarithm; they count as the weakest link, like any other non-positive link factor.
double WifiStaControl::CalRela(int rssi, int rela) {
    double a = rela;
    if (Global::GetInstance()->IsRepeater) a = std::min(2.0 * rela, 99.0);
    if (a > 1 && a < 50) a = 50;
    const double x = (rssi + 100) * RelaScale;
    double q = x > 0 ? RelaSlope * std::log10(x) + RelaOffset : 0.0;
    if (q > 1) q = 1;
    if (!(q > 0)) q = rssi != 0 ? 0.01 : 0.0;
    return q * a / 100;
}

_Wifi_Recv_Info WifiStaControl::Scanning(int channel) {
    Global& g = *Global::GetInstance();
    ScanRequest req = LinkScanRequest(channel);
    cfg->GetMacAry(reinterpret_cast<unsigned char**>(req.macs));

    AB_LOG(Info, "On Scanning,channel = %d", channel);
    AB_LOG(Info, "On Scanning, macdb = ");
    for (const auto& m : req.macs) AB_LOG(Info, "%X:%X:%X:%X:%X:%X", m[0], m[1], m[2], m[3], m[4], m[5]);

    Records records;
    std::memset(records, 0, sizeof records);
    Quorl_Get_WifiInfo(req, records, quorl::kEngineScanRecords);

    double bestScore = 0.0;
    _Wifi_Recv_Info best = ZeroRecord();
    ParentInLastScan = false;
    for (size_t i = 0; i < quorl::kEngineScanRecords; ++i) {
        _Wifi_Recv_Info& r = records[i];
        DecodeBeaconInPlace(r);
        const int level = quorl::RecordByte(r, quorl::kRecLevel);
        const int rssi = SignedRssi(r);
        const int mode = PairedMode(*cfg, r.bssid);

        int v = quorl::RecordByte(r, quorl::kRecRela);
        if (mode == kModeRouter) {
            quorl::SetRecordByte(r, quorl::kRecRela, kRouterRela);
            v = kRouterRela;
        } else if (mode == 0 && g.IsConnectRepeater) {
            quorl::SetRecordByte(r, quorl::kRecRela, 0);
            v = 0;
        }

        double s = (v != 0 && rssi != 0) ? std::min(CalRela(rssi, v), 0.99) : 0.0;
        if (level != 0) s = std::max(s - (level - 1) * LevelPenalty, 0.0);
        const bool isParent = !IsZeroMac(ParentMac) && std::memcmp(r.bssid, ParentMac, kMacLen) == 0;
        ParentInLastScan = ParentInLastScan || isParent;
        if (isParent && s > 0) s = std::min(s + ParentBonus, 1.0);
        if (level == g.MaxLevel || (mode != kModeRouter && !IsTreeLevel(level, g.MaxLevel))) s = 0;
        if (DeepestParentLevel != 0 && level > DeepestParentLevel) s = 0;

        AB_LOG(Info, "node[%d]-ssid:%s,rssi=%u,channel=%d,data=0x%X,0x%X;rssi = %d,rela = %.2f,mode:%d",
               static_cast<int>(i), ScannedSsid(r).c_str(),
               static_cast<unsigned>(r.rssi), r.channel, static_cast<unsigned>(level),
               static_cast<unsigned>(quorl::RecordByte(r, quorl::kRecRela)), rssi, s, mode);

        if (s > bestScore) {
            best = r;
            quorl::SetScore(best, s);
            bestScore = s;
        }
    }
    return best;
}

_Wifi_Recv_Info WifiStaControl::ScanningFather() {
    if (IsZeroMac(ParentMac)) {
        AB_LOG(Info, "empty father node");
        return ZeroRecord();
    }
    const int channel = ScanChannel(Global::GetInstance()->GetCurAp().channel);
    ScanRequest req = LinkScanRequest(channel);
    std::memcpy(req.macs[0], ParentMac, kMacLen);
    AB_LOG(Info, "On ScanningFather,channel = %d,FatherMac = %s", channel,
           libzet::MacText(ParentMac, libzet::MacStyle::BlankPadded).c_str());

    Records records;
    std::memset(records, 0, sizeof records);
    Quorl_Get_WifiInfo(req, records, quorl::kEngineScanRecords);
    const int mode = PairedMode(*cfg, ParentMac);

    _Wifi_Recv_Info& father = records[0];
    DecodeBeaconInPlace(father);
    if (mode == kModeRouter) quorl::SetRecordByte(father, quorl::kRecRela, kRouterFatherRela);
    AB_LOG(Info, "father node-ssid:%s,rssi=%u,channel=%d,data=0x%X,0x%X",
           ScannedSsid(father).c_str(), static_cast<unsigned>(father.rssi),
           father.channel, static_cast<unsigned>(quorl::RecordByte(father, quorl::kRecLevel)),
           static_cast<unsigned>(quorl::RecordByte(father, quorl::kRecRela)));
    return father;
}

int WifiStaControl::Connect(_Wifi_Recv_Info& candidate) {
    Global& g = *Global::GetInstance();
    AB_LOG(Error, "CONNECT ssid = %s,mac = %s", ScannedSsid(candidate).c_str(),
           libzet::MacText(candidate.bssid).c_str());

    std::lock_guard<std::mutex> lock(g.Mutex);
    Credentials cred;
    cred.entry = FindPaired(*cfg, candidate.bssid);
    const bool router = cred.entry.mode == kModeRouter;
    AB_LOG(Error, "CONNECT Mode = %d", cred.entry.mode);
    AB_LOG(Info, "IsConnectRepeater:%d.", g.IsConnectRepeater);
    const uint8_t recordWpa = quorl::RecordByte(candidate, quorl::kRecWpa);
    const int wpa = router ? recordWpa : KitParentWpa(recordWpa);

    // Without decryption this node has no pass phrase for a kit parent.
    if (!router && !g.EncryptData && wpa) {
        AB_LOG(Error, "Connect failed,no pass phrase for a secured parent!");
        return -1;
    }
    if (g.EncryptData && !router) {
        DecryptCredentials(candidate, cred);
        if (!IsValidPassphrase(reinterpret_cast<const uint8_t*>(cred.passwd))) {
            if (g.ScanPeriod <= kScanPeriodGrowthLimit) g.ScanPeriod += kScanPeriodStep;
            AB_LOG(Error, "Connect failed,ERROR KEY!");
            return -1;
        }
        g.EditCurAp([&](ApInfo& cur) {
            if (g.SamePasswd) std::memcpy(cur.passwd, cred.passwd, sizeof cur.passwd);
            cur.channel = candidate.channel;
        });
    }
    AB_LOG(Error, "ssid = %s", libzet::PrintableText(cred.ssid, wire::kFieldSize).c_str());
    AB_LOG(Error, "channel = %d", candidate.channel);
    AB_LOG(Error, "wpa = %d", wpa);
    if (router) g.EditCurAp([&](ApInfo& cur) { cur.channel = candidate.channel; });

    RewriteOwnAp();
    if (candidate.ssid[0] == '\0') std::memcpy(candidate.ssid, cred.ssid, sizeof candidate.ssid);
    Quorl_StaMode_Stop();
    if (std::memcmp(candidate.bssid, ParentMac, kMacLen) == 0 && Quorl_Check_StaLinkStatus() == 0) return 0;

    if (Associate(candidate, cred, wpa) == 0) {
        SettleOwnAp(quorl::RecordByte(candidate, quorl::kRecLevel));
        std::memcpy(ParentMac, candidate.bssid, kMacLen);
        std::memset(ParentSsid, 0, sizeof ParentSsid);
        std::memcpy(ParentSsid, candidate.ssid, sizeof ParentSsid);
    }
    return WaitForLink();
}

int WifiStaControl::DisConnect() {
    Global& g = *Global::GetInstance();
    g.LinkStatus &= ~Global::kStaAttached;
    AB_LOG(Warning, "Do DisConnect,LinkStatus = 0x%04X", g.LinkStatus.load());
    Quorl_Wifi_DisConnect();
    Quorl_ApMode_Stop();
    std::memset(ParentMac, 0, sizeof ParentMac);
    return 0;
}
