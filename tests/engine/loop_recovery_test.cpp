// After a node lost its place in the tree: what it advertises meanwhile, and which parents a camera
// that left the tree may take while its former subtree still advertises the levels it had.
#include "loop_fixture.h"

namespace camtest {
namespace {

const uint8_t* const kRecorder = kMacA;
const uint8_t* const kFormerChild = kMacB;
const uint8_t* const kSibling = kMacC;
constexpr int kNoPlace = 127;

// One beacon rewrite: the node information it carried and what had happened before it.
struct Advert {
    int level;
    double rela;
    int noticesBefore;  // repeater-offline notices sent
    int scansBefore;    // scans made
};

class RecoveryTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        record.MaxLevel = 8;  // the camera program's default
    }

    void TearDown() override {
        std::lock_guard<std::mutex> lock(fake::Lock());
        fake::S().onCall = nullptr;
    }

    // From now on every beacon rewrite lands in `adverts`. The engine stores the node information
    // before it rewrites the record, so the hook reads what the record says.
    void RecordAdverts() {
        std::lock_guard<std::mutex> lock(fake::Lock());
        fake::S().onCall = [this](const fake::Call& c) {
            if (c.fn != "Quorl_Insert_UserData") return;
            adverts.push_back({link->ap.info.level, link->ap.info.rela, log.Count("data:RepeaterOFFLINE"),
                               fake::CountCalls("Quorl_Get_WifiInfo")});
        };
    }

    // This camera as a root: level 1 with its cable in.
    void CableRoot() {
        link->EthState = 0;
        link->ap.info.level = 1;
        link->ap.info.rela = 1.0;
        Global::GetInstance()->LinkStatus = Global::kEthUp;
        fake::SetResult("Quorl_Detect_Ethtool", 0);
    }

    std::vector<Advert> adverts;
};

// ---------------------------------------------------------------------------------------------
// A wired root (wired_repeater) never searches for a parent. Without its cable it has no path to the
// recorder and must say so in every beacon until the cable is back.

struct WiredRootCase {
    const char* what;
    uint8_t wifiOverEth;  // with it, the cable's return goes through root promotion
};

void PrintTo(const WiredRootCase& c, std::ostream* os) { *os << c.what; }

class WiredRootTest : public RecoveryTest, public ::testing::WithParamInterface<WiredRootCase> {};

TEST_P(WiredRootTest, AdvertisesNoPlaceWhileItsCableIsOut) {
    record.IsRepeater = 1;
    record.WifiOverEth = GetParam().wifiOverEth;
    Build();
    CableRoot();
    fake::S().radio.ap.channel = 38;  // the notices are followed by the access point restore
    CameraLoop loop(*link);
    Passes(loop, 3);
    RecordAdverts();

    fake::SetResult("Quorl_Detect_Ethtool", -1);
    loop.Pass();
    ASSERT_GE(adverts.size(), 2u);
    // The watch's own rewrite keeps the level without relation; the next one says: no place, and
    // it goes out before the first notice.
    EXPECT_EQ(adverts[1].level, kNoPlace);
    EXPECT_EQ(adverts[1].noticesBefore, 0);
    EXPECT_EQ(log.Count("data:RepeaterOFFLINE"), 5);

    // Bridge upkeep restarting an access point found down (pass 10), level refreshes (15, 30).
    Passes(loop, 5);
    fake::SetResult("Quorl_Check_Ap", -1);
    loop.Pass();
    fake::SetResult("Quorl_Check_Ap", 0);
    Passes(loop, 20);
    EXPECT_EQ(loop.PassCount(), 30);
    EXPECT_GE(adverts.size(), 6u);
    for (size_t k = 0; k < adverts.size(); ++k) {
        EXPECT_DOUBLE_EQ(adverts[k].rela, 0.0) << "rewrite " << k;
        if (k > 0) {
            EXPECT_EQ(adverts[k].level, kNoPlace) << "rewrite " << k;
        }
    }
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);  // still a root: it never searches

    adverts.clear();
    fake::SetResult("Quorl_Detect_Ethtool", 0);
    loop.Pass();
    ASSERT_FALSE(adverts.empty());
    EXPECT_EQ(adverts.back().level, 1);
    EXPECT_DOUBLE_EQ(adverts.back().rela, 1.0);
    Passes(loop, 14);  // and the next level refresh keeps it
    EXPECT_EQ(adverts.back().level, 1);
    EXPECT_DOUBLE_EQ(adverts.back().rela, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Returns, WiredRootTest,
                         ::testing::Values(WiredRootCase{"cable back through root promotion", 1},
                                           WiredRootCase{"cable back without WifiOverEth", 0}));

// Without an Ethernet watch the cable is never measured: the wired root stays a root.
TEST_F(RecoveryTest, WiredRootWithAnUnmeasuredCableStaysARoot) {
    record.IsRepeater = 1;
    record.CheckEth = 0;
    Build();
    link->ap.info.level = 1;
    CameraLoop loop(*link);
    Passes(loop, 15);
    EXPECT_EQ(link->EthState, -2);
    EXPECT_EQ(link->ap.info.level, 1);
    EXPECT_DOUBLE_EQ(link->ap.info.rela, 1.0);
}

// A camera at level 2 below a wired root whose cable is out. The root keeps its access point up
// (off channel 38 its notices change nothing) and says it has no place in the tree; no other
// candidate is on this camera's channel, only the full search hears the recorder.
TEST_F(RecoveryTest, ChildOfAParentOutsideTheTreeLeavesItAtTheSecondCheck) {
    record.CheckEth = 0;
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    const uint8_t* const wiredRoot = kSibling;
    Pair(kRecorder);
    Pair(wiredRoot);
    Attach(wiredRoot, 2);
    fake::S().radio.onGetWifiInfo = [wiredRoot](const ScanRequest& req, _Wifi_Recv_Info* out, int) {
        static const uint8_t zero[6] = {};
        if (std::memcmp(req.macs[1], zero, 6) == 0)
            out[0] = Node(wiredRoot, -50, Fields(kNoPlace, 0));
        else if (req.channel == 0)
            out[0] = Node(kRecorder, -70, Fields(1, 100));
    };
    CameraLoop loop(*link);
    Passes(loop, 15);  // once is evidence only: a camera that is attaching says so for a while
    EXPECT_EQ(link->Connected, 1);
    EXPECT_EQ(loop.DelayTimes(), 1);
    EXPECT_DOUBLE_EQ(link->ap.info.rela, 0.0);

    Passes(loop, 14);
    ForgetCalls();
    loop.Pass();
    EXPECT_TRUE(log.Contains("father node is outside the tree, leaving it."));
    EXPECT_TRUE(CallsInOrder({"Quorl_StaMode_Stop", "Quorl_ApMode_Stop", "Quorl_Get_WifiInfo 0"}));
    EXPECT_EQ(link->Connected, 1);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kRecorder));
    EXPECT_EQ(link->ap.info.level, 2);
}

// ---------------------------------------------------------------------------------------------
// A camera that was a root through its cable (WifiOverEth) and loses it. Its former child hears it
// far better than the recorder does and still advertises level 2.

TEST_F(RecoveryTest, EthernetRootLosingItsCableLeavesTheTreeAndTakesNoFormerChild) {
    Build();
    Pair(kRecorder);
    Pair(kFormerChild);
    CableRoot();
    SetScan({Node(kFormerChild, -40, Fields(2, 100)), Node(kRecorder, -72, Fields(1, 100))});
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    CameraLoop loop(*link);
    Passes(loop, 4);
    ForgetCalls();
    RecordAdverts();

    fake::SetResult("Quorl_Detect_Ethtool", -1);
    loop.Pass();  // pass 5: also due for the periodic search
    // No place in the beacon (after the watch's own rewrite, which keeps the level without
    // relation), station and access point down so the children leave at once, then one search.
    EXPECT_TRUE(CallsInOrder({"Quorl_StaMode_Stop", "Quorl_ApMode_Stop", "Quorl_Get_WifiInfo 0"}));
    ASSERT_GE(adverts.size(), 2u);
    EXPECT_EQ(adverts[1].level, kNoPlace);
    EXPECT_DOUBLE_EQ(adverts[1].rela, 0.0);
    EXPECT_EQ(adverts[1].scansBefore, 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 2);  // channel 0 and 38, once

    EXPECT_EQ(link->Connected, 1);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kRecorder));
    EXPECT_EQ(link->ap.info.level, 2);
}

// ---------------------------------------------------------------------------------------------
// A camera at level 2 loses its station link. Its former child has not seen its own link drop yet
// and still advertises level 3.

class FormerSubtreeTest : public RecoveryTest {
protected:
    void SetUp() override {
        RecoveryTest::SetUp();
        record.CheckEth = 0;
        Build();
        Pair(kRecorder);
        Pair(kFormerChild);
        Pair(kSibling);
        Attach(kRecorder, 2);
    }

    // The next station check fails once; every later one (the connection's link wait) succeeds.
    static void LoseLinkOnce() { fake::QueueResults("Quorl_Check_StaLinkStatus", {-3}); }
};

TEST_F(FormerSubtreeTest, BestCandidateNotDeeperThanTheFormerLevelIsTaken) {
    Global::GetInstance()->ScanPeriod = 0;
    // The former child scores 0.79, the sibling at the former level 0.52.
    SetScan({Node(kFormerChild, -40, Fields(3, 100)), Node(kSibling, -70, Fields(2, 100))});
    LoseLinkOnce();
    CameraLoop loop(*link);
    loop.Pass();
    EXPECT_EQ(link->Connected, 1);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kSibling));
    EXPECT_EQ(link->ap.info.level, 3);
}

TEST_F(FormerSubtreeTest, LeavingTheTreeClearsTheAttachedStatus) {
    Global::GetInstance()->ScanPeriod = 0;
    Global::GetInstance()->LinkStatus = Global::kStaAttached;
    LoseLinkOnce();
    CameraLoop loop(*link);
    loop.Pass();  // nothing in reach
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(Global::GetInstance()->LinkStatus & Global::kStaAttached, 0u);
}

TEST_F(FormerSubtreeTest, DeeperParentsAreRefusedForOneUpkeepPeriodOnly) {
    Global::GetInstance()->ScanPeriod = 1;  // a search in every pass outside the tree
    SetScan({Node(kFormerChild, -40, Fields(3, 100))});
    LoseLinkOnce();
    CameraLoop loop(*link);
    Passes(loop, 15);  // the pass of the loss and the 14 after it
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 30);

    loop.Pass();
    EXPECT_EQ(link->Connected, 1);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kFormerChild));
}

// A parent taken in the window can be a stale node too; when it goes, the first loss's subtree may
// still linger, so its bound stays.
TEST_F(FormerSubtreeTest, SecondLossInTheWindowKeepsTheTighterBound) {
    Global::GetInstance()->ScanPeriod = 0;
    SetScan({Node(kSibling, -70, Fields(2, 100))});
    LoseLinkOnce();
    CameraLoop loop(*link);
    loop.Pass();
    ASSERT_EQ(link->ap.info.level, 3);

    ForgetCalls();
    SetScan({Node(kFormerChild, -40, Fields(3, 100))});
    LoseLinkOnce();
    loop.Pass();
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 0);
}

}  // namespace
}  // namespace camtest
