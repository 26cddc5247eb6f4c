// Two cameras that took each other as parent while the recorder's access point was away: cam1 hangs
// below cam2 and cam2 below cam1, both associated, both parent checks running. The engine plays one
// of them; the platform double's scans play the other and the recorder.
#include "BeaconRecord.h"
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

    // Runs the passes up to and including the next parent check and re-evaluation.
    static void ToNextEvaluation(CameraLoop& loop) { Passes(loop, 15); }

    static testsupport::BeaconFields Advertised() {
        testsupport::BeaconFields f;
        EXPECT_TRUE(testsupport::DecodeBeaconText(fake::S().radio.insertedUserData, kKey, airbond_settings::kBeaconIv, f));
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
                      ParentAdvertCase{"parent outside the tree", 127, 0, false},
                      ParentAdvertCase{"parent in the tree without relation", 2, 0, false},
                      ParentAdvertCase{"parent in the tree above", 2, 66, true}));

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

}  // namespace
}  // namespace camtest
