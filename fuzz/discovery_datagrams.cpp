// Node announcements (UDP 10101) and repeater-offline notices (UDP 10102) are broadcasts anyone
// on the network can send. A run of datagrams goes through the listeners' readers and, as the
// announcement listener does, into the network map and the paired list: the map stays within its
// bound, and the list within its 14 slots, holds each MAC once, and admits nodes only as cameras
// or wired repeaters, never as routers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cfg.h"
#include "FuzzSupport.h"
#include "LinkSys.h"
#include "NetworkMap.h"

using fuzzsupport::Require;

namespace {

constexpr size_t kDatagramMax = 1500;
const uint8_t kOwnMac[6] = {0xA4, 0x5E, 0x60, 0x00, 0x00, 0x01};

void CheckList(const Cfg& cfg) {
    Require(cfg.count >= 0 && cfg.count <= Cfg::kSlots, "count within the slots");
    for (int i = 0; i < Cfg::kSlots; ++i) {
        const WifiCfg& e = cfg.MacAry[i];
        if (i >= cfg.count) {
            static const WifiCfg zero{};
            Require(std::memcmp(&e, &zero, sizeof e) == 0, "free slots are zero");
            continue;
        }
        Require(Cfg::InUse(e), "entries in use stand at the front");
        Require(e.mode == 0 || e.mode == 1, "admitted as camera or wired repeater");
        for (int j = 0; j < i; ++j) Require(std::memcmp(cfg.MacAry[j].mac, e.mac, 6) != 0, "each MAC once");
    }
}

std::string MacText(const uint8_t* mac) {
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// What the announcement listener does with a datagram it read.
void Announce(Cfg& cfg, NetworkMap& map, const std::vector<uint8_t>& datagram) {
    std::vector<uint8_t> buf(datagram);
    buf.resize(kDatagramMax + 1, 0);
    NodeAnnouncement a;
    if (!ReadAnnouncement(buf.data(), datagram.size(), a)) {
        Require(datagram.size() < 5 || std::memcmp(datagram.data(), "quorl", 5) != 0, "tagged datagrams are read");
        return;
    }
    map.Set(MacText(a.node), MacText(a.parent));
    Require(map.size() <= NetworkMap::kMaxNodes, "map within its bound");
    Require(map.ParentOf(MacText(a.node)) == MacText(a.parent), "the node heard last is held");
    if (std::memcmp(a.node, kOwnMac, 6) == 0) return;
    WifiCfg entry{};
    std::memcpy(entry.mac, a.node, 6);
    entry.mode = a.mode;
    const int before = cfg.count;
    const int rc = cfg.Update_Cfg(entry);
    Require(rc == 0 ? cfg.count == before + 1 : cfg.count == before, "count follows the result");
    if (rc == -2) Require(before == Cfg::kSlots, "full only at 14");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::QuietDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    int saves = 0;
    Cfg cfg([&saves](char*, unsigned len) { ++saves; return static_cast<int>(len); },
            [](char*, unsigned) { return -1; });
    NetworkMap map;
    while (in.remaining_bytes() > 0) {
        const bool notice = in.ConsumeBool();
        const std::vector<uint8_t> datagram =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kDatagramMax));
        if (notice) {
            std::vector<char> buf(datagram.begin(), datagram.end());
            const bool tagged = datagram.size() >= 15 && std::memcmp(datagram.data(), "RepeaterOFFLINE", 15) == 0;
            Require(IsOfflineNotice(buf.data(), buf.size()) == tagged, "notice recognised by its 15 leading bytes");
        } else {
            Announce(cfg, map, datagram);
        }
        CheckList(cfg);
    }
    return 0;
}
