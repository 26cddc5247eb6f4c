// One-key pairing (beacon records on channel 36) and the network-pairing switch.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/ApSettings.h"
#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/Logger.h"
#include "support/MacText.h"
#include "platform/Net_info.h"
#include "api/PairingRecord.h"
#include "platform/Quorl_wifi_api.h"
#include "support/SecretWipe.h"
#include "support/TimeFacility.h"
#include "support/WireFormats.h"
#include "airbond/airbond.h"
#include "api/airbond_internal.h"

using airbond_api::PairingPeer;
using airbond_api::ReadPairingRecord;

namespace {

// Pairs neighbours by exchanging sealed records as access-point user data. RunOneKeyPairing builds
// this device's record, moves the access point to the pairing channel if needed, publishes the
// text on p2p0 and scans for other devices' texts, which ReadPairingRecord opens and CountPeer
// adds to the paired list. The saved settings go back afterwards, even when the list could not be
// stored. Global's mutex is held from before the record is built until the run ends, so list calls
// that take it wait that long.
constexpr int kPairingChannel = 36;
constexpr int kHiddenSsid = 2;
constexpr char kApReset[] = "iwpriv p2p0 common ipc_reset";

// Counts sightings, not devices: a neighbour added on one pass and reported as already listed on
// four later ones leaves fresh at 1 and known at 4.
struct Tally {
    int fresh = 0;
    int known = 0;
};

// The text up to its first NUL, at most a field's worth, into a zeroed field. No string copy:
// the texts are pass phrases.
void CopyText(char (&field)[wire::kFieldSize], const char* text, size_t width) {
    std::memset(field, 0, sizeof field);
    // A network name that fills its 32 bytes has no NUL, so the source width bounds the read while
    // the field size bounds the write.
    std::memcpy(field, text, strnlen(text, std::min(width, sizeof field)));
}

std::string BuildRecordText(const Global& g, const uint8_t self[6]) {
    ApInfo inForce = g.GetCurAp();
    libzet::WipeOnExit wipeInForce(inForce);
    wire::Pairing record;
    libzet::WipeOnExit wipeRecord(record);
    CopyText(record.passwd, inForce.passwd, sizeof inForce.passwd);
    CopyText(record.ssid, inForce.ssid, sizeof inForce.ssid);
    const std::string mac = libzet::MacText(self);
    CopyText(record.macText, mac.c_str(), mac.size());
    record.repeater = g.IsRepeater;
    return wire::EncodePairing(record, g.AesKey);
}

void CountPeer(Cfg& cfg, const PairingPeer& peer, Tally& tally) {
    WifiCfg entry{};
    std::memcpy(entry.mac, peer.mac, sizeof entry.mac);
    entry.mode = peer.repeater;
    const std::string macText = libzet::MacText(peer.mac);
    int added = cfg.Update_Cfg(entry);
    // Only 0 (added) and -1 (already listed) are counted; another result changes neither tally.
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
    // The flag is read before each pass, so a stop takes effect once the current pass and its
    // one-second sleep are over. With passes at 0 or below nothing is scanned and the run ends in
    // -1.
    for (int done = 0; g_WifiOneKeyPairing && done < passes; ++done) {
        std::memset(scan, 0, sizeof scan);
        Quorl_Get_UserData(scan);
        for (const _Wifi_Recv_Info& scanned : scan) {
            PairingPeer peer{};
            if (!ReadPairingRecord(scanned, g.AesKey, peer)) continue;
            // The scan may return this device's own record, which must not enter its own list.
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
    // Only the copy changes channel; saved keeps the old one for RestoreAp.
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

// New devices outrank known ones: 2 fresh and 5 known give 2, 0 fresh and 3 known give 0, and
// hearing nobody gives -1.
int PairingResult(const Tally& tally) {
    if (tally.fresh > 0) return tally.fresh;
    return tally.known > 0 ? 0 : -1;
}

int RunOneKeyPairing(LinkSys& link, int passes) {
    Global& g = *Global::GetInstance();
    AB_LOG(Info, "Insert wifi pri data;level=%d,rela=%d", 0, 0);
    // Set before waiting for the mutex, so a stop that arrives during the wait still counts and
    // the scan makes no pass. Setting it after the lock would overwrite that stop.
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
    // Runs with Global's mutex still held, so this callback must not call functions that lock it,
    // such as WifiGetStaLinkInfo, on the same thread.
    if (link.cfg.count == 0) link.SetApIpCb("p2p0");
    return saveFailed ? -1 : PairingResult(tally);
}

}  // namespace

namespace airbond_api {

bool ReadPairingRecord(const _Wifi_Recv_Info& scanned, const uint8_t* key, PairingPeer& peer) {
    auto record = wire::DecodePairing(scanned.data, strnlen(scanned.data, sizeof scanned.data), key);
    if (!record) return false;
    libzet::WipeOnExit wipeRecord(*record);  // the pass phrase and network name, unsealed
    // The extra byte ends the text even when the record's field is full and has no NUL of its own.
    char macText[wire::kFieldSize + 1] = {};
    std::memcpy(macText, record->macText, wire::kFieldSize);
    WifiApControl::getMac(macText, peer.mac);
    peer.repeater = record->repeater;
    return true;
}

}  // namespace airbond_api

extern "C" {

int WifiOneKeyPairing(int passes) {
    return airbond_api::Guarded([&] { return pL ? RunOneKeyPairing(*pL, passes) : -1; });
}

// Takes no lock, since the running pairing holds the mutex throughout and a stop that waited for
// it would come too late.
void WifiStopOneKeyPairing(void) { g_WifiOneKeyPairing = 0; }

void WifiNetPairing(void) {
    if (pL) pL->NetPairing = 1;
}

void WifiStopNetPairing(void) {
    if (pL) pL->NetPairing = 0;
}

}  // extern "C"
