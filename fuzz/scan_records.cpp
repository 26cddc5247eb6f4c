// Scan records carry the beacon data of any radio in reach. Up to eight records the driver
// returns go through parent scanning (decoding, paired-list lookup, scoring) and the best one
// through the station connection (decryption, pass phrase check, station settings). The chosen
// record is a real candidate with a score in (0, 1], a kit node's level lies inside the tree,
// only a valid pass phrase ever reaches the station configuration, and a kit parent is never
// joined open unless the camera's own access point is configured open. Edited copies of a kit
// record (clear-text level, relation and wpa bytes) are among the seeds. The platform is the
// test double; sleeps run in virtual time.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BeaconRecord.h"
#include "engine/Cfg.h"
#include "FuzzSupport.h"
#include "engine/Global.h"
#include "QuorlFake.h"
#include "engine/WifiStaControl.h"
#include "support/WireFormats.h"

using fuzzsupport::Require;

namespace {

const uint8_t kKey[16] = {0x3A, 0x91, 0x0C, 0x5D, 0xE2, 0x47, 0xB8, 0x16, 0x6F, 0xA0, 0x23, 0xD9, 0x84, 0x5B, 0xC7, 0x0E};
constexpr size_t kDriverRecords = 8;

bool IsZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// A record as the driver may report it: raw bytes, or a well-formed beacon of fuzzed fields
// sealed with the installation key (so decryption yields the fuzzed pass phrase and name), its
// clear-text bytes (level, relation, status, wpa) any byte values, as in an edited copy.
_Wifi_Recv_Info ScannedRecord(FuzzedDataProvider& in) {
    _Wifi_Recv_Info r{};
    if (in.ConsumeBool()) {
        const std::string raw = in.ConsumeBytesAsString(sizeof r);
        std::memcpy(&r, raw.data(), raw.size());
        return r;
    }
    uint8_t bssid[6];
    for (auto& b : bssid) b = in.ConsumeIntegral<uint8_t>();
    const int rssi = in.ConsumeIntegralInRange<int>(-128, 127);
    const int channel = in.ConsumeIntegral<uint8_t>();
    wire::Beacon b;
    b.level = in.ConsumeIntegral<uint8_t>();
    b.rela = in.ConsumeIntegral<uint8_t>();
    fuzzsupport::ConsumeField(in, b.passwd, sizeof b.passwd);
    fuzzsupport::ConsumeField(in, b.ssid, sizeof b.ssid);
    b.apstatus = in.ConsumeIntegral<uint8_t>();
    b.wpa = in.ConsumeIntegral<uint8_t>();  // any byte, as in an edited copy
    const std::string scanSsid = in.ConsumeRandomLengthString(32);
    r = testsupport::PlainRecord(bssid, rssi, channel, scanSsid);
    const std::string text = wire::EncodeBeacon(b, kKey);
    std::memcpy(r.data, text.data(), text.size());
    return r;
}

void FillPairedList(FuzzedDataProvider& in, Cfg& cfg, const std::vector<_Wifi_Recv_Info>& scan) {
    const int n = in.ConsumeIntegralInRange<int>(0, Cfg::kSlots);
    for (int i = 0; i < n; ++i) {
        WifiCfg e{};
        // Mostly nodes that are in the scan, so lookups find them.
        if (!scan.empty() && in.ConsumeBool())
            std::memcpy(e.mac, scan[in.ConsumeIntegralInRange<size_t>(0, scan.size() - 1)].bssid, 6);
        else
            for (auto& b : e.mac) b = in.ConsumeIntegral<uint8_t>();
        e.mode = in.ConsumeIntegralInRange<int>(0, 2);
        const std::string ssid = in.ConsumeRandomLengthString(32), passwd = in.ConsumeRandomLengthString(32);
        std::memcpy(e.ssid, ssid.data(), ssid.size());
        std::memcpy(e.passwd, passwd.data(), passwd.size());
        e.channel = in.ConsumeIntegral<uint8_t>();
        cfg.Update_Cfg(e);
    }
}

constexpr int kModeRouter = 2;

// The kind of the paired entry for `mac`, as the engine looks it up: 0 when not listed.
int PairedMode(const Cfg& cfg, const uint8_t* mac) {
    for (int i = 0; i < cfg.count && i < Cfg::kSlots; ++i)
        if (std::memcmp(cfg.MacAry[i].mac, mac, 6) == 0) return cfg.MacAry[i].mode;
    return 0;
}

bool ValidPassphrase(const std::string& p) {
    if (p.size() < 8 || p.size() > 32) return false;
    for (unsigned char c : p)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

void CheckChoice(const _Wifi_Recv_Info& best, const std::vector<_Wifi_Recv_Info>& scan, const Cfg& cfg,
                 int maxLevel) {
    if (best.rssi == 0) {
        Require(IsZero(&best, sizeof best), "no candidate: an all-zero record");
        return;
    }
    const double score = quorl::GetScore(best);
    Require(score > 0 && score <= 1.0, "score in (0, 1]");
    const int level = quorl::RecordByte(best, quorl::kRecLevel);
    Require(level != maxLevel, "deepest level takes no children");
    if (PairedMode(cfg, best.bssid) != kModeRouter) Require(level >= 1 && level < maxLevel, "kit level inside the tree");
    bool seen = false;
    for (const auto& r : scan) seen = seen || std::memcmp(r.bssid, best.bssid, 6) == 0;
    Require(seen, "the candidate was scanned");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseInstantClock();
    fuzzsupport::QuietDebugLog();
    std::memcpy(Global::GetInstance()->AesKey, kKey, sizeof kKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    fake::Reset();
    Global& g = *Global::GetInstance();
    g.IsConnectRepeater = in.ConsumeBool();
    g.IsRepeater = in.ConsumeBool();
    g.SamePasswd = in.ConsumeBool();
    g.EncryptData = !in.ConsumeBool();
    g.MaxLevel = in.ConsumeIntegralInRange<int>(1, 8);
    g.ScanPeriod = in.ConsumeIntegralInRange<int>(5, 185);
    ApInfo inForce{};
    inForce.channel = in.ConsumeIntegral<uint8_t>();
    std::strcpy(inForce.passwd, "own-ap-pass");
    g.SetCurAp(inForce);

    std::vector<_Wifi_Recv_Info> scan(in.ConsumeIntegralInRange<size_t>(0, kDriverRecords));
    Cfg cfg([](char*, unsigned len) { return static_cast<int>(len); }, [](char*, unsigned) { return -1; });
    WifiStaControl sta(&cfg);
    sta.SetMetric(1.7, 0.03, 0.7, 0.08, 0.1);
    const int scanChannel = in.ConsumeIntegral<uint8_t>();
    const bool hasParent = in.ConsumeBool();
    for (auto& r : scan) r = ScannedRecord(in);
    FillPairedList(in, cfg, scan);
    if (hasParent && !scan.empty()) std::memcpy(sta.ParentMac, scan.back().bssid, 6);
    // Station states; -1 is left out so that a refused key (-1) stays recognisable.
    const int states[] = {0, -2, -3, -4};
    fake::SetResult("Quorl_Check_StaLinkStatus", in.PickValueInArray(states));
    ApInfo own = g.GetApCfg();
    own.open = in.ConsumeBool();
    g.SetApCfg(own);

    fake::S().radio.onGetWifiInfo = [&scan](const ScanRequest&, _Wifi_Recv_Info* out, int count) {
        for (size_t i = 0; i < scan.size() && i < static_cast<size_t>(count); ++i) out[i] = scan[i];
    };
    _Wifi_Recv_Info best = sta.Scanning(scanChannel);
    CheckChoice(best, scan, cfg, g.MaxLevel);
    sta.ScanningFather();
    if (best.rssi == 0) return 0;

    const int rc = sta.Connect(best);
    Require(g.ScanPeriod <= 185, "scan period bounded");
    // Quorl_Wifi_Connect joins kit parents; routers are joined with their stored credentials.
    const bool kitJoined = fake::CountCalls("Quorl_Wifi_Connect") > 0;
    if (kitJoined && g.EncryptData)
        Require(ValidPassphrase(fake::S().radio.staPasswd), "only a valid pass phrase configures the station");
    if (kitJoined && !own.open) Require(fake::S().radio.staWpa != 0, "no open association with a kit parent");
    if (rc == -1) Require(fake::CountCalls("Quorl_Wifi_Connect") == 0, "a refused key configures nothing");
    return 0;
}
