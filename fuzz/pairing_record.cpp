// During one-key pairing every beacon text on channel 36 is read as a pairing record. Records
// are raw texts or pairing records of fuzzed fields sealed with the installation key (so the MAC
// text and the repeater byte are the fuzzer's). As the pairing does, every peer but the node
// itself goes into the paired list: it stays within 14 slots, each MAC once, modes 0 or 1.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Cfg.h"
#include "FuzzSupport.h"
#include "engine/Global.h"
#include "api/PairingRecord.h"
#include "support/WireFormats.h"

using fuzzsupport::Require;

namespace {

const uint8_t kKey[16] = {0x5C, 0x12, 0xE8, 0x3F, 0x90, 0x6B, 0xA7, 0x04, 0xD1, 0x7E, 0x29, 0xC6, 0x48, 0xB3, 0x0F, 0x85};
const uint8_t kSelf[6] = {0xA4, 0x5E, 0x60, 0x00, 0x00, 0x01};

std::string SealedText(FuzzedDataProvider& in) {
    wire::Pairing record;
    fuzzsupport::ConsumeField(in, record.passwd, sizeof record.passwd);
    fuzzsupport::ConsumeField(in, record.ssid, sizeof record.ssid);
    fuzzsupport::ConsumeField(in, record.macText, sizeof record.macText);
    record.repeater = in.ConsumeIntegral<uint8_t>();
    return wire::EncodePairing(record, kKey);
}

_Wifi_Recv_Info Scanned(FuzzedDataProvider& in) {
    _Wifi_Recv_Info r{};
    const std::string text = in.ConsumeBool() ? SealedText(in) : in.ConsumeRandomLengthString(sizeof r.data + 8);
    // The driver's text may fill the whole field without a terminator.
    std::memcpy(r.data, text.data(), std::min(text.size(), sizeof r.data));
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::QuietDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Cfg cfg([](char*, unsigned len) { return static_cast<int>(len); }, [](char*, unsigned) { return -1; });
    int fresh = 0;
    while (in.remaining_bytes() > 0) {
        const _Wifi_Recv_Info scanned = Scanned(in);
        airbond_api::PairingPeer peer{};
        if (!airbond_api::ReadPairingRecord(scanned, kKey, peer)) continue;
        Require(peer.repeater <= 1, "repeater flag is 0 or 1");
        if (std::memcmp(peer.mac, kSelf, 6) == 0) continue;
        WifiCfg entry{};
        std::memcpy(entry.mac, peer.mac, 6);
        entry.mode = peer.repeater;
        if (cfg.Update_Cfg(entry) == 0) ++fresh;
    }
    Require(cfg.count == fresh && fresh <= Cfg::kSlots, "every new peer once, at most 14");
    for (int i = 0; i < cfg.count; ++i) {
        Require(cfg.MacAry[i].mode == 0 || cfg.MacAry[i].mode == 1, "paired as camera or wired repeater");
        Require(std::memcmp(cfg.MacAry[i].mac, kSelf, 6) != 0, "never the node itself");
    }
    return 0;
}
