/*
 * Gives the API tests one shared engine and a log of what it calls back. Engine() builds it once
 * from a fixed configuration whose callbacks append to a single HostRecord, and each access to
 * that record takes the same mutex. Between tests ResetEngine() restores selected state in place
 * instead of building again.
 */
#include "ApiHost.h"

#include <cstring>
#include <future>
#include <optional>

#include "Global.h"
#include "QuorlFake.h"
#include "VirtualClock.h"
#include "Wlan0Sysfs.h"

namespace testsupport {
namespace {

std::mutex& RecordLock() {
    static std::mutex m;
    return m;
}

// Call with RecordLock() held, as Edit and Host::Snapshot do.
HostRecord& Record() {
    static HostRecord r;
    return r;
}

// Runs fn on the record under the lock. The mutex is not recursive, so fn must not call Edit or a
// Host method.
template <typename Fn>
void Edit(Fn fn) {
    std::lock_guard<std::mutex> g(RecordLock());
    fn(Record());
}

int SaveCb(char* data, unsigned int len) {
    int result = 0;
    Edit([&](HostRecord& r) {
        r.saves.emplace_back(data, data + len);
        result = r.saveResult;
    });
    return result;
}

int LoadCb(char*, unsigned int) { return -1; }
void SetIpCb(const char* ifname) { Edit([&](HostRecord& r) { r.setIp.emplace_back(ifname); }); }
void SetApIpCb(const char* ifname) { Edit([&](HostRecord& r) { r.setApIp.emplace_back(ifname); }); }
void PairCb() {}
void StatusCb(int status) { Edit([&](HostRecord& r) { r.statuses.push_back(status); }); }
int PacketCb(char* buf, int len) {
    Edit([&](HostRecord& r) { r.frames.emplace_back(buf, buf + len); });
    return 0;
}

const uint8_t kTestKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

AirbondCfg TestRecord() {
    AirbondCfg cfg;
    std::memset(static_cast<void*>(&cfg), 0, sizeof cfg);
    cfg.SaveCb = SaveCb;
    cfg.LoadCb = LoadCb;
    cfg.SetIpCb = SetIpCb;
    cfg.MonitorPacketCb = PacketCb;
    cfg.SetApIpCb = SetApIpCb;
    cfg.PairCb = PairCb;
    cfg.WifiStatusCb = StatusCb;
    std::strcpy(cfg.MacIfName, "p2p0");
    cfg.MaxLevel = 4;
    cfg.EncryptData = 1;
    std::memcpy(cfg.AesKey, kTestKey, sizeof cfg.AesKey);
    std::strcpy(cfg.KoPath, "/ko");
    std::strcpy(cfg.ConfPath, "/conf");
    std::strcpy(cfg.ApCfg.ssid, "NVR_TEST");
    std::strcpy(cfg.ApCfg.passwd, "12345678");
    cfg.ApCfg.channel = 6;
    return cfg;
}

LinkSys& Build() {
    fake::Reset();
    Wlan0Sysfs::SetPresent(true);
    ScopedVirtualClock clock;
    AirbondCfg cfg = TestRecord();
    AirbondInit(&cfg);
    return *pL;
}

}  // namespace

// The copy is complete before the guard unlocks, so the caller can read it while callbacks go on
// appending.
HostRecord Host::Snapshot() {
    std::lock_guard<std::mutex> g(RecordLock());
    return Record();
}

void Host::SetSaveResult(int result) {
    Edit([&](HostRecord& r) { r.saveResult = result; });
}

// The static initializer runs Build once, even if several threads arrive together.
LinkSys& Engine() {
    static LinkSys& engine = Build();
    return engine;
}

// Engine fields not named here keep their values from one test to the next.
void ResetEngine() {
    LinkSys& link = Engine();
    fake::Reset();
    Wlan0Sysfs::SetPresent(true);
    // Must follow Engine(): a first call builds the engine, and anything its callbacks recorded
    // then is dropped here. This also puts saveResult back to 1128.
    Edit([](HostRecord& r) { r = HostRecord{}; });
    std::memset(link.cfg.MacAry, 0, sizeof link.cfg.MacAry);
    link.cfg.count = 0;
    link.cfg.ip = 0;
    std::memset(link.sta.ParentMac, 0, sizeof link.sta.ParentMac);
    std::memset(link.sta.ParentSsid, 0, sizeof link.sta.ParentSsid);
    link.ap.info.level = 127;
    link.DisconnectCount = 0;
    link.NetPairing = 1;
    g_WifiOneKeyPairing = 0;
    monitor = 0;
    Global* g = Global::GetInstance();
    g->IsRepeater = 0;
    g->CanChangeAp = 0;
    g->LinkStatus = 0;
}

// Tries the lock on a new thread because try_lock is undefined on a std::mutex the calling thread
// already owns. The caller may therefore hold m itself, and gets true.
bool HeldElsewhere(std::mutex& m) {
    return std::async(std::launch::async, [&m] {
               if (!m.try_lock()) return true;
               m.unlock();
               return false;
           }).get();
}

}  // namespace testsupport
