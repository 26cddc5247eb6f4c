// Exported lifecycle, link control and paired-list functions. No exception leaves this unit:
// failures are logged with their text and returned as -1.
#include "airbond/airbond.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/Logger.h"
#include "support/MacText.h"
#include "platform/Quorl_wifi_api.h"
#include "support/TimeFacility.h"
#include "api/airbond_internal.h"

// Keeps the one engine pointer, pL, that the exported calls share. AirbondInit checks the host's
// record and BuildEngine stores the new engine in pL; before that, calls that need it return -1 or
// do nothing. AirbondStart raises the access point, the two loop calls run an engine loop on the
// calling thread, and AirbondCancel asks them to end through the Running and Stopped flags.
// Changes to the paired list are made under Global's mutex.
LinkSys* pL = nullptr;
std::atomic<uint8_t> monitor{0};
std::atomic<uint8_t> g_WifiOneKeyPairing{0};
AirbondMonitorPacketCb CB_PacketProcess = nullptr;

namespace {

using airbond_api::Guarded;
using airbond_api::ReportFailure;

constexpr const char* kBanner = "[libairbond][v]libairbond version 2.1 date 202010291120\n";
constexpr int kCancelWaitSeconds = 10;
constexpr int kMacTableSlots = Cfg::kSlots;

const char* MissingCallback(const AirbondCfg& c) {
    if (!c.SaveCb) return "SaveCb";
    if (!c.LoadCb) return "LoadCb";
    if (!c.SetIpCb) return "SetIpCb";
    if (!c.MonitorPacketCb) return "MonitorPacketCb";
    if (!c.SetApIpCb) return "SetApIpCb";
    if (!c.PairCb) return "PairCb";
    if (!c.WifiStatusCb) return "WifiStatusCb";
    return nullptr;
}

bool RecordUsable(const AirbondCfg* cfg) {
    if (!cfg) {
        ReportFailure("[air_bond]AirbondInit: no configuration record\n");
        return false;
    }
    if (const char* missing = MissingCallback(*cfg)) {
        char text[96];
        snprintf(text, sizeof text, "[air_bond]AirbondInit: callback %s is missing\n", missing);
        ReportFailure(text);
        return false;
    }
    return true;
}

// Global must take the record first, since the logger is then configured from the LogFile and
// LogLevel held there.
int BuildEngine(const AirbondCfg& cfg) {
    Global* g = Global::GetInstance();
    g->CopyConfig(cfg);
    g->ConnectFails = 0;
    AB_LOG(Info, "IsConnectRepeater:%d.", g->IsConnectRepeater);

    auto engine = std::make_unique<LinkSys>(cfg);
    libzet::Logger::GetInstance().Configure(g->LogFile, g->LogLevel);
    AB_LOG(Error, "%s", kBanner);
    // Zero means the station is already attached at this point, so br0 gets its address now.
    // Connected then keeps the second branch of AirbondStart from starting the access point.
    if (Quorl_Check_StaLinkStatus() == 0) {
        AB_LOG(Warning, "SetIP br0");
        engine->SetIpCb("br0");
        engine->Connected = 1;
    }
    // Up to here the unique_ptr owns the engine: an exception destroys it and leaves pL null, so
    // AirbondInit can be tried again.
    pL = engine.release();
    pL->sta.SetMetric(cfg.RelaSlope, cfg.RelaScale, cfg.RelaOffset, cfg.ParentBonus, cfg.LevelPenalty);
    CB_PacketProcess = cfg.MonitorPacketCb;
    // Comes after pL and CB_PacketProcess are set, so a host that calls back into the library from
    // this status finds the engine in place.
    pL->WifiStatusCb(AIRBOND_STATUS_INIT_DONE);
    return 0;
}

bool StartAp() {
    Quorl_ApMode_Start();
    return Quorl_Check_Ap() == 0;
}

// Runs a link loop; a loop ended by an exception counts as stopped.
template <typename Loop>
void RunLoop(Loop loop) {
    if (!pL) return;
    int failed = Guarded([&] { return (pL->*loop)(), 0; });
    if (failed) {
        pL->Running = 0;
        // A loop that died must still count as stopped, or AirbondCancel would sit out its whole
        // wait.
        pL->Stopped = 1;
    }
}

}  // namespace

extern "C" {

int AirbondInit(const AirbondCfg* cfg) {
    fprintf(stderr, "%s", kBanner);
    if (pL) return -1;
    if (!RecordUsable(cfg)) return -1;
    return Guarded([&] { return BuildEngine(*cfg); });
}

// With no paired entry and no Ethernet link, the access point stands alone: p2p0 gets its own
// address, and p2p0 and wlan0 leave the bridge. With one entry or a live link, it starts only
// while no parent is connected. The result is 0 even if the access point stays down; in the first
// case the host then sees AP_CHANGING without AP_UP.
int AirbondStart(void) {
    if (!pL) return -1;
    return Guarded([] {
        Global* g = Global::GetInstance();
        int paired;
        {
            // Held only for the read: the mutex is not recursive, and a host callback below may
            // call a list function that takes it.
            std::lock_guard<std::mutex> lock(g->Mutex);
            paired = pL->cfg.count;
        }
        bool ethUp = Quorl_Detect_Ethtool("eth0") == 0;
        if (paired == 0 && !ethUp) {
            pL->WifiStatusCb(AIRBOND_STATUS_AP_CHANGING);
            if (StartAp()) {
                pL->WifiStatusCb(AIRBOND_STATUS_AP_UP);
                pL->SetApIpCb("p2p0");
                Quorl_Bridge_Del("p2p0");
                Quorl_Bridge_Del("wlan0");
            }
            g->CanChangeAp = 0;
        } else {
            if (!pL->Connected && StartAp()) Quorl_Bridge_Del("p2p0");
            g->CanChangeAp = 1;
        }
        return 0;
    });
}

void AirbondNVRLoop(void) { RunLoop(&LinkSys::NVRloop); }

void AirbondIPCLoop(void) { RunLoop(&LinkSys::loop); }

// Clears Running, then waits for Stopped: one second first and up to ten more, so about 11 seconds
// at most. It returns either way, without telling which happened.
void AirbondCancel(void) {
    if (!pL) return;
    pL->Running = 0;
    libzet::SleepSeconds(1);
    for (int waited = 0; !pL->Stopped && waited < kCancelWaitSeconds; ++waited) {
        libzet::SleepSeconds(1);
        printf("delay,%d,%d\n", pL->Stopped.load(), pL->Running.load());
    }
}

// Reports the link status bits (0x0001 Ethernet up, 0x0010 attached as a station): the only
// status word the engine keeps up to date.
int GetLinkStatus(void) { return static_cast<int>(Global::GetInstance()->LinkStatus.load()); }

int AirbondSetSearchPeriod(int passes) {
    if (passes < 1) return -1;
    Global::GetInstance()->ScanPeriod = passes;
    return 0;
}

int AirbondDestroy(void) {
    return Guarded([] {
        Quorl_ApMode_Stop();
        Quorl_StaMode_Stop();
        Quorl_Bridge_Del("p2p0");
        Quorl_Bridge_Del("eth0");
        Quorl_Bridge_Del("wlan0");
        // The interfaces have been taken out of br0 first, and the bridge must be down before
        // brctl will delete it.
        system_cmd("ifconfig br0 down");
        system_cmd("brctl delbr br0");
        Quorl_Wifi_uInit();
        return 0;
    });
}

int WifiGetMacArray(unsigned char* table) {
    if (!pL || !table) return -1;
    return Guarded([&] { return pL->cfg.GetMacAry(reinterpret_cast<unsigned char**>(table)); });
}

int WifiDelMac2MacArray(unsigned char* mac) {
    if (!pL || !mac) return -1;
    return Guarded([&] {
        std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
        return pL->cfg.DelMac2MacArray(mac);
    });
}

int WifiDelMacArray(int type) {
    if (!pL) return -1;
    return Guarded([&] {
        std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
        libzet::SleepSeconds(1);
        if (type == 0)
            pL->cfg.CleanMacAry();
        else
            pL->cfg.CleanRouteMacAry(type);
        return 0;
    });
}

// Returns the result of the last addition, or -1 when no position held an address.
int UpdateCustomMacDb(const unsigned char* macs) {
    if (!pL || !macs) return -1;
    return Guarded([&] {
        AB_LOG(Info, "UpdateCustomMacDb = ");
        int result = -1;
        // No count is passed, so the caller must supply all kMacTableSlots entries of 6 bytes,
        // zeroed where unused.
        for (int i = 0; i < kMacTableSlots; ++i) {
            const unsigned char* mac = macs + i * 6;
            AB_LOG(Info, "%X:%X:%X:%X:%X:%X\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
            // The first three bytes alone decide whether a slot is empty: 00:00:00:00:00:01 is
            // skipped just like an all-zero entry.
            if (!(mac[0] || mac[1] || mac[2])) {
                AB_LOG(Info, "mac 0");
                continue;
            }
            WifiCfg entry{};
            std::memcpy(entry.mac, mac, sizeof entry.mac);
            std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
            result = pL->cfg.Update_Cfg(entry);
        }
        return result;
    });
}

void WifiGetStaLinkInfo(StaLinkInfo* out) {
    if (!pL || !out) return;
    Guarded([&] {
        std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
        const WifiStaControl& sta = pL->sta;
        StaLinkInfo info{};
        WifiCfg entry{};
        // A parent missing from the list leaves entry zeroed: the host then gets the name and
        // address with mode 0 and no pass phrase.
        for (int i = 0; i < pL->cfg.count; ++i)
            if (std::memcmp(pL->cfg.MacAry[i].mac, sta.ParentMac, 6) == 0) entry = pL->cfg.MacAry[i];
        AB_LOG(Info, "mac1:%s\n", libzet::MacText(sta.ParentMac).c_str());
        std::memcpy(info.ssid, sta.ParentSsid, sizeof info.ssid);
        std::memcpy(info.mac, sta.ParentMac, sizeof info.mac);
        AB_LOG(Info, "mac2:%s mode:%d\n", libzet::MacText(entry.mac).c_str(), entry.mode);
        info.mode = entry.mode;
        if (entry.mode == 2) std::memcpy(info.passwd, entry.passwd, sizeof info.passwd);
        *out = info;
        return 0;
    });
}

}  // extern "C"
