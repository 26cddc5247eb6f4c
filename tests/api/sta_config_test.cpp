/*
 * Exercises UpdateStaConfig, which looks up a router, joins it as a station and stores it in the
 * configuration list. The fixture runs Init, clears what that recorded and makes the double answer
 * with a router in range. Tests may preload list entries, then call the function and compare the
 * list in memory, the saved file, the reported statuses and the station calls in order. Failure
 * cases also check that the locks are free again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "engine/Global.h"
#include "LockProbe.h"
#include "QuorlFake.h"
#include "airbond/airbond.h"

namespace {

using apitest::H;
using testsupport::HeldElsewhere;

// The binary form of the address text that SetUp gives the double; the two must agree.
const uint8_t kRouterMac[6] = {0xC0, 0xFF, 0xEE, 0x0A, 0x0B, 0x0C};

// Mode 2 marks a router entry, the kind an update purges, so only that mode gets a network name.
WifiCfg Entry(uint8_t first, int mode) {
    WifiCfg e{};
    e.mac[0] = first;
    e.mac[5] = 0x01;
    e.mode = mode;
    if (mode == 2) std::strcpy(e.ssid, "OldRouter");
    return e;
}

// A name of full field width is copied without a terminator, while the pass phrase keeps at least
// one zero byte at its end.
RouterCfg Router(const std::string& ssid, const std::string& passwd) {
    RouterCfg r{};
    std::memcpy(r.ssid, ssid.data(), std::min(ssid.size(), sizeof r.ssid));
    std::memcpy(r.bssid, kRouterMac, 6);
    std::memcpy(r.passwd, passwd.data(), std::min(passwd.size(), sizeof r.passwd - 1));
    return r;
}

class StaConfigTest : public apitest::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_EQ(0, Init());
        // Init has its own calls and callbacks; clearing them lets the tests compare whole lists
        // and totals.
        fake::S().calls.clear();
        H().statuses.clear();
        H().setIp.clear();
        H().saves = 0;
        fake::SetResult("Quorl_GetRouter_Info", 0);
        fake::S().radio.routerBssidText = "C0:FF:EE:0A:0B:0C";
        fake::S().radio.routerChannel = 11;
        fake::S().radio.routerSignal = -45;
    }

    // Writes the list directly in memory, with no save, so the save count stays at zero. The
    // entries replace the list from slot 0 and must fit in MacAry.
    void Preload(const std::vector<WifiCfg>& entries) {
        Cfg& cfg = pL->cfg;
        for (size_t i = 0; i < entries.size(); ++i) cfg.MacAry[i] = entries[i];
        cfg.count = static_cast<int>(entries.size());
    }

    // Keeps only the calls that change the station side, in order. A call without arguments still
    // ends in a space, as in "Quorl_StaMode_Stop ".
    static std::vector<std::string> StationSteps() {
        static const std::vector<std::string> relevant = {"Quorl_Wifi_DisConnect", "Quorl_Bridge_Add",
                                                          "Quorl_StaMode_Stop", "Quorl_StaMode_Connect",
                                                          "Quorl_StaMode_Start"};
        std::vector<std::string> steps;
        for (const auto& c : fake::Calls())
            for (const auto& r : relevant)
                if (c.fn == r) steps.push_back(c.fn + " " + c.args);
        return steps;
    }
};

TEST_F(StaConfigTest, NullRecordIsRefused) {
    EXPECT_EQ(-1, UpdateStaConfig(nullptr));
    EXPECT_TRUE(fake::Calls().empty());
}

TEST_F(StaConfigTest, EmptyRecordIsRefused) {
    RouterCfg empty{};
    EXPECT_EQ(-1, UpdateStaConfig(&empty));
    EXPECT_TRUE(log->Contains("stacfg ssid bssid is NULL."));
    EXPECT_TRUE(fake::Calls().empty());
}

// The failed lookup ends the update before any station step, and nothing starts the access point
// again.
TEST_F(StaConfigTest, RouterOutOfRangeLeavesTheAccessPointStopped) {
    fake::SetResult("Quorl_GetRouter_Info", -1);
    RouterCfg r = Router("HomeNet", "router-pass");
    EXPECT_EQ(-1, UpdateStaConfig(&r));
    EXPECT_TRUE(log->Contains("stacfg ssid bssid not find."));
    EXPECT_EQ(1, fake::CountCalls("Quorl_ApMode_Stop"));
    EXPECT_EQ(0, fake::CountCalls("Quorl_ApMode_Start"));
    EXPECT_TRUE(StationSteps().empty());
    EXPECT_FALSE(HeldElsewhere(pL->ConfigLock));
}

TEST_F(StaConfigTest, JoinsTheRouterAndListsItAfterTheCameras) {
    // The router entry 0x20 is purged, 0x30 moves up from slot 2 to slot 1, and the new router
    // takes slot 2, so the count is 3 again.
    Preload({Entry(0x10, 0), Entry(0x20, 2), Entry(0x30, 1)});
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    // Any value but 0 will do: it makes the reset after a successful join visible.
    pL->DisconnectCount = 7;
    RouterCfg r = Router("HomeNet", "router-pass");

    ASSERT_EQ(0, UpdateStaConfig(&r));

    Cfg& cfg = pL->cfg;
    ASSERT_EQ(3, cfg.count);
    EXPECT_EQ(0x10, cfg.MacAry[0].mac[0]);
    EXPECT_EQ(0x30, cfg.MacAry[1].mac[0]);
    const WifiCfg& router = cfg.MacAry[2];
    EXPECT_EQ(0, std::memcmp(router.mac, kRouterMac, 6));
    EXPECT_STREQ("HomeNet", router.ssid);
    EXPECT_STREQ("router-pass", router.passwd);
    EXPECT_EQ(11, router.channel);
    EXPECT_EQ(2, router.mode);
    EXPECT_EQ(0u, cfg.ip);

    EXPECT_EQ(2, H().saves);  // the purge, then the new entry
    ASSERT_EQ(1128u, H().file.size());
    // Byte 4 of the saved file holds the entry count, and the four bytes before it are zero like
    // cfg.ip.
    EXPECT_EQ(3, H().file[4]);
    EXPECT_EQ(std::vector<unsigned char>(4, 0), std::vector<unsigned char>(H().file.begin(), H().file.begin() + 4));
    // Status 5 is reported for the attempt and 6 only when the link is up, as is the addressing of
    // br0.
    EXPECT_EQ((std::vector<int>{5, 6}), H().statuses);
    EXPECT_EQ(std::vector<std::string>{"br0"}, H().setIp);

    EXPECT_EQ(0, std::memcmp(pL->sta.ParentMac, kRouterMac, 6));
    EXPECT_STREQ("HomeNet", pL->sta.ParentSsid);
    EXPECT_EQ(0, pL->DisconnectCount);
    EXPECT_EQ((std::vector<std::string>{"Quorl_Wifi_DisConnect ", "Quorl_Bridge_Add wlan0", "Quorl_StaMode_Stop ",
                                        "Quorl_StaMode_Connect HomeNet C0:FF:EE:0A:0B:0C", "Quorl_StaMode_Start "}),
              StationSteps());
    EXPECT_EQ("router-pass", fake::S().radio.staPasswd);
    EXPECT_TRUE(log->Contains("Ssid:HomeNet,mac_str:C0:FF:EE:0A:0B:0C,channel:11,rssi:-45"));
    EXPECT_TRUE(log->Contains("mac:C0:FF:EE:0A:0B:0C"));
}

TEST_F(StaConfigTest, LongPassPhraseIsStoredAs32Bytes) {
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    RouterCfg r = Router("HomeNet", forty);
    ASSERT_EQ(0, UpdateStaConfig(&r));
    const WifiCfg& router = pL->cfg.MacAry[0];
    // The stored field keeps "0" to "v", 32 characters with no terminator, while the connect call
    // gets all 40.
    EXPECT_EQ(forty.substr(0, 32), std::string(router.passwd, sizeof router.passwd));
    EXPECT_EQ(forty, fake::S().radio.staPasswd);
}

TEST_F(StaConfigTest, FullWidthSsidIsNotReadPastItsField) {
    const std::string ssid32(32, 'S');
    RouterCfg r = Router(ssid32, "router-pass");
    ASSERT_EQ(0, UpdateStaConfig(&r));
    // The lookup must receive exactly the 32 characters, though nothing in the field ends them.
    EXPECT_EQ(ssid32, fake::Calls()[fake::IndexOf("Quorl_GetRouter_Info")].args);
    EXPECT_EQ(ssid32, std::string(pL->cfg.MacAry[0].ssid, 32));
}

TEST_F(StaConfigTest, LinkNotUpAfterTwoChecksStillSucceeds) {
    uint8_t before[6] = {1, 2, 3, 4, 5, 6};
    // A recognisable pattern, so that an unwanted write to ParentMac shows up.
    std::memcpy(pL->sta.ParentMac, before, 6);
    RouterCfg r = Router("HomeNet", "");
    uint64_t start = clock->NowMs();
    ASSERT_EQ(0, UpdateStaConfig(&r));
    // 2 after stopping the daemon, 1 before starting it, 1 between the checks, 1 at the end
    EXPECT_EQ(5000u, clock->NowMs() - start);
    EXPECT_EQ(0, std::memcmp(pL->sta.ParentMac, before, 6));
    EXPECT_EQ(std::vector<int>{5}, H().statuses);
    EXPECT_TRUE(H().setIp.empty());
    // The router is listed even though its link never came up.
    EXPECT_EQ(1, pL->cfg.count);
}

TEST_F(StaConfigTest, FailedSaveFreesBothLocks) {
    Preload({Entry(0x10, 0), Entry(0x20, 2)});
    // Saving fails while the purge is already done in memory: 0x20 is gone, and the count of 1
    // shows that the new router was not added.
    H().saveResult = -1;
    RouterCfg r = Router("HomeNet", "router-pass");
    EXPECT_EQ(-1, UpdateStaConfig(&r));
    EXPECT_TRUE(log->Contains("[air_bond]save_cb error"));
    EXPECT_FALSE(HeldElsewhere(pL->ConfigLock));
    EXPECT_FALSE(HeldElsewhere(Global::GetInstance()->Mutex));
    // The purge stays in memory.
    EXPECT_EQ(1, pL->cfg.count);
    EXPECT_EQ(0x10, pL->cfg.MacAry[0].mac[0]);
    EXPECT_EQ(std::vector<int>{5}, H().statuses);
}

TEST_F(StaConfigTest, HoldsTheConfigLockThroughout) {
    std::vector<std::string> unlockedAt;
    // Runs at each platform call and notes the name of those made while ConfigLock is free.
    fake::S().onCall = [&](const fake::Call& call) {
        if (!HeldElsewhere(pL->ConfigLock)) unlockedAt.push_back(call.fn);
    };
    RouterCfg r = Router("HomeNet", "router-pass");
    // With the link up, the steps that follow a successful join are covered as well.
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    ASSERT_EQ(0, UpdateStaConfig(&r));
    // The hook refers to this test's local list, so it must not outlive the test.
    fake::S().onCall = nullptr;
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(unlockedAt.empty()) << unlockedAt.front();
}

}  // namespace
