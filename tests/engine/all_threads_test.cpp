// Every thread of a running camera at once: the link loop, both discovery listeners, API calls
// from a host thread and a one-key pairing that holds the Global lock throughout. This is the
// thread sanitizer's workload (scripts/ci/10-sanitizers); here it checks that everything ends
// and that the paired list comes out whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/Global.h"
#include "engine/LinkSys.h"
#include "QuorlFake.h"
#include "WaitUntil.h"
#include "airbond/airbond.h"
#include "discovery_host.h"

namespace {

constexpr uint16_t kAnnouncePort = 10101;
constexpr uint16_t kOfflinePort = 10102;
const uint8_t kPeer[6] = {0xB6, 0x00, 0x01, 0x02, 0x0A, 0x0B};
const char kPeerText[] = "B6:00:01:02:0A:0B";
constexpr int kCameras = 6;

// Roles of the threads the test's hooks run on.
enum class Role { Other, Loop, Host };
thread_local Role role = Role::Other;
// Set on the loop thread when its next sleep is the restore's pause before it reads the settings.
thread_local bool restorePauseNext = false;
// How far a reconfiguration and the loop's restore have come, shared through relaxed flags only.
enum Stage { kApart, kLoopPausedBeforeReading, kReconfigurationWritten };

class AllThreads : public discovery::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Virtual sleeps take a little real time, so the loop cannot spin while others work.
        clock->SetSleepHook([](uint64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    }
    void TearDown() override {
        clock->SetSleepHook(nullptr);
        EngineTest::TearDown();
    }

    // The pairing record text the peer advertises, made by the engine itself posing as the peer.
    std::string PeerRecordText() {
        {
            std::lock_guard<std::mutex> g(fake::Lock());
            fake::S().radio.macText["wlan0"] = kPeerText;
        }
        EXPECT_EQ(WifiOneKeyPairing(0), -1);
        std::lock_guard<std::mutex> g(fake::Lock());
        fake::S().radio.macText["wlan0"] = discovery::MacText(discovery::kOwnMac);
        return fake::S().radio.insertedUserData;
    }

    bool Listed(const uint8_t mac[6]) {
        std::lock_guard<std::mutex> g(Global::GetInstance()->Mutex);
        for (int i = 0; i < engine->cfg.count; ++i)
            if (std::memcmp(engine->cfg.MacAry[i].mac, mac, 6) == 0) return true;
        return false;
    }
};

TEST_F(AllThreads, LoopListenersApiCallsAndPairingRunTogether) {
    MakeEngine();
    pL = engine;
    const std::string peerText = PeerRecordText();
    {
        std::lock_guard<std::mutex> g(fake::Lock());
        fake::S().radio.pairingScan = {fake::MakeRecord("", 36, -40, kPeer, peerText)};
    }

    std::thread loop([this] { engine->loop(); });
    ASSERT_TRUE(Eventually([this] { return engine->ReportSock > 0 && engine->OfflineSock > 0; }));

    std::atomic<bool> stop{false};
    std::thread host([&stop] {
        unsigned char table[84];
        StaLinkInfo info;
        while (!stop) {
            WifiGetMacArray(table);
            GetLinkStatus();
            WifiGetStaLinkInfo(&info);
            WifiStopNetPairing();
            WifiNetPairing();
        }
    });
    int pairing = -2;
    std::thread pairer([&pairing] { pairing = WifiOneKeyPairing(3); });

    std::vector<uint8_t> cams[kCameras];
    for (int i = 0; i < kCameras; ++i) {
        const uint8_t mac[6] = {0xC0, 0xFF, 0xEE, 0, 3, static_cast<uint8_t>(i + 1)};
        Broadcast(kAnnouncePort, discovery::Announcement(mac, discovery::kOwnMac, 0));
        cams[i].assign(mac, mac + 6);
        Broadcast(kOfflinePort, std::vector<uint8_t>({'R', 'e', 'p', 'e', 'a', 't', 'e', 'r', 'O', 'F', 'F', 'L', 'I',
                                                     'N', 'E'}));
    }
    pairer.join();
    const bool allHeard = Eventually([&] {
        for (const auto& c : cams)
            if (!Listed(c.data())) return false;
        return true;
    });
    stop = true;
    host.join();
    AirbondCancel();
    loop.join();

    EXPECT_EQ(pairing, 1);
    EXPECT_TRUE(Listed(kPeer));
    EXPECT_TRUE(allHeard);
    EXPECT_EQ(engine->Stopped, 1);
    std::lock_guard<std::mutex> g(Global::GetInstance()->Mutex);
    EXPECT_EQ(engine->cfg.count, kCameras + 1);
}

// A reconfiguration on a host thread while the loop restores the configured access point, lined
// up so that nothing but the settings' own lock can order the loop's read after the
// reconfiguration's write: the loop, in the pause just before it reads the configured settings,
// waits until the reconfiguration has written them and gone on. The waits use relaxed flags, and
// the locks the two threads take in between are taken by one of them only, so the thread
// sanitizer reports any access to the settings that bypasses their lock. The restore then serves
// the new settings.
TEST_F(AllThreads, ReconfigurationWhileTheLoopRestoresTheConfiguredAccessPoint) {
    MakeEngine([](AirbondCfg& c) { c.DisconnectTimes = 1; });  // every pass without a parent may restore
    pL = engine;
    Global::GetInstance()->CanChangeAp = 0;
    std::atomic<int> stage{kApart};
    auto waitFor = [&stage](int wanted) {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kSettleDeadline;
        while (stage.load(std::memory_order_relaxed) < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    {
        std::lock_guard<std::mutex> g(fake::Lock());
        fake::S().onCall = [&](const fake::Call& call) {
            if (role == Role::Loop && call.fn == "Quorl_ApMode_Stop") restorePauseNext = true;
            if (role == Role::Host && call.fn == "Quorl_Set_ApSsid") waitFor(kLoopPausedBeforeReading);
            if (role == Role::Host && call.fn == "Quorl_ApMode_Start")
                stage.store(kReconfigurationWritten, std::memory_order_relaxed);
        };
    }
    clock->SetSleepHook([&](uint64_t) {
        if (role == Role::Loop && restorePauseNext) {
            restorePauseNext = false;
            stage.store(kLoopPausedBeforeReading, std::memory_order_relaxed);
            waitFor(kReconfigurationWritten);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });

    std::thread loop([this] {
        role = Role::Loop;
        engine->loop();
    });
    std::thread host([] {
        role = Role::Host;
        ApInfo ap{};
        std::strcpy(ap.ssid, "NVR_RECONF");
        std::strcpy(ap.passwd, "reconf-pass-1");
        ap.channel = 11;
        Global::GetInstance()->CanChangeAp = 1;  // arms the loop's restore
        EXPECT_EQ(UpdateApConfig(&ap), 0);
    });
    host.join();
    AirbondCancel();
    loop.join();
    {
        std::lock_guard<std::mutex> g(fake::Lock());
        fake::S().onCall = nullptr;
    }
    clock->SetSleepHook(nullptr);

    EXPECT_EQ(stage.load(), kReconfigurationWritten) << "the loop restored while the settings were reconfigured";
    std::lock_guard<std::mutex> g(fake::Lock());
    EXPECT_EQ(fake::S().radio.writtenSsid, "NVR_RECONF") << "the restore serves the new settings";
    EXPECT_EQ(fake::S().radio.ap.channel, 11);
}

}  // namespace
