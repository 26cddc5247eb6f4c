// Node announcements (UDP 10101) and repeater-offline notices (UDP 10102) are broadcasts anyone
// on the network can send. A run of datagrams from chosen senders, at chosen times, goes through
// the listeners' own per-datagram steps of an engine on the platform double (the listener
// threads run the same functions after each receive). The paired list stays within its 14 slots,
// holds each MAC once, never this node's, and admits nodes only as cameras or wired repeaters,
// never as routers, reporting each new one once; the network map stays within its bound and
// holds the node heard last; the access point is restored on notices at most once a minute; and
// no log line carries a raw control byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Cfg.h"
#include "FuzzSupport.h"
#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/MacText.h"
#include "engine/NetworkMap.h"
#include "QuorlFake.h"
#include "TestRecords.h"
#include "support/TimeFacility.h"
#include "support/WireFormats.h"
#include "Wlan0Sysfs.h"

using fuzzsupport::Require;

namespace {

constexpr uint64_t kRestoreGapMs = 60000;
constexpr uint32_t kMaxPauseMs = 120000;
const uint8_t kOwnMac[6] = {0xA4, 0x5E, 0x60, 0x00, 0x00, 0x01};
const char kOwnMacText[] = "A4:5E:60:00:00:01";

int g_pairs = 0;
std::vector<uint64_t> g_restoresMs;  // when each access point restore began, in virtual time

AirbondCfg Record() {
    AirbondCfg cfg = testsupport::InstallationRecord(testsupport::TestInstallation(0x40, "own-ap-pass"));
    cfg.PairCb = [] { ++g_pairs; };
    cfg.WifiStatusCb = [](int status) {
        if (status == AIRBOND_STATUS_AP_CHANGING) g_restoresMs.push_back(libzet::MonotonicMs());
    };
    std::strcpy(cfg.ApCfg.ssid, "CAM_OWN");
    cfg.ApCfg.channel = 6;
    return cfg;
}

using libzet::MacText;

void CheckList(const Cfg& cfg) {
    Require(cfg.count >= 0 && cfg.count <= Cfg::kSlots, "count within the slots");
    Require(g_pairs == cfg.count, "each admitted node reported once");
    for (int i = 0; i < Cfg::kSlots; ++i) {
        const WifiCfg& e = cfg.MacAry[i];
        if (i >= cfg.count) {
            static const WifiCfg zero{};
            Require(std::memcmp(&e, &zero, sizeof e) == 0, "free slots are zero");
            continue;
        }
        Require(Cfg::InUse(e), "entries in use stand at the front");
        Require(e.mode == 0 || e.mode == 1, "admitted as camera or wired repeater");
        Require(std::memcmp(e.mac, kOwnMac, 6) != 0, "never this node itself");
        for (int j = 0; j < i; ++j) Require(std::memcmp(cfg.MacAry[j].mac, e.mac, 6) != 0, "each MAC once");
    }
}

void Announce(LinkSys& engine, const std::vector<char>& buf, size_t received, const std::string& sender,
              const uint8_t* ownMac) {
    engine.OnAnnouncementDatagram(buf.data(), received, sender, ownMac);
    const auto a = wire::DecodeAnnouncement(reinterpret_cast<const uint8_t*>(buf.data()), received);
    Require(a.has_value() == (received >= 5 && std::memcmp(buf.data(), "quorl", 5) == 0), "tagged datagrams are read");
    Require(engine.NetStruct.size() <= NetworkMap::kMaxNodes, "map within its bound");
    if (a) Require(engine.NetStruct.ParentOf(MacText(a->node)) == MacText(a->parent), "the node heard last is held");
}

void Notice(LinkSys& engine, const std::vector<char>& buf, ssize_t received, const std::string& sender) {
    const bool tagged = received >= 15 && std::memcmp(buf.data(), "RepeaterOFFLINE", 15) == 0;
    Require(wire::IsOfflineNotice(buf.data(), received < 0 ? 0 : static_cast<size_t>(received)) == tagged,
            "notice recognised by its 15 leading bytes");
    engine.OnOfflineDatagram(buf.data(), received, sender);
    for (size_t i = 1; i < g_restoresMs.size(); ++i)
        Require(g_restoresMs[i] - g_restoresMs[i - 1] >= kRestoreGapMs, "at most one restore a minute");
}

// Log lines end in a line feed; everything else in them is printable.
void CheckLog(const std::string& log) {
    for (unsigned char c : log) Require(c == '\n' || (c >= 0x20 && c < 0x7F), "no raw control byte in the log");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Require(testsupport::Wlan0Sysfs::Ready(), "a sysfs of its own for wlan0 (run as root)");
    testsupport::Wlan0Sysfs::SetPresent(true);
    fuzzsupport::UseInstantClock();
    fuzzsupport::CapturedDebugLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    fake::Reset();
    testsupport::Host().Reset();  // a device without a stored paired list
    fake::S().radio.macText["wlan0"] = kOwnMacText;
    g_pairs = 0;
    g_restoresMs.clear();
    const AirbondCfg record = Record();
    Global::GetInstance()->CopyConfig(record);
    auto engine = std::make_unique<LinkSys>(record);
    uint8_t ownMac[6] = {};
    engine->ap.GetMacAddr(ownMac);
    fuzzsupport::TakeLibraryLog();

    while (in.remaining_bytes() > 0) {
        const bool notice = in.ConsumeBool();
        const std::vector<uint8_t> datagram =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kDiscoveryDatagramMax));
        libzet::SleepMs(in.ConsumeIntegralInRange<uint32_t>(0, kMaxPauseMs));
        in_addr from;
        from.s_addr = htonl(in.ConsumeIntegral<uint32_t>());
        const std::string sender = inet_ntoa(from);
        // As received: a cleared buffer one byte longer than any datagram.
        std::vector<char> buf(kDiscoveryDatagramMax + 1, 0);
        std::copy(datagram.begin(), datagram.end(), buf.begin());
        if (notice) {
            // On channel 38 the access point runs on the link of a wired root: a notice restores it.
            if (in.ConsumeBool()) fake::S().radio.ap.channel = 38;
            const bool failedReceive = in.ConsumeBool();
            Notice(*engine, failedReceive ? std::vector<char>(buf.size(), 0) : buf,
                   failedReceive ? -1 : static_cast<ssize_t>(datagram.size()), sender);
        } else {
            Announce(*engine, buf, datagram.size(), sender, ownMac);
        }
        CheckList(engine->cfg);
        CheckLog(fuzzsupport::TakeLibraryLog());
    }
    return 0;
}
