// Every thread of a running camera at once: the link loop, both discovery listeners, API calls
// from a host thread and a one-key pairing that holds the Global lock throughout. This is the
// thread sanitizer's workload (scripts/ci/10-sanitizers); here it checks that everything ends
// and that the paired list comes out whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Global.h"
#include "LinkSys.h"
#include "LogCapture.h"
#include "QuorlFake.h"
#include "airbond/airbond.h"
#include "discovery_host.h"

namespace {

constexpr uint16_t kAnnouncePort = 10101;
constexpr uint16_t kOfflinePort = 10102;
const uint8_t kPeer[6] = {0xB6, 0x00, 0x01, 0x02, 0x0A, 0x0B};
const char kPeerText[] = "B6:00:01:02:0A:0B";
constexpr int kCameras = 6;
// Rounds of a host thread beside the loop: at least the first, at most the second.
constexpr int kMinRounds = 5;
constexpr int kMaxRounds = 2000;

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

// The settings the loop reads while the API rewrites them: configured settings written by a
// reconfiguration on a host thread while the loop restores them; settings in force refreshed by a
// wired root's loop while a pairing on a host thread advertises them. Each host thread goes on
// until the loop has done its part a few times meanwhile. Under the thread sanitizer any access
// that bypasses the settings' lock is reported.
TEST_F(AllThreads, ReconfigurationWhileTheLoopRestoresTheConfiguredAccessPoint) {
    testsupport::LogCapture log;
    // Every pass without a parent may restore the configured settings.
    MakeEngine([](AirbondCfg& c) { c.DisconnectTimes = 1; });
    pL = engine;
    auto restores = [&log] { return log.Count("Wifi disconnect log,change AP"); };
    std::thread loop([this] { engine->loop(); });
    int done = 0;
    std::thread host([&] {
        for (; done < kMaxRounds && (done < kMinRounds || restores() < kMinRounds); ++done) {
            ApInfo ap{};
            snprintf(ap.ssid, sizeof ap.ssid, "NVR_RECONF_%d", done);
            std::strcpy(ap.passwd, "reconf-pass-1");
            ap.channel = 1 + done % 11;
            Global::GetInstance()->CanChangeAp = 1;  // arms the loop's restore once more
            EXPECT_EQ(UpdateApConfig(&ap), 0);
        }
    });
    host.join();
    AirbondCancel();
    loop.join();

    EXPECT_GE(restores(), kMinRounds) << "the loop restored while the settings were reconfigured";
    EXPECT_STREQ(Global::GetInstance()->GetApCfg().ssid, ("NVR_RECONF_" + std::to_string(done - 1)).c_str());
}

TEST_F(AllThreads, PairingWhileAWiredRootRefreshesItsSettings) {
    // A wired root reads the running settings into those in force every 5 passes.
    MakeEngine([](AirbondCfg& c) { c.IsRepeater = 1; });
    pL = engine;
    // Every pairing reads the running settings once; the other reads are the loop's.
    const int readsBefore = fake::CountCalls("Quorl_Get_ApSsid");
    int done = 0;
    auto loopReads = [&] { return fake::CountCalls("Quorl_Get_ApSsid") - readsBefore - done; };
    std::thread loop([this] { engine->loop(); });
    std::thread host([&] {
        for (; done < kMaxRounds && (done < kMinRounds || loopReads() < kMinRounds); ++done)
            EXPECT_EQ(WifiOneKeyPairing(1), -1) << "nobody to pair with";
    });
    host.join();
    AirbondCancel();
    loop.join();
    EXPECT_GE(loopReads(), kMinRounds) << "the loop refreshed its settings during the pairings";
    EXPECT_STREQ(Global::GetInstance()->GetCurAp().ssid, "NVR_CONF");
}

}  // namespace
