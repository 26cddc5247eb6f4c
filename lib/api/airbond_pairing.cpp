// One-key pairing (beacon records on channel 36) and the network-pairing switch.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "ApSettings.h"
#include "Global.h"
#include "LinkSys.h"
#include "Logger.h"
#include "MacText.h"
#include "Net_info.h"
#include "PairingRecord.h"
#include "Quorl_wifi_api.h"
#include "SecretWipe.h"
#include "TimeFacility.h"
#include "aes.h"
#include "airbond/airbond.h"
#include "airbond_internal.h"
#include "base64.h"

using airbond_api::PairingPeer;
using airbond_api::ReadPairingRecord;

namespace {

constexpr int kRecordSize = 132;
constexpr size_t kDecodedMax = 256;
constexpr size_t kField = 32;
constexpr size_t kPasswdAt = 2;
constexpr size_t kSsidAt = 35;
constexpr size_t kMarkerAt = 67;
constexpr size_t kMacAt = 99;
constexpr size_t kRepeaterAt = 131;
constexpr int kPairingChannel = 36;
constexpr int kHiddenSsid = 2;
constexpr char kMarker[] = "WifiOneKeyPairing";
constexpr char kApReset[] = "iwpriv p2p0 common ipc_reset";

struct Tally {
    int fresh = 0;
    int known = 0;
};

// Copies up to 32 bytes of `text` into a zeroed field, encrypts `len` bytes of it (whole blocks)
// on the record's CBC stream and stores the field at `at`.
void SealField(AES_ctx& ctx, uint8_t* record, size_t at, const char* text, uint32_t len) {
    uint8_t field[kField] = {};
    std::memcpy(field, text, strnlen(text, kField));
    AES_CBC_encrypt_buffer(&ctx, field, len);
    std::memcpy(record + at, field, kField);
}

std::string BuildRecordText(const Global& g, const uint8_t self[6]) {
    uint8_t record[kDecodedMax] = {};
    AES_ctx ctx;
    libzet::WipeOnExit wipeCtx(ctx);
    AES_init_ctx_iv(&ctx, g.AesKey, airbond_settings::kBeaconIv);
    ApInfo inForce = g.GetCurAp();
    libzet::WipeOnExit wipeInForce(inForce);
    SealField(ctx, record, kPasswdAt, inForce.passwd, kField);
    SealField(ctx, record, kSsidAt, inForce.ssid, kField);
    SealField(ctx, record, kMarkerAt, kMarker, kField);
    SealField(ctx, record, kMacAt, libzet::MacText(self).c_str(), libzet::kMacTextLen);
    record[kRepeaterAt] = g.IsRepeater;
    return base64::Encode(record, kRecordSize);
}

void CountPeer(Cfg& cfg, const PairingPeer& peer, Tally& tally) {
    WifiCfg entry{};
    std::memcpy(entry.mac, peer.mac, sizeof entry.mac);
    entry.mode = peer.repeater;
    const std::string macText = libzet::MacText(peer.mac);
    int added = cfg.Update_Cfg(entry);
    if (added == 0) {
        AB_LOG(Info, "get_mac:%s,wifimode:%d\n", macText.c_str(), peer.repeater);
        ++tally.fresh;
    } else if (added == -1) {
        ++tally.known;
        AB_LOG(Info, "mac:%s in mac_tab\n", macText.c_str());
    }
    AB_LOG(Info, "Pairing num:%d\n", tally.fresh);
}

Tally ScanPasses(LinkSys& link, const Global& g, const uint8_t self[6], int passes) {
    Tally tally;
    _Wifi_Recv_Info scan[quorl::kDriverScanRecords];
    for (int done = 0; g_WifiOneKeyPairing && done < passes; ++done) {
        std::memset(scan, 0, sizeof scan);
        Quorl_Get_UserData(scan);
        for (const _Wifi_Recv_Info& scanned : scan) {
            PairingPeer peer{};
            if (!ReadPairingRecord(scanned, g.AesKey, peer)) continue;
            if (std::memcmp(peer.mac, self, sizeof peer.mac) == 0) continue;
            CountPeer(link.cfg, peer, tally);
        }
        libzet::SleepSeconds(1);
    }
    return tally;
}

bool ApIsUp() { return Quorl_Check_Ap() == 0; }
bool StaIsLinked() { return Quorl_Check_StaLinkStatus() == 0; }

void MoveApToPairingChannel(LinkSys& link, const ApInfo& saved) {
    if (StaIsLinked()) {
        link.sta.DisConnect();
        libzet::SleepSeconds(3);
    }
    if (ApIsUp()) {
        Quorl_ApMode_Stop();
        libzet::SleepSeconds(1);
    }
    ApInfo onPairingChannel = saved;
    libzet::WipeOnExit wipe(onPairingChannel);
    onPairingChannel.channel = kPairingChannel;
    engine::WriteAp(onPairingChannel);
    libzet::SleepSeconds(1);
    if (!ApIsUp()) {
        Quorl_ApMode_Start();
        system_cmd(kApReset);
    }
}

void RestoreAp(Global& g, const ApInfo& saved) {
    if (ApIsUp()) Quorl_ApMode_Stop();
    engine::WriteAp(saved, StaIsLinked() ? kHiddenSsid : 0);
    g.CanChangeAp = 1;
    libzet::SleepSeconds(1);
    if (!ApIsUp()) Quorl_ApMode_Start();
    system_cmd(kApReset);
}

int PairingResult(const Tally& tally) {
    if (tally.fresh > 0) return tally.fresh;
    return tally.known > 0 ? 0 : -1;
}

int RunOneKeyPairing(LinkSys& link, int passes) {
    Global& g = *Global::GetInstance();
    AB_LOG(Info, "Insert wifi pri data;level=%d,rela=%d", 0, 0);
    g_WifiOneKeyPairing = 1;
    AB_LOG(Info, "pairing record sealed with the installation key");
    // Taken before CurAp is read so that a connection on the loop thread cannot change it midway.
    std::lock_guard<std::mutex> lock(g.Mutex);

    uint8_t self[6] = {};
    link.ap.GetMacAddr(self);
    AB_LOG(Info, "MAC self:%s\n", libzet::MacText(self).c_str());
    std::string text = BuildRecordText(g, self);

    ApInfo saved{};
    libzet::WipeOnExit wipeSaved(saved);
    engine::ReadRunningAp(saved);
    bool moved = saved.channel != kPairingChannel;
    if (moved) MoveApToPairingChannel(link, saved);
    libzet::SleepSeconds(2);
    Quorl_Insert_UserData("p2p0", text.c_str());
    libzet::SleepSeconds(1);

    Tally tally;
    bool saveFailed = false;
    try {
        tally = ScanPasses(link, g, self, passes);
    } catch (const std::runtime_error& e) {
        // The paired list could not be stored: stop scanning but still put the radio back.
        airbond_api::ReportFailure(e.what());
        saveFailed = true;
    }

    if (moved) RestoreAp(g, saved);
    if (Quorl_Detect_Ethtool("eth0") == 0) link.ap.SetPriData(1, 0, 1.0);
    if (link.cfg.count == 0) link.SetApIpCb("p2p0");
    return saveFailed ? -1 : PairingResult(tally);
}

}  // namespace

namespace airbond_api {

bool ReadPairingRecord(const _Wifi_Recv_Info& scanned, const uint8_t* key, PairingPeer& peer) {
    int decodedLen = 0;
    std::string bytes =
        base64::Decode(scanned.data, static_cast<int>(strnlen(scanned.data, sizeof scanned.data)), decodedLen);
    uint8_t record[kDecodedMax] = {};
    libzet::WipeOnExit wipeRecord(record);  // the pass phrase and network name, decrypted
    std::memcpy(record, bytes.data(), std::min(bytes.size(), sizeof record));

    AES_ctx ctx;
    libzet::WipeOnExit wipeCtx(ctx);
    AES_init_ctx_iv(&ctx, key, airbond_settings::kBeaconIv);
    for (size_t at : {kPasswdAt, kSsidAt, kMarkerAt}) AES_CBC_decrypt_buffer(&ctx, record + at, kField);
    if (std::memcmp(record + kMarkerAt, kMarker, sizeof kMarker) != 0) return false;

    AES_CBC_decrypt_buffer(&ctx, record + kMacAt, kField);
    char macText[kField + 1] = {};
    std::memcpy(macText, record + kMacAt, kField);
    WifiApControl::getMac(macText, peer.mac);
    // Any non-zero flag is a repeater; a raw byte could otherwise pose as a router entry (mode 2).
    peer.repeater = record[kRepeaterAt] ? 1 : 0;
    return true;
}

}  // namespace airbond_api

extern "C" {

int WifiOneKeyPairing(int passes) {
    return airbond_api::Guarded([&] { return pL ? RunOneKeyPairing(*pL, passes) : -1; });
}

void WifiStopOneKeyPairing(void) { g_WifiOneKeyPairing = 0; }

void WifiNetPairing(void) {
    if (pL) pL->NetPairing = 1;
}

void WifiStopNetPairing(void) {
    if (pL) pL->NetPairing = 0;
}

}  // extern "C"
