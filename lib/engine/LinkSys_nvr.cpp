// Recorder loop: the root keeps its access point up, advertises level 1 and announces itself.
#include <cstring>

#include "Global.h"
#include "LinkSys.h"
#include "Logger.h"
#include "TimeFacility.h"

namespace {

constexpr int kAnnounceAndCheckPasses = 10;
constexpr int kBeaconRefreshPasses = 15;
// The recorder sends the tag, its MAC and the first two bytes of its parent field.
constexpr int kRecorderAnnouncementLen = 13;

}  // namespace

int LinkSys::NVRloop() {
    if (Running) return 0;
    Global* g = Global::GetInstance();
    if (Quorl_Check_Ap() == 0) Quorl_ApMode_Stop();
    int hidden = 0;
    ApInfo& cur = g->CurAp;
    Quorl_Get_ApSsid(cur.ssid, cur.passwd, &cur.channel, &cur.ht40, &cur.open, &hidden);
    Quorl_Set_ApSsid(cur.ssid, cur.passwd, cur.channel, 0, cur.ht40, cur.open, 0);
    libzet::SleepSeconds(1);
    Quorl_ApMode_Start();
    Running = 1;
    g->IsNvr = 1;
    if (!g->NoMacDb) CreateBroadcast();

    for (int pass = -1; Running;) {
        ++pass;
        AB_LOG(Info, "loop");
        if (pass % kAnnounceAndCheckPasses == 0) {
            if (!g->NoMacDb && ReportSock > 0) AnnounceRecorder();
            KeepApUpIfLockFree();
        }
        if (pass % kBeaconRefreshPasses == 0) AdvertiseRoot();
        libzet::SleepSeconds(1);
    }
    Quorl_ApMode_Stop();
    return 0;
}

void LinkSys::AnnounceRecorder() {
    uint8_t packet[kRecorderAnnouncementLen] = {'q', 'u', 'o', 'r', 'l'};
    ap.GetMacAddr(packet + 5);
    std::memcpy(packet + 11, sta.ParentMac, 2);
    sendpacket(packet, sizeof packet);
}

// Never waits behind a beacon rewrite or a reconfiguration: a busy lock skips this check.
void LinkSys::KeepApUpIfLockFree() {
    std::unique_lock<std::mutex> lock(Global::GetInstance()->Mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (Quorl_Check_Ap() != 0) {
        Quorl_ApMode_Stop();
        Quorl_ApMode_Start();
    }
}

void LinkSys::AdvertiseRoot() {
    std::lock_guard<std::mutex> lock(Global::GetInstance()->Mutex);
    ap.info.level = 1;
    ap.info.apstatus = Quorl_Get_ApStatus();
    ap.info.rela = 1.0;
    ap.SetPriData(ap.info.level, ap.info.apstatus, ap.info.rela);
}
