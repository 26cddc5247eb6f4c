// Two cameras that took each other as parent while the recorder's access point was away: cam1 hangs
// below cam2 and cam2 below cam1, both associated, both parent checks running. The engine plays one
// of them; the platform double's scans play the other and the recorder.
#include <algorithm>
#include <memory>

#include "BeaconRecord.h"
#include "support/WireFormats.h"
#include "loop_fixture.h"

namespace camtest {
namespace {

const uint8_t* const kRecorder = kMacA;
const uint8_t* const kOtherCamera = kMacB;
constexpr int kRssi = -68;

class CycleTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        record.CheckEth = 0;
        record.MaxLevel = 8;  // the camera program's default
        Build();
        Global::GetInstance()->ScanPeriod = 0;
        Pair(kRecorder);
        Pair(kOtherCamera);
    }

    // The parent re-measure sees `father`; the full scan reports `seen` in this order.
    static void Radio(const _Wifi_Recv_Info& father, const std::vector<_Wifi_Recv_Info>& seen) {
        fake::S().radio.onGetWifiInfo = [father, seen](const ScanRequest& req, _Wifi_Recv_Info* out, int) {
            static const uint8_t zero[6] = {};
            if (std::memcmp(req.macs[1], zero, 6) == 0) {
                out[0] = father;
                return;
            }
            for (size_t k = 0; k < seen.size(); ++k) out[k] = seen[k];
        };
    }

    // The parent re-measures see `fathers` in turn, the last one from then on; the full scan sees
    // nothing, so only the parent check moves the evidence.
    static void FatherSeenAs(const std::vector<_Wifi_Recv_Info>& fathers) {
        auto next = std::make_shared<size_t>(0);
        fake::S().radio.onGetWifiInfo = [fathers, next](const ScanRequest& req, _Wifi_Recv_Info* out, int) {
            static const uint8_t zero[6] = {};
            if (std::memcmp(req.macs[1], zero, 6) != 0) return;
            out[0] = fathers[std::min(*next, fathers.size() - 1)];
            ++*next;
        };
    }

    // Runs the passes up to and including the next parent check and re-evaluation.
    static void ToNextEvaluation(CameraLoop& loop) { Passes(loop, 15); }

    static testsupport::BeaconFields Advertised() {
        testsupport::BeaconFields f;
        EXPECT_TRUE(testsupport::DecodeBeaconText(fake::S().radio.insertedUserData, kKey, wire::kBeaconIv, f));
        return f;
    }

    int Switches() { return fake::CountCalls("Quorl_Wifi_DisConnect"); }
};

// This engine is cam2 at level 3, in reach of cam1 only. What its parent advertises decides what it
// offers to cameras that might join below it.
struct ParentAdvertCase {
    const char* what;
    int parentLevel;
    int parentRela;
    bool offersAPath;
};

void PrintTo(const ParentAdvertCase& c, std::ostream* os) { *os << c.what; }

class ChildOfTheCycle : public CycleTest, public ::testing::WithParamInterface<ParentAdvertCase> {};

TEST_P(ChildOfTheCycle, OffersNoPathThroughAParentWithoutOne) {
    const ParentAdvertCase& c = GetParam();
    Attach(kOtherCamera, 3);
    const _Wifi_Recv_Info parent = Node(kOtherCamera, kRssi, Fields(c.parentLevel, c.parentRela));
    Radio(parent, {parent});
    CameraLoop loop(*link);
    for (int evaluation = 0; evaluation < 3; ++evaluation) ToNextEvaluation(loop);

    // The parent stays: it is the only node in reach. The level is kept unless the check passes.
    EXPECT_EQ(Switches(), 0);
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kOtherCamera));
    const testsupport::BeaconFields f = Advertised();
    EXPECT_EQ(f.level, c.offersAPath ? c.parentLevel + 1 : 3) << c.what;
    if (c.offersAPath) {
        EXPECT_GT(f.rela, 0) << c.what;
    } else {
        EXPECT_EQ(f.rela, 0) << c.what;
        EXPECT_DOUBLE_EQ(link->ap.info.rela, 0.0) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Parents, ChildOfTheCycle,
    ::testing::Values(ParentAdvertCase{"parent below this camera, in the cycle", 4, 33, false},
                      ParentAdvertCase{"parent in the tree without relation", 2, 0, false},
                      ParentAdvertCase{"parent in the tree above", 2, 66, true}));

// A record under the parent's MAC that claims level 0 (an edited copy: the level travels in the
// clear) must not make this camera advertise itself as a root at level 1.
TEST_F(CycleTest, ParentSeenAtLevelZeroKeepsThisCamerasLevel) {
    Attach(kOtherCamera, 3);
    const _Wifi_Recv_Info forged = Node(kOtherCamera, kRssi, Fields(0, 100));
    Radio(forged, {forged});
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    EXPECT_EQ(Advertised().level, 3);
    EXPECT_EQ(link->ap.info.level.load(), 3);
}

// A camera searching for a parent never takes a node that offers no path, however well it hears it.
TEST_F(CycleTest, SearchingCameraPassesOverANodeWithoutPath) {
    Radio(_Wifi_Recv_Info{}, {Node(kOtherCamera, -40, Fields(3, 0))});
    link->go();
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 0);
    EXPECT_TRUE(log.Contains("Scanning ERROR, 0 result."));
}

// This engine is cam1 at level 4 below cam2; the recorder is back in reach. What cam2 advertises
// decides whether the cycle holds.
struct CycleCase {
    const char* what;
    int otherRela;
    bool leaves;
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.what; }

class ParentOfTheCycle : public CycleTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(ParentOfTheCycle, CameraReturnsToTheRecorder) {
    const CycleCase& c = GetParam();
    Attach(kOtherCamera, 4);
    const _Wifi_Recv_Info other = Node(kOtherCamera, kRssi, Fields(3, c.otherRela));
    Radio(other, {Node(kRecorder, kRssi, Fields(1, 100)), other});
    CameraLoop loop(*link);
    int evaluations = 0;
    while (evaluations < 8 && SameMac(link->sta.ParentMac, kOtherCamera)) {
        ToNextEvaluation(loop);
        ++evaluations;
    }
    if (!c.leaves) {
        // A child still advertising its old place keeps the cycle: the passing parent check wipes
        // the evidence the recorder gives at every evaluation.
        EXPECT_EQ(Switches(), 0) << c.what;
        EXPECT_EQ(loop.DelayTimes(), 1) << c.what;
        return;
    }
    // Two pieces of evidence per evaluation (failed parent check, recorder above): SwitchTimes 4
    // is exceeded at the third.
    EXPECT_EQ(evaluations, 3) << c.what;
    EXPECT_TRUE(SameMac(link->sta.ParentMac, kRecorder)) << c.what;
    EXPECT_EQ(link->Connected, 1);
    EXPECT_EQ(link->ap.info.level, 2);
    EXPECT_GT(Advertised().rela, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Children, ParentOfTheCycle,
    ::testing::Values(CycleCase{"child advertises no path (its parent sits deeper)", 0, true},
                      CycleCase{"child advertises its old place", 44, false}));

// A camera at level 2 below the recorder. Radios miss single beacons: a parent missing from one
// scan is no evidence of a cycle, and nothing a neighbour can see changes.
TEST_F(CycleTest, OneMissedParentScanChangesNothingANeighbourCanSee) {
    Attach(kRecorder, 2);
    const _Wifi_Recv_Info recorder = Node(kRecorder, kRssi, Fields(1, 100));
    FatherSeenAs({recorder, _Wifi_Recv_Info{}, recorder});
    CameraLoop loop(*link);
    ToNextEvaluation(loop);
    const std::string beacon = fake::S().radio.insertedUserData;
    const double rela = link->ap.info.rela;
    ASSERT_GT(Advertised().rela, 0);

    ToNextEvaluation(loop);  // the parent is missing from this scan
    EXPECT_EQ(fake::S().radio.insertedUserData, beacon);
    EXPECT_EQ(link->ap.info.level, 2);
    EXPECT_DOUBLE_EQ(link->ap.info.rela, rela);
    EXPECT_EQ(loop.DelayTimes(), 0);
    EXPECT_TRUE(log.Contains("ScanningFather Result rssi = 0"));

    ToNextEvaluation(loop);
    EXPECT_EQ(fake::S().radio.insertedUserData, beacon);
    EXPECT_EQ(Switches(), 0);
}

// What the parent checks saw after a first one that found the parent above, in order, and what the
// camera offers and has counted after the last.
enum class Seen { Above, Missing, Deeper, NoRelation, OutsideTree };

struct MissCase {
    const char* what;
    std::vector<Seen> checks;
    bool offersAPath;
    int delay;
};

void PrintTo(const MissCase& c, std::ostream* os) { *os << c.what; }

class ParentMissTest : public CycleTest, public ::testing::WithParamInterface<MissCase> {};

// The camera stays attached in every case (leaving a parent outside the tree at two checks in a
// row is loop_recovery_test's).
TEST_P(ParentMissTest, OnlyRepeatedMissesCountLikeACycle) {
    const MissCase& c = GetParam();
    Attach(kRecorder, 2);
    std::vector<_Wifi_Recv_Info> fathers = {Node(kRecorder, kRssi, Fields(1, 100))};
    for (Seen s : c.checks) {
        if (s == Seen::Above) fathers.push_back(Node(kRecorder, kRssi, Fields(1, 100)));
        if (s == Seen::Missing) fathers.push_back(_Wifi_Recv_Info{});
        if (s == Seen::Deeper) fathers.push_back(Node(kRecorder, kRssi, Fields(3, 50)));
        if (s == Seen::NoRelation) fathers.push_back(Node(kRecorder, kRssi, Fields(1, 0)));
        if (s == Seen::OutsideTree) fathers.push_back(Node(kRecorder, kRssi, Fields(127, 0)));
    }
    FatherSeenAs(fathers);
    CameraLoop loop(*link);
    for (size_t k = 0; k < fathers.size(); ++k) ToNextEvaluation(loop);
    EXPECT_EQ(link->Connected, 1) << c.what;
    EXPECT_EQ(loop.DelayTimes(), c.delay) << c.what;
    EXPECT_EQ(link->ap.info.level, 2) << c.what;
    EXPECT_EQ(link->ap.info.rela > 0, c.offersAPath) << c.what;
    EXPECT_EQ(Advertised().rela > 0, c.offersAPath) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ParentMissTest,
    ::testing::Values(MissCase{"missed once", {Seen::Missing}, true, 0},
                      MissCase{"missed twice in a row", {Seen::Missing, Seen::Missing}, false, 1},
                      MissCase{"missed three times in a row", {Seen::Missing, Seen::Missing, Seen::Missing}, false, 2},
                      MissCase{"missed, seen, missed", {Seen::Missing, Seen::Above, Seen::Missing}, true, 0},
                      MissCase{"seen deeper at once", {Seen::Deeper}, false, 1},
                      MissCase{"missed, then seen deeper", {Seen::Missing, Seen::Deeper}, false, 1},
                      MissCase{"seen without relation at once", {Seen::NoRelation}, false, 1},
                      MissCase{"seen outside the tree once", {Seen::OutsideTree}, false, 1},
                      MissCase{"outside the tree once, then above", {Seen::OutsideTree, Seen::Above}, true, 0}));

}  // namespace
}  // namespace camtest
