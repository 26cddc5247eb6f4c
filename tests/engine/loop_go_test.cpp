/*
 * Calls the attach procedure go() directly, with no camera loop around it, and checks the recorded
 * platform calls, the host callbacks and the state left in link and Global. A wired root takes a
 * branch that sets up its own access point without scanning; a camera without that role scans
 * twice, picks a parent and connects. Fields of record must be set before Build(), which
 * constructs the engine from them, while pairings and changes to Global come after it.
 */
#include "loop_fixture.h"
#include "support/WireFormats.h"

namespace camtest {
namespace {

class GoTest : public LoopTest {};

TEST_F(GoTest, WiredRootNeverScansAndReappliesItsRootAccessPoint) {
    record.IsRepeater = 1;
    Build();
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    // Starting as attached makes the later check on Connected meaningful: becoming a root has to
    // clear it.
    link->Connected = 1;
    link->go();

    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);
    // An entry without a space matches the function name whatever its arguments. The station link
    // is dropped before the access point is set up, and the bridge is rebuilt last.
    EXPECT_TRUE(CallsInOrder({"Quorl_ApMode_Stop", "Quorl_Check_StaLinkStatus", "Quorl_Wifi_DisConnect",
                              "Quorl_Get_ApSsid", "Quorl_StaMode_Stop", "Quorl_Set_ApSsid CAM_OWN 6 0 1 0 0",
                              "Quorl_ApMode_Start", "Quorl_Insert_UserData", "Quorl_Bridge_Del p2p0",
                              "Quorl_Bridge_Del eth0", "Quorl_Bridge_Del wlan0", "Quorl_Bridge_Add p2p0",
                              "Quorl_Bridge_Add eth0"}));
    EXPECT_EQ(link->ap.info.level, 1);
    EXPECT_DOUBLE_EQ(link->ap.info.rela, 1.0);
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(Events().setIp, (std::vector<std::string>{"br0"}));
    EXPECT_EQ(Events().statuses, (std::vector<int>{AIRBOND_STATUS_WIRED_ADDRESS}));
    EXPECT_TRUE(log.Contains("ON GO"));
}

TEST_F(GoTest, RootAlreadyBridgedWithEthernetKeepsItsBridge) {
    record.IsRepeater = 1;
    Build();
    // Result 0 says the interface is already in the bridge, so go() must leave the bridge alone
    // instead of taking it apart and rebuilding it.
    fake::SetResult("Quorl_Check_BridgeInterface", 0);
    link->go();
    EXPECT_EQ(fake::CountCalls("Quorl_Bridge_Del"), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Bridge_Add"), 0);
}

TEST_F(GoTest, KeepApCfgOnlyStopsTheAccessPoint) {
    record.IsRepeater = 1;
    record.KeepApCfg = 1;
    Build();
    link->go();
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Stop"), 1);
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Start"), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Set_ApSsid"), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Bridge_Add"), 0);
    // The level stays 127, outside the tree, because no root access point was applied. The host
    // still gets its address callback and status.
    EXPECT_EQ(link->ap.info.level, 127);
    EXPECT_EQ(Events().setIp, (std::vector<std::string>{"br0"}));
    EXPECT_EQ(Events().statuses, (std::vector<int>{AIRBOND_STATUS_WIRED_ADDRESS}));
}

TEST_F(GoTest, SamePasswdRootRunsEncryptedOnChannel38) {
    record.IsRepeater = 1;
    record.SamePasswd = 1;
    // With SamePasswd set, open = 1 changes nothing in the call: the arguments differ from the
    // plain wired root's only in the channel, 38 instead of 6.
    record.ApCfg.open = 1;
    Build();
    link->go();
    EXPECT_EQ(Count("Quorl_Set_ApSsid", "CAM_OWN 38 0 1 0 0"), 1);
    EXPECT_EQ(Global::GetInstance()->GetCurAp().channel, 38);
}

TEST_F(GoTest, EthernetMakesARootOnlyWithWifiOverEth) {
    Build();
    link->EthState = 0;
    link->go();
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);
    EXPECT_EQ(link->ap.info.level, 1);

    ForgetCalls();
    Global::GetInstance()->WifiOverEth = 0;
    link->go();
    // One scan on channel 0 and one on 38. Without WifiOverEth the same Ethernet state no longer
    // makes a root.
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 2);
}

TEST_F(GoTest, NoCandidateOnEitherScan) {
    Build();
    link->Connected = 1;
    link->go();
    EXPECT_TRUE(CallsInOrder({"Quorl_Get_WifiInfo 0", "Quorl_Get_WifiInfo 38"}));
    EXPECT_TRUE(log.Contains("Scanning ERROR, 0 result."));
    EXPECT_EQ(link->Connected, 0);
    // CONNECTING is reported only once there is a candidate, so an empty scan stays silent towards
    // the host even though the old attachment is cleared.
    EXPECT_TRUE(Events().statuses.empty());
    EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 0);
}

TEST_F(GoTest, AttachesToTheBestParentAndAdvertisesTheNextLevel) {
    Build();
    Pair(kMacA);
    SetScan({Node(kMacA, -60, Fields(1, 100), 11)});
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    // Earlier failures must be wiped by a success, or they would count towards the station daemon
    // restart.
    Global::GetInstance()->ConnectFails = 3;
    link->go();

    Global& g = *Global::GetInstance();
    EXPECT_EQ(link->Connected, 1);
    EXPECT_EQ(g.LinkStatus, Global::kStaAttached);
    EXPECT_EQ(g.ConnectFails, 0);
    EXPECT_EQ(g.GetCurAp().channel, 11);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kMacA));
    EXPECT_EQ(link->ap.info.level, 2);
    EXPECT_NEAR(link->ap.info.rela, link->sta.CalRela(-60, 100), 1e-12);
    EXPECT_EQ(Events().statuses, (std::vector<int>{AIRBOND_STATUS_CONNECTING, AIRBOND_STATUS_CONNECTED}));
    EXPECT_EQ(Events().setIp, (std::vector<std::string>{"br0"}));
    EXPECT_EQ(Count("system_cmd", "brctl show"), 3);
    // wlan0 is added to the bridge both before and after the connect, and the beacon data goes out
    // only after the second add.
    EXPECT_TRUE(CallsInOrder({"Quorl_Bridge_Add wlan0", "Quorl_Wifi_Connect", "system_cmd brctl show",
                              "Quorl_Bridge_Add wlan0", "system_cmd brctl show", "Quorl_Insert_UserData",
                              "system_cmd brctl show"}));
    EXPECT_TRUE(log.Contains("Connecting,LinkStatus = 0x0010"));
}

struct BandCase {
    int defaultRssi;
    int fiveGhzRssi;
    int expectedChannel;
};

class BandTest : public GoTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BandTest, TheFiveGhzScanWinsOnlyWithABetterScore) {
    Build();
    Pair(kMacA);
    Pair(kMacB);
    const BandCase c = GetParam();
    fake::S().radio.onGetWifiInfo = [c](const ScanRequest& req, _Wifi_Recv_Info* out, int) {
        // Both nodes advertise the same level and relation, so signal strength alone decides. B
        // reports channel 149, yet the access point is expected on 38 when B wins.
        out[0] = req.channel == 38 ? Node(kMacB, c.fiveGhzRssi, Fields(1, 100), 149)
                                   : Node(kMacA, c.defaultRssi, Fields(1, 100), 6);
    };
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    link->go();
    EXPECT_EQ(Global::GetInstance()->GetCurAp().channel, c.expectedChannel);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, c.expectedChannel == 38 ? kMacB : kMacA));
}

// The equal case, -60 on both bands, stays on channel 6: a tie goes to the default scan.
INSTANTIATE_TEST_SUITE_P(Scans, BandTest,
                         ::testing::Values(BandCase{-70, -60, 38}, BandCase{-60, -70, 6}, BandCase{-60, -60, 6}));

TEST_F(GoTest, StationDaemonRestartsOnceAtTheTenthFailure) {
    Build();
    Pair(kMacA);
    // The beacon is made with the wrong key, so the node is tried as a parent but every attempt
    // fails and raises ConnectFails by one.
    SetScan({testsupport::BeaconRecord(kMacA, -60, 6, Fields(1, 100), kWrongKey, wire::kBeaconIv, "NODE")});
    Global& g = *Global::GetInstance();
    g.ConnectFails = 8;
    link->go();
    EXPECT_EQ(g.ConnectFails, 9);
    EXPECT_EQ(fake::CountCalls("Quorl_StaMode_Start"), 0);

    const uint64_t before = clock->NowMs();
    link->go();
    EXPECT_EQ(g.ConnectFails, 10);
    EXPECT_TRUE(CallsInOrder({"Quorl_StaMode_Stop", "Quorl_StaMode_Start"}));
    // The restart takes three seconds on the test clock. It happens at exactly ten failures, so
    // the eleventh leaves the start count at one.
    EXPECT_EQ(clock->NowMs() - before, 3000u);

    link->go();
    EXPECT_EQ(g.ConnectFails, 11);
    EXPECT_EQ(fake::CountCalls("Quorl_StaMode_Start"), 1);
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(log.Count("CONNECT Failed"), 3);
}

}  // namespace
}  // namespace camtest
