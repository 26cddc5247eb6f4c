/*
 * Gives engine tests a private network, a simulated wlan0 and a freshly reset platform double,
 * then runs a real LinkSys on them. SetUp prepares these before MakeEngine builds the engine, and
 * tests talk to its listeners through broadcast sockets that TearDown closes. The engine itself is
 * left alive, because its listener threads go on using it.
 */
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "discovery_host.h"

#include <chrono>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/Global.h"
#include "QuorlFake.h"
#include "TestRecords.h"
#include "WaitUntil.h"
#include "Wlan0Sysfs.h"

namespace discovery {

const uint8_t kOwnMac[6] = {0xA4, 0x5E, 0x60, 0x11, 0x22, 0x33};

void EngineTest::SetUp() {
    ASSERT_TRUE(testsupport::Wlan0Sysfs::Ready()) << "needs root for a private mount namespace";
    testsupport::Wlan0Sysfs::SetPresent(true);
    net = std::make_unique<testsupport::PrivateNetwork>();
    ASSERT_TRUE(net->Ready()) << "needs root for a private network namespace";
    fake::Reset();
    H().Reset();
}

void EngineTest::TearDown() {
    // A leaked listener must block in its socket, never spin on a paused flag.
    if (engine) engine->NetPairing = 1;
    Global::GetInstance()->IsRepeater = 0;
    for (int s : sockets) close(s);
    sockets.clear();
    // The loop above has closed this descriptor as well; -1 makes the next Broadcast open a new
    // one.
    sender = -1;
    net.reset();
}

LinkSys& EngineTest::MakeEngine(const std::function<void(AirbondCfg&)>& tweak) {
    AirbondCfg cfg = testsupport::InstallationRecord(testsupport::TestInstallation(0x40, "conf-pass-1"));
    std::strcpy(cfg.ApCfg.ssid, "NVR_CONF");
    cfg.ApCfg.channel = 6;
    // Runs after the defaults and before the record is used, so Global and the engine both see the
    // changed settings.
    if (tweak) tweak(cfg);
    Global::GetInstance()->CopyConfig(cfg);
    engine = new LinkSys(cfg);  // lives for the rest of the process, like its listener threads
    return *engine;
}

int EngineTest::BroadcastSocket(uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Has to precede bind, so that the port can be shared with another socket that also sets it.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sockets.push_back(s);
    return s;
}

void EngineTest::Broadcast(uint16_t port, const std::vector<uint8_t>& payload) {
    if (sender < 0) {
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        // Without this option the system refuses to send to the broadcast address.
        setsockopt(sender, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockets.push_back(sender);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(payload.size()));
}

bool EngineTest::Eventually(const std::function<bool()>& done) {
    return testsupport::WaitUntil(done, testsupport::kSettleDeadline, std::chrono::milliseconds(5));
}

// Counts the sleeps of all other threads together from this call on, so two sleeps of one thread
// satisfy n = 2. Any sleep hook the test had set is gone afterwards.
bool EngineTest::OthersSlept(int n) {
    // Shared: a listener may still be inside the hook when the test removes it.
    auto slept = std::make_shared<std::atomic<int>>(0);
    const std::thread::id testThread = std::this_thread::get_id();
    clock->SetSleepHook([slept, testThread](uint64_t) {
        if (std::this_thread::get_id() != testThread) ++*slept;
    });
    const bool done = Eventually([&] { return *slept >= n; });
    clock->SetSleepHook(nullptr);
    return done;
}

// The fields take 5 + 6 + 6 + 1 = 18 bytes. A larger len pads with 0xEE, a smaller one cuts: 12
// leaves a single byte of parent.
std::vector<uint8_t> Announcement(const uint8_t mac[6], const uint8_t parent[6], uint8_t mode, size_t len) {
    std::vector<uint8_t> p = {'q', 'u', 'o', 'r', 'l'};
    p.insert(p.end(), mac, mac + 6);
    p.insert(p.end(), parent, parent + 6);
    p.push_back(mode);
    p.resize(len, 0xEE);
    return p;
}

}  // namespace discovery
