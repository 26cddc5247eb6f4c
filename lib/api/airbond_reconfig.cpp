// Run-time reconfiguration of the node's own access point, and the best-channel query.
#include <exception>
#include <mutex>

#include "engine/ApSettings.h"
#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/Logger.h"
#include "support/SecretWipe.h"
#include "support/TimeFacility.h"

namespace {

constexpr int kStationDropRounds = 5;
constexpr int kRegionFixedChannel = 3;
constexpr int kFixedChannel = 38;

void DropStationIfConnected(LinkSys& engine) {
    for (int round = 0; round < kStationDropRounds; ++round) {
        if (Quorl_Check_StaLinkStatus() == 0) {
            engine.sta.DisConnect();
            libzet::SleepSeconds(2);
        }
        libzet::SleepSeconds(1);
    }
}

// The configured settings become what hostapd.conf now holds.
void ReadBackConfiguredAp() {
    Global& g = *Global::GetInstance();
    ApInfo conf = g.GetApCfg();
    libzet::WipeOnExit wipe(conf);
    engine::ReadRunningAp(conf);
    g.SetApCfg(conf);
}

// Called with ConfigLock held.
int RewriteAndRestartAp(LinkSys& engine, const ApInfo& ap) {
    DropStationIfConnected(engine);
    if (Quorl_Check_Ap() == 0) Quorl_ApMode_Stop();
    engine.WifiStatusCb(AIRBOND_STATUS_AP_CHANGING);
    if (Quorl_Check_NetInterface("p2p0") == 0) AB_LOG(Error, "AP Interface not down.");
    // A refused value leaves hostapd.conf as it was: the access point comes back with the old
    // settings, but the caller must not take the change for done.
    const bool written = engine::WriteAp(ap) == 0;
    ReadBackConfiguredAp();
    libzet::SleepMs(500);
    Quorl_ApMode_Start();
    libzet::SleepSeconds(1);
    if (Quorl_Check_Ap() != 0) return -1;
    engine.WifiStatusCb(AIRBOND_STATUS_AP_UP);
    Quorl_Bridge_Del("p2p0");
    // The recorder's access point is wlan0, bridged by hostapd into br0, the network its cameras
    // reach it on: taking it out would cut them off until the next access point restart.
    if (!Global::GetInstance()->IsNvr) Quorl_Bridge_Del("wlan0");
    if (!written) {
        AB_LOG(Error, "AP settings refused.");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int UpdateApConfig(const ApInfo* ap) {
    if (!pL || !ap) return -1;
    try {
        std::lock_guard<std::mutex> lock(pL->ConfigLock);
        // hostapd runs on none other, and the radio bring-up of the next start would refuse it.
        if (!engine::ValidApChannel(ap->channel)) {
            AB_LOG(Error, "AP channel %d refused.", ap->channel);
            return -1;
        }
        return RewriteAndRestartAp(*pL, *ap);
    } catch (const std::exception& e) {
        AB_LOG(Error, "%s", e.what());
        return -1;
    }
}

int WifiGetBestChannel(int region) {
    if (Quorl_Check_Ap() == 0) Quorl_ApMode_Stop();
    if (region >= 0 && region <= 2) return Quorl_Get_BestChannel(region, 0);
    return region == kRegionFixedChannel ? kFixedChannel : 0;
}

}  // extern "C"
