// What a flood of spoofed node announcements costs a recorder: 200,000 announcements, each from
// a MAC of its own, sent to the announcement listener of an engine on the platform double inside
// a private network namespace (needs root). Reported: the network map's size, the log bytes
// written at the information level and the growth of resident memory. The sender waits for the
// listener after every small batch, so no datagram is lost to a full socket buffer, and stops at
// a deadline.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "support/Logger.h"
#include "support/MacText.h"
#include "PrivateNetwork.h"
#include "QuorlFake.h"
#include "TempDir.h"
#include "TestRecords.h"
#include "support/WireFormats.h"
#include "Wlan0Sysfs.h"

namespace {

constexpr int kAnnouncements = 200000;
constexpr int kBatch = 100;
constexpr auto kDeadline = std::chrono::minutes(5);
constexpr int kInfoLevel = 2;

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long FileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

using libzet::MacText;

class Sender {
public:
    Sender() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    ~Sender() { close(fd_); }
    void Announce(const uint8_t node[6], const uint8_t parent[6]) {
        wire::Announcement a;
        std::memcpy(a.node, node, sizeof a.node);
        std::memcpy(a.parent, parent, sizeof a.parent);
        const auto packet = wire::EncodeAnnouncement(a);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(wire::kAnnouncePort);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int fd_;
};

// The recorder's own announcement with a marker parent: once the map holds it, everything sent
// before it has been handled.
bool WaitForListener(LinkSys& engine, Sender& sender, uint32_t marker) {
    const uint8_t own[6] = {0xA4, 0x5E, 0x60, 0x11, 0x22, 0x33};
    const uint8_t parent[6] = {0xFE, 0xED, static_cast<uint8_t>(marker >> 24), static_cast<uint8_t>(marker >> 16),
                               static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker)};
    sender.Announce(own, parent);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        {
            std::lock_guard<std::mutex> lock(engine.NetStructLock);
            if (engine.NetStruct.ParentOf(MacText(own)) == MacText(parent)) return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

void BM_SpoofedAnnouncementFlood(benchmark::State& state) {
    for (auto _ : state) {
        testsupport::PrivateNetwork net;
        if (!net.Ready() || !testsupport::Wlan0Sysfs::Ready()) {
            state.SkipWithError("needs root for private network and mount namespaces");
            return;
        }
        testsupport::Wlan0Sysfs::SetPresent(true);
        fake::Reset();
        testsupport::TempDir dir;
        const std::string logFile = dir.Path("airbond.log");
        libzet::Logger::GetInstance().Configure(logFile, kInfoLevel);

        AirbondCfg cfg = testsupport::InstallationRecord(testsupport::TestInstallation(0x40, "flood-pass-1"));
        std::strcpy(cfg.ApCfg.ssid, "NVR_FLOOD");
        cfg.ApCfg.channel = 6;
        Global::GetInstance()->CopyConfig(cfg);
        auto* engine = new LinkSys(cfg);  // its listener lives for the rest of the process
        engine->CreateBroadcast();
        while (engine->ReportSock <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

        Sender sender;
        WaitForListener(*engine, sender, 0);
        const long rssBefore = ResidentKiB();
        const long logBefore = FileBytes(logFile);
        const auto start = std::chrono::steady_clock::now();
        int sent = 0;
        bool kept = true;
        while (sent < kAnnouncements && kept && std::chrono::steady_clock::now() - start < kDeadline) {
            for (int k = 0; k < kBatch && sent < kAnnouncements; ++k, ++sent) {
                const uint8_t node[6] = {0x02, 0x5F, 0x00, static_cast<uint8_t>(sent >> 16),
                                         static_cast<uint8_t>(sent >> 8), static_cast<uint8_t>(sent)};
                sender.Announce(node, node);
            }
            kept = WaitForListener(*engine, sender, static_cast<uint32_t>(sent));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t mapSize;
        {
            std::lock_guard<std::mutex> lock(engine->NetStructLock);
            mapSize = engine->NetStruct.size();
        }
        state.SetIterationTime(seconds);
        state.counters["announcements"] = sent;
        state.counters["map_entries"] = static_cast<double>(mapSize);
        state.counters["log_bytes"] = static_cast<double>(FileBytes(logFile) - logBefore);
        state.counters["rss_growth_KiB"] = static_cast<double>(ResidentKiB() - rssBefore);
        if (!kept) state.SkipWithError("the listener stopped answering");
    }
}
BENCHMARK(BM_SpoofedAnnouncementFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
