/*
 * Supplies plain functions as configuration callbacks that meet in one shared host object, reached
 * through Host(). What a save stores, a later load hands back. Counters are atomic, while the
 * stored file and the lists are changed under the host's mutex, because callbacks can arrive on
 * several threads.
 */
#include "RecordingHost.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

int SaveCb(char* data, unsigned len) {
    RecordingHost& h = Host();
    h.saves++;
    // Read once, so the value tested is also the value returned; a forced result leaves the stored
    // file as it was, though the save is counted.
    const int result = h.saveResult;
    if (result != RecordingHost::kBytesAsked) return result;
    std::lock_guard<std::mutex> g(h.m);
    h.file.assign(data, data + len);
    return static_cast<int>(len);
}

int LoadCb(char* buf, unsigned len) {
    RecordingHost& h = Host();
    h.loads++;
    std::lock_guard<std::mutex> g(h.m);
    if (h.file.empty()) return -1;
    // The smaller size wins: a 100-byte file gives 40 bytes to a 40-byte buffer and 100 to a
    // 200-byte one.
    size_t n = std::min<size_t>(len, h.file.size());
    std::memcpy(buf, h.file.data(), n);
    return static_cast<int>(n);
}

void Remember(std::vector<std::string>& list, const char* ifname) {
    std::lock_guard<std::mutex> g(Host().m);
    list.push_back(ifname);
}

void SetIpCb(const char* ifname) { Remember(Host().setIp, ifname); }
void SetApIpCb(const char* ifname) { Remember(Host().setApIp, ifname); }
int MonitorCb(char*, int) { return 0; }
void PairCb() { Host().pairs++; }

void StatusCb(int status) {
    std::lock_guard<std::mutex> g(Host().m);
    Host().statuses.push_back(status);
}

}  // namespace

void RecordingHost::Reset() {
    std::lock_guard<std::mutex> g(m);
    file.clear();
    saveResult = kBytesAsked;
    saves = 0;
    loads = 0;
    pairs = 0;
    statuses.clear();
    setIp.clear();
    setApIp.clear();
}

// Never destroyed: listener threads may still save through it while the process exits.
RecordingHost& Host() {
    static RecordingHost* host = new RecordingHost;
    return *host;
}

void UseRecordingHost(AirbondCfg& cfg) {
    cfg.SaveCb = SaveCb;
    cfg.LoadCb = LoadCb;
    cfg.SetIpCb = SetIpCb;
    cfg.MonitorPacketCb = MonitorCb;
    cfg.SetApIpCb = SetApIpCb;
    cfg.PairCb = PairCb;
    cfg.WifiStatusCb = StatusCb;
}

}  // namespace testsupport
