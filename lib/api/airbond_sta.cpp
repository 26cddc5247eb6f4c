// Station reconfiguration: joins a Wi-Fi router and records it in the paired list.
#include <cstring>
#include <mutex>

#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/Logger.h"
#include "support/MacText.h"
#include "support/PrintableText.h"
#include "platform/Quorl_wifi_api.h"
#include "support/TimeFacility.h"
#include "airbond/airbond.h"
#include "api/airbond_internal.h"

namespace {

// Moves the station link to a given router and stores that router in the paired list.
// UpdateStaConfig runs JoinRouter, which looks the router up, restarts station mode with the new
// credentials, saves the entry and, once the link is up, makes the router this node's parent.
// ConfigLock is held throughout, sleeps included, so an access point change through UpdateApConfig
// waits; Global's Mutex is taken inside it, and only briefly.
constexpr int kRouterMode = 2;
constexpr int kRouterType = 3;  // CleanRouteMacAry code for router entries

// The record's texts, terminated even when the caller filled a field completely.
struct RouterText {
    char ssid[sizeof(RouterCfg::ssid) + 1];
    char passwd[sizeof(RouterCfg::passwd) + 1];
};

// The zero fill supplies the terminator: a source using all M bytes is copied whole and dst[M]
// stays 0, which N > M guarantees.
template <size_t N, size_t M>
void CopyBounded(char (&dst)[N], const char (&src)[M]) {
    static_assert(N > M, "room for the terminator");
    std::memset(dst, 0, N);
    std::memcpy(dst, src, strnlen(src, M));
}

RouterText TextsOf(const RouterCfg& sta) {
    RouterText text;
    CopyBounded(text.ssid, sta.ssid);
    CopyBounded(text.passwd, sta.passwd);
    return text;
}

// A text that fills its field is stored without a terminator, so readers must bound their reads.
// The MAC comes from the router lookup, not from the caller's record.
WifiCfg RouterEntry(const RouterText& text, const char* bssidText, int channel) {
    WifiCfg entry{};
    std::memcpy(entry.ssid, text.ssid, strnlen(text.ssid, sizeof entry.ssid));
    std::memcpy(entry.passwd, text.passwd, strnlen(text.passwd, sizeof entry.passwd));
    WifiApControl::getMac(bssidText, entry.mac);
    entry.channel = channel;
    entry.mode = kRouterMode;
    return entry;
}

// Replaces any router in the paired list by `entry`, after the cameras. Throws on a failed save.
void RecordRouter(Cfg& cfg, const WifiCfg& entry) {
    std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
    // The purge has to come first, or it would remove the router just added.
    cfg.CleanRouteMacAry(kRouterType);  // purge, compact, ip 0, save
    cfg.Update_Cfg(entry);
}

bool StaIsLinked() { return Quorl_Check_StaLinkStatus() == 0; }

bool WaitForRouterLink() {
    if (StaIsLinked()) return true;
    libzet::SleepSeconds(1);
    return StaIsLinked();
}

// The camera loop compares scan results with ParentMac and announces it, so MAC and name change
// together under the Mutex.
void AdoptRouterAsParent(WifiStaControl& sta, const WifiCfg& entry) {
    std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
    std::memcpy(sta.ParentMac, entry.mac, sizeof sta.ParentMac);
    std::memcpy(sta.ParentSsid, entry.ssid, sizeof sta.ParentSsid);
}

int JoinRouter(LinkSys& link, const RouterCfg* sta) {
    std::lock_guard<std::mutex> configLock(link.ConfigLock);
    if (!sta) return -1;
    if (sta->ssid[0] == 0 && sta->bssid[0] == 0) {
        AB_LOG(Error, "stacfg ssid bssid is NULL.");
        return -1;
    }
    RouterText text = TextsOf(*sta);
    if (Quorl_Check_Ap() == 0) Quorl_ApMode_Stop();

    // Room for 17 characters of colon-separated MAC text and the terminator.
    char bssidText[18] = {};
    int channel = 0;
    int signal = 0;
    // Looked up before the station is disconnected, so an unknown router does not cost the node
    // its present station link.
    if (Quorl_GetRouter_Info(text.ssid, bssidText, &channel, &signal) != 0) {
        AB_LOG(Error, "stacfg ssid bssid not find.");
        return -1;
    }
    if (StaIsLinked()) link.sta.DisConnect();
    Quorl_Bridge_Add("wlan0");
    Quorl_StaMode_Stop();
    libzet::SleepSeconds(2);
    link.WifiStatusCb(AIRBOND_STATUS_CONNECTING);

    // Station mode was stopped above and starts again only after this call has been given the new
    // name and pass phrase.
    Quorl_StaMode_Connect(text.ssid, sta->bssid, 0, text.passwd);
    libzet::SleepSeconds(1);
    Quorl_StaMode_Start();
    AB_LOG(Info, "Ssid:%s,mac_str:%s,channel:%d,rssi:%d", libzet::PrintableText(text.ssid, sizeof text.ssid).c_str(),
           libzet::PrintableText(bssidText, sizeof bssidText).c_str(), channel, signal);

    WifiCfg entry = RouterEntry(text, bssidText, channel);
    RecordRouter(link.cfg, entry);
    // The camera loop restores the configured access point when this count reaches
    // DisconnectTimes; zero gives the new link the full count.
    link.DisconnectCount = 0;

    // The router is already recorded, so a link that is not up yet still returns 0, without a new
    // parent or the connected status. Callers cannot read the link state from the result.
    if (!WaitForRouterLink()) {
        libzet::SleepSeconds(1);
        return 0;
    }
    AdoptRouterAsParent(link.sta, entry);
    AB_LOG(Info, "mac:%s\n", libzet::MacText(entry.mac).c_str());
    libzet::SleepSeconds(1);
    link.WifiStatusCb(AIRBOND_STATUS_CONNECTED);
    link.SetIpCb("br0");
    return 0;
}

}  // namespace

extern "C" int UpdateStaConfig(const RouterCfg* sta) {
    // A failed save unwinds out of both locks and is logged with its text by the guard.
    return airbond_api::Guarded([&] { return pL ? JoinRouter(*pL, sta) : -1; });
}
