/*
 * Steps an attached camera through CameraLoop and checks when it leaves its parent for another
 * node. At every fifteenth pass a parent check first clears or raises the evidence count, then a
 * full scan compares the best node with the parent and may raise or clear it again. Once the count
 * exceeds SwitchTimes, the same pass disconnects and tries the new node. Neighbourhood() plays
 * both scans, and DelayTimes() exposes the count between evaluations.
 */
#include "loop_fixture.h"
#include "support/WireFormats.h"

namespace camtest {
namespace {

using PassEnd = CameraLoop::PassEnd;

// Only the first four bytes are zero, so a test for an all-zero address would let this one
// through.
const uint8_t kFourZeroMac[6] = {0, 0, 0, 0, 0x12, 0x34};

// An attached camera at level 2 below A; B is another paired node in range.
class ParentTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        record.CheckEth = 0;
        Build();
        // Set after Build(), which configures Global from record. Pair and Attach also need the
        // link that Build() creates. A and B take the first two places in the paired list, which
        // MakeParentNinth() relies on.
        Global::GetInstance()->ScanPeriod = 0;
        Pair(kMacA);
        Pair(kMacB);
        Attach(kMacA, 2);
    }

    // What the parent re-measure and the full scan see. The full scan also hears the parent, weaker
    // than `best`, unless `parentHeard` is false (a beacon the radio missed).
    void Neighbourhood(const _Wifi_Recv_Info& father, const _Wifi_Recv_Info& best, bool parentHeard = true) {
        _Wifi_Recv_Info weakFather = father;
        weakFather.rssi = -88;
        // The parent is left out when it was not heard at all (rssi 0) and when it is itself the
        // best node, since it would then appear twice in one scan.
        const bool alsoFather = parentHeard && father.rssi != 0 && std::memcmp(father.bssid, best.bssid, 6) != 0;
        fake::S().radio.onGetWifiInfo = [father, best, weakFather, alsoFather](const ScanRequest& req,
                                                                               _Wifi_Recv_Info* out, int) {
            static const uint8_t zero[6] = {};
            // The parent re-measure asks for a single MAC, so its second slot is empty. The full
            // scan asks for the paired nodes, of which SetUp adds two; with only one pairing the
            // two scans could not be told apart here.
            const bool fatherScan = std::memcmp(req.macs[1], zero, 6) == 0;
            out[0] = fatherScan ? father : best;
            if (!fatherScan && alsoFather) out[1] = weakFather;
        };
    }

    // Runs up to and including the next re-evaluation pass.
    PassEnd ToNextEvaluation(CameraLoop& loop) {
        // The evaluation falls on the fifteenth pass. Running that one separately gives the test
        // its PassEnd, which tells whether the loop sleeps or goes on at once.
        Passes(loop, 14);
        return loop.Pass();
    }

    // Pairs six more nodes and then the parent, so it is the ninth paired MAC.
    void MakeParentNinth() {
        const uint8_t fillers[6][6] = {{2, 9, 9, 9, 9, 1}, {2, 9, 9, 9, 9, 2}, {2, 9, 9, 9, 9, 3},
                                       {2, 9, 9, 9, 9, 4}, {2, 9, 9, 9, 9, 5}, {2, 9, 9, 9, 9, 6}};
        for (const auto& m : fillers) Pair(m);
        Pair(kMacC);
        // Only the parent's address changes. The camera stays connected at level 2, as Attach()
        // left it.
        std::memcpy(link->sta.ParentMac, kMacC, 6);
    }

    // A switch starts with a disconnect, so this also counts switches whose connect then fails.
    // The count runs on until ForgetCalls().
    int Switches() { return fake::CountCalls("Quorl_Wifi_DisConnect"); }
};

TEST_F(ParentTest, WorkingParentIsKeptEvenWithABetterCandidate) {
    Neighbourhood(Node(kMacA, -60, Fields(1, 100)), Node(kMacB, -40, Fields(1, 100)));
    CameraLoop loop(*link);
    // Six evaluations are enough to show the reset: without it the count would reach 5 at the
    // fifth, exceed SwitchTimes 4 and move the camera to B.
    for (int evaluation = 0; evaluation < 6; ++evaluation) {
        EXPECT_EQ(ToNextEvaluation(loop), PassEnd::Sleep);
        EXPECT_EQ(loop.DelayTimes(), 1);  // reset by the parent check, then one sighting of B
    }
    EXPECT_EQ(Switches(), 0);
    EXPECT_EQ(link->ap.info.level, 2);
    EXPECT_NEAR(link->ap.info.rela, link->sta.CalRela(-60, 100), 1e-12);
}

struct FailingParentCase {
    int level;
    int rela;
};

class FailingParentTest : public ParentTest, public ::testing::WithParamInterface<FailingParentCase> {};

// Each evaluation adds two, one for the failed parent check and one for B being better: 2, 4, then
// 6. Only 6 exceeds SwitchTimes 4, so the third evaluation switches.
TEST_P(FailingParentTest, EvidenceAccumulatesUntilItExceedsSwitchTimes) {
    Neighbourhood(Node(kMacA, -60, Fields(GetParam().level, GetParam().rela)), Node(kMacB, -60, Fields(1, 100)));
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    EXPECT_EQ(loop.DelayTimes(), 2);
    ToNextEvaluation(loop);
    EXPECT_EQ(loop.DelayTimes(), 4);  // SwitchTimes 4: not yet
    EXPECT_EQ(Switches(), 0);
    EXPECT_TRUE(log.Contains("WIFI_LVL ERROR, delay_times++."));

    EXPECT_EQ(ToNextEvaluation(loop), PassEnd::Sleep);
    EXPECT_EQ(Switches(), 1);
    EXPECT_EQ(loop.DelayTimes(), 0);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kMacB));
    EXPECT_EQ(link->Connected, 1);
    // B is at level 1, so the camera lands at 1 + 1 = 2, the level it had before.
    EXPECT_EQ(link->ap.info.level, 2);
    EXPECT_NE(Global::GetInstance()->LinkStatus & Global::kStaAttached, 0u);
    // The old link is dropped before the new one is tried, and the bridge is rebuilt only after
    // the connect, with wlan0 where a wired root has eth0.
    EXPECT_TRUE(CallsInOrder({"Quorl_Wifi_DisConnect", "Quorl_Wifi_Connect", "Quorl_Bridge_Del p2p0",
                              "Quorl_Bridge_Del eth0", "Quorl_Bridge_Del wlan0", "Quorl_Bridge_Add p2p0",
                              "Quorl_Bridge_Add wlan0"}));
    EXPECT_EQ(Events().setIp, (std::vector<std::string>{"br0"}));
    EXPECT_TRUE(log.Contains("Find best node,disconnect, and connect new node."));
}

// A parent without relation, or deeper than this camera at level 2.
INSTANTIATE_TEST_SUITE_P(Parents, FailingParentTest,
                         ::testing::Values(FailingParentCase{1, 0}, FailingParentCase{3, 100}));

// One re-evaluation pass of a camera at level 2: the parent check, then the full scan. SwitchTimes 4
// unless a case sets it; the parent advertises `fatherLevel`/`fatherRela`.
enum class Slot { First, Ninth, Unlisted };  // the parent's place in the paired list
enum class Best { None, Parent, Other };     // what the full scan returns

struct EvidenceCase {
    const char* what;
    int fatherLevel;
    int fatherRela;
    Best best;
    int bestLevel;
    Slot slot;
    int switchTimes;
    // Zero can mean that nothing counted or that a switch cleared the count, so `switched` is
    // needed to tell the two apart.
    int delay;
    bool switched;
    bool parentHeard = true;  // the full scan hears the parent as well
};

void PrintTo(const EvidenceCase& c, std::ostream* os) { *os << c.what; }

class EvidenceTest : public ParentTest, public ::testing::WithParamInterface<EvidenceCase> {};

TEST_P(EvidenceTest, OneEvaluation) {
    const EvidenceCase& c = GetParam();
    // Has to follow SetUp(), whose Build() configures Global.
    Global::GetInstance()->SwitchTimes = c.switchTimes;
    if (c.slot == Slot::Ninth) MakeParentNinth();
    if (c.slot == Slot::Unlisted) std::memcpy(link->sta.ParentMac, kMacC, 6);
    // C is the parent in both other slots. Ninth pairs it after eight others, while Unlisted
    // leaves it out of the paired list altogether.
    const uint8_t* parent = c.slot == Slot::First ? kMacA : kMacC;
    _Wifi_Recv_Info best{};
    if (c.best != Best::None)
        best = Node(c.best == Best::Parent ? parent : kMacB, -50, Fields(c.bestLevel, 100));
    Neighbourhood(Node(parent, -60, Fields(c.fatherLevel, c.fatherRela)), best, c.parentHeard);
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    EXPECT_EQ(loop.DelayTimes(), c.delay) << c.what;
    EXPECT_EQ(Switches(), c.switched ? 1 : 0) << c.what;
    EXPECT_TRUE(SameMac(link->sta.ParentMac, c.switched ? kMacB : parent)) << c.what;
}

// A better node no deeper than this camera adds 1 when the parent is among the first eight, but
// brings the count to 101 when it is not: 101 does not exceed SwitchTimes 101, yet it exceeds 100
// and the camera moves. A deeper node adds nothing and leaves a failed parent check's 1 in place.
// Finding the parent itself as the best clears even that, which is why the deeper parent ends at
// 0.
INSTANTIATE_TEST_SUITE_P(
    Passes, EvidenceTest,
    ::testing::Values(
        EvidenceCase{"parent is the best", 1, 100, Best::Parent, 1, Slot::First, 4, 0, false},
        EvidenceCase{"better node above", 1, 100, Best::Other, 1, Slot::First, 4, 1, false},
        EvidenceCase{"better node beside", 1, 100, Best::Other, 2, Slot::First, 4, 1, false},
        EvidenceCase{"better node below", 1, 100, Best::Other, 3, Slot::First, 4, 0, false},
        EvidenceCase{"nothing found", 1, 100, Best::None, 0, Slot::First, 4, 0, false},
        EvidenceCase{"parent without relation, nothing found", 1, 0, Best::None, 0, Slot::First, 4, 1, false},
        EvidenceCase{"deeper parent still the best", 3, 100, Best::Parent, 3, Slot::First, 4, 0, false},
        EvidenceCase{"parent without relation, node above", 1, 0, Best::Other, 1, Slot::First, 4, 2, false},
        EvidenceCase{"parent without relation, node below", 1, 0, Best::Other, 3, Slot::First, 4, 1, false},
        EvidenceCase{"ninth parent, node above", 1, 100, Best::Other, 1, Slot::Ninth, 4, 0, true},
        EvidenceCase{"unlisted parent, node beside", 1, 100, Best::Other, 2, Slot::Unlisted, 4, 0, true},
        EvidenceCase{"ninth parent, node below", 1, 100, Best::Other, 3, Slot::Ninth, 4, 0, false},
        EvidenceCase{"ninth parent, SwitchTimes 101", 1, 100, Best::Other, 1, Slot::Ninth, 101, 101, false},
        EvidenceCase{"ninth parent, SwitchTimes 100", 1, 100, Best::Other, 1, Slot::Ninth, 100, 0, true},
        // The full scan missed the parent's beacon: the better node was compared with nothing.
        EvidenceCase{"parent missed, node above", 1, 100, Best::Other, 1, Slot::First, 4, 0, false, false},
        EvidenceCase{"ninth parent missed, node above", 1, 100, Best::Other, 1, Slot::Ninth, 4, 0, false, false},
        EvidenceCase{"unlisted parent missed, node beside", 1, 100, Best::Other, 2, Slot::Unlisted, 4, 0, false,
                     false},
        // What the parent check counted still stands.
        EvidenceCase{"parent without relation missed, node above", 1, 0, Best::Other, 1, Slot::First, 4, 1, false,
                     false}));

TEST_F(ParentTest, ParentLevelBeyondMaxLevelCountsAsOneAboveThisCamera) {
    Neighbourhood(Node(kMacA, -60, Fields(200, 100)), Node(kMacA, -60, Fields(200, 100)));
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    EXPECT_EQ(loop.DelayTimes(), 0);
    // Taking the advertised level as it stands would give 200 + 1 = 201.
    EXPECT_EQ(link->ap.info.level, 2);
}

TEST_F(ParentTest, LostParentCountsAsEvidence) {
    // The empty record has rssi 0, which stands for a parent that did not answer. The log line is
    // what shows that the miss was noticed, as the count is back at 0 by the end of the pass.
    Neighbourhood(_Wifi_Recv_Info{}, Node(kMacA, -60, Fields(1, 100)));
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    EXPECT_EQ(loop.DelayTimes(), 0);  // the full scan still finds the parent: evidence reset
    EXPECT_TRUE(log.Contains("ScanningFather Result rssi = 0"));
}

TEST_F(ParentTest, ParentOutsideTheFirstEightPairedMacsMovesAtTheNextEvaluation) {
    MakeParentNinth();
    Neighbourhood(Node(kMacC, -60, Fields(1, 100)), Node(kMacB, -50, Fields(1, 100)));
    CameraLoop loop(*link);
    // Even with a parent outside the first eight, nothing moves between evaluations. The fifteenth
    // pass alone is enough, since its evidence of 101 is far above SwitchTimes 4.
    Passes(loop, 14);
    EXPECT_EQ(Switches(), 0);
    loop.Pass();
    EXPECT_EQ(Switches(), 1);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kMacB));
}

TEST_F(ParentTest, ParentAmongTheFirstEightPairedMacsAddsOnlyOne) {
    // The same signals as in the ninth-parent test, with A in the first place of the list: one
    // sighting of B now counts 1 and no switch follows.
    Neighbourhood(Node(kMacA, -60, Fields(1, 100)), Node(kMacB, -50, Fields(1, 100)));
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    EXPECT_EQ(loop.DelayTimes(), 1);
}

TEST_F(ParentTest, CandidateDeeperThanThisCameraAddsNothing) {
    // B is 30 dB stronger but at level 3, below this camera's 2. Signal strength does not make up
    // for depth; joining a deeper node could close a loop.
    Neighbourhood(Node(kMacA, -60, Fields(1, 100)), Node(kMacB, -30, Fields(3, 100)));
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    EXPECT_EQ(loop.DelayTimes(), 0);
}

TEST_F(ParentTest, CandidateWithFourZeroBytesIsNeverJoined) {
    // A ninth parent makes one evaluation enough to trigger the switch, so the refusal of the
    // address is what stops it. The count is cleared and the current link is never dropped.
    MakeParentNinth();
    Neighbourhood(Node(kMacC, -60, Fields(1, 100)), Node(kFourZeroMac, -40, Fields(1, 100)));
    CameraLoop loop(*link);
    EXPECT_EQ(ToNextEvaluation(loop), PassEnd::NextAtOnce);
    EXPECT_EQ(loop.DelayTimes(), 0);
    EXPECT_EQ(Switches(), 0);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kMacC));
}

TEST_F(ParentTest, PendingSwitchWithoutCandidateIsCancelled) {
    // A parent without relation fails its check and adds 1 per evaluation, with no second piece of
    // evidence from the empty full scan. The fifth would make 5, above SwitchTimes 4, but there is
    // nothing to join, so the count restarts at 0 and the camera keeps its link.
    Neighbourhood(Node(kMacA, -60, Fields(1, 0)), _Wifi_Recv_Info{});
    CameraLoop loop(*link);
    for (int evaluation = 1; evaluation <= 4; ++evaluation) {
        EXPECT_EQ(ToNextEvaluation(loop), PassEnd::Sleep);
        EXPECT_EQ(loop.DelayTimes(), evaluation);
    }
    EXPECT_EQ(ToNextEvaluation(loop), PassEnd::NextAtOnce);
    EXPECT_EQ(loop.DelayTimes(), 0);
    EXPECT_EQ(Switches(), 0);
    EXPECT_TRUE(log.Contains("RE-Scanning ERROR, 0 result."));
}

TEST_F(ParentTest, FailedSwitchLeavesTheCameraUnattached) {
    MakeParentNinth();
    Neighbourhood(Node(kMacC, -60, Fields(1, 100)),
                  testsupport::BeaconRecord(kMacB, -50, 6, Fields(1, 100), kWrongKey, wire::kBeaconIv, "NODE"));
    CameraLoop loop(*link);
    EXPECT_EQ(ToNextEvaluation(loop), PassEnd::NextAtOnce);
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(loop.DelayTimes(), 0);
    EXPECT_TRUE(log.Contains("CONNECT Failed"));
}

TEST_F(ParentTest, AttachedCameraRestartsItsAccessPointWhenFoundDown) {
    Neighbourhood(Node(kMacA, -60, Fields(1, 100)), Node(kMacA, -60, Fields(1, 100)));
    CameraLoop loop(*link);
    Passes(loop, 14);
    // Dropping the calls of the first fourteen passes, and failing the access point check only
    // now, ties the single start to this one pass.
    ForgetCalls();
    fake::SetResult("Quorl_Check_Ap", -1);
    loop.Pass();
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Start"), 1);
}

TEST_F(ParentTest, LeafStationNeitherChecksNorReEvaluatesItsParent) {
    Global::GetInstance()->IsConnectRepeater = 1;
    // The parent has no relation and B is far stronger, so an ordinary camera would gather
    // evidence here. A leaf station must not scan at all.
    Neighbourhood(Node(kMacA, -60, Fields(1, 0)), Node(kMacB, -40, Fields(1, 100)));
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);
    // Attach() had set level 2; the loop puts it back to 127 so that the camera does not stand as
    // a place in the tree.
    EXPECT_EQ(link->ap.info.level, 127);
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Start"), 0);
}

}  // namespace
}  // namespace camtest
