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

#include "Global.h"
#include "LinkSys.h"
#include "QuorlFake.h"
#include "airbond/airbond.h"
#include "discovery_host.h"

namespace {

constexpr uint16_t kAnnouncePort = 10101;
constexpr uint16_t kOfflinePort = 10102;
const uint8_t kPeer[6] = {0xB6, 0x00, 0x01, 0x02, 0x0A, 0x0B};
const char kPeerText[] = "B6:00:01:02:0A:0B";
constexpr int kCameras = 6;

class AllThreads : public discovery::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        saved = pL;
        // Virtual sleeps take a little real time, so the loop cannot spin while others work.
        clock->SetSleepHook([](uint64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    }
    void TearDown() override {
        pL = saved;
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

    LinkSys* saved = nullptr;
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

}  // namespace
