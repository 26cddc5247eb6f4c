/*
 * Checks how the station picks a parent from scan results, and how it looks up the parent it
 * already has. Tests pair nodes, give the fake platform a list of records and call Scanning, which
 * decodes and scores the candidates and returns the best one with score, level and relation
 * written into the record. A candidate whose score is 0 is dropped, and when none is left the
 * returned record has rssi 0, which the tests use as the sign for no candidate. ScanningFather
 * asks for the current parent alone and depends on ParentMac being set first.
 */
#include "sta_fixture.h"

namespace camtest {
namespace {

using testsupport::BeaconFields;

// Compares raw bytes, padding included, so the record must have been cleared as a whole and not
// field by field.
bool IsAllZero(const _Wifi_Recv_Info& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    for (size_t k = 0; k < sizeof r; ++k)
        if (p[k] != 0) return false;
    return true;
}

TEST_F(StaTest, ScanRequestNamesThePairedNodesAndTheChannel) {
    Pair(kMacA, 0);
    Pair(kMacB, 1);
    ScanRequest seen{};
    // The hook runs in place of a radio scan and keeps a copy of the request, which can then be
    // checked after Scanning returns.
    fake::S().radio.onGetWifiInfo = [&](const ScanRequest& req, _Wifi_Recv_Info*, int count) {
        seen = req;
        EXPECT_EQ(count, 14);
    };
    sta->Scanning(38);
    EXPECT_EQ(seen.kind, 1);
    EXPECT_EQ(seen.channel, 38);
    EXPECT_TRUE(SameMac(seen.macs[0], kMacA));
    EXPECT_TRUE(SameMac(seen.macs[1], kMacB));
    const uint8_t zero[6] = {};
    // Two nodes are paired, so the third address slot must be zero; a leftover address there would
    // ask for a node that is not paired.
    EXPECT_TRUE(SameMac(seen.macs[2], zero));
    EXPECT_TRUE(log.Contains("On Scanning,channel = 38"));
}

TEST_F(StaTest, NoNodeInRangeGivesTheAllZeroRecord) {
    Pair(kMacA, 0);
    const _Wifi_Recv_Info best = sta->Scanning(0);
    EXPECT_TRUE(IsAllZero(best));
    EXPECT_EQ(best.rssi, 0);
}

TEST_F(StaTest, BestScoreWinsAndIsWrittenIntoTheRecord) {
    Pair(kMacA, 0);
    Pair(kMacB, 0);
    // A: level 1 at -70 dBm scores 0.622; B: level 2 at -50 dBm scores 0.99 - 0.1 = 0.89.
    SetScan({Node(kMacA, -70, Fields(1, 100)), Node(kMacB, -50, Fields(2, 100))});
    const _Wifi_Recv_Info best = sta->Scanning(0);
    EXPECT_TRUE(SameMac(best.bssid, kMacB));
    EXPECT_NEAR(quorl::GetScore(best), 0.89, 1e-9);
    // The decoded values are stored in the record itself, so a caller can read level and relation
    // without decoding the beacon again.
    EXPECT_EQ(quorl::RecordByte(best, quorl::kRecLevel), 2);
    EXPECT_EQ(quorl::RecordByte(best, quorl::kRecRela), 100);
    EXPECT_EQ(quorl::RecordByte(best, quorl::kRecWpa), 1);
}

// B is paired second but reported first and still wins, so the order of the scan decides and not
// that of the paired list. A later candidate has to score strictly higher to replace the best one.
TEST_F(StaTest, EqualScoresKeepTheNodeReportedFirst) {
    Pair(kMacA, 0);
    Pair(kMacB, 0);
    SetScan({Node(kMacB, -60, Fields(1, 80)), Node(kMacA, -60, Fields(1, 80))});
    EXPECT_TRUE(SameMac(sta->Scanning(0).bssid, kMacB));
}

// MaxLevel is 4 in the camera record, so a child of A would sit at level 5. A is excluded despite
// its much stronger signal, and alone it yields no candidate at all.
TEST_F(StaTest, NodeAtTheDeepestLevelTakesNoChildren) {
    Pair(kMacA, 0);
    Pair(kMacB, 0);
    SetScan({Node(kMacA, -30, Fields(4, 100)), Node(kMacB, -60, Fields(3, 100))});
    const _Wifi_Recv_Info best = sta->Scanning(0);
    EXPECT_TRUE(SameMac(best.bssid, kMacB));
    SetScan({Node(kMacA, -30, Fields(4, 100))});
    EXPECT_EQ(sta->Scanning(0).rssi, 0);
}

// A bound on the parent's level drops the deeper candidates before the best one is chosen.
TEST_F(StaTest, LevelBoundKeepsTheBestCandidateWithinIt) {
    Pair(kMacA, 0);
    Pair(kMacB, 0);
    Pair(kMacC, 0);
    // A: level 3, 0.79; B: level 2, 0.52; C: level 1, 0.49.
    SetScan({Node(kMacA, -40, Fields(3, 100)), Node(kMacB, -70, Fields(2, 100)), Node(kMacC, -75, Fields(1, 100))});
    // Without a bound the level 3 node wins: its link factor is capped at 0.99 and loses 0.1 for
    // each of two levels, which gives 0.79.
    EXPECT_TRUE(SameMac(sta->Scanning(0).bssid, kMacA));
    sta->DeepestParentLevel = 2;
    const _Wifi_Recv_Info best = sta->Scanning(0);
    EXPECT_TRUE(SameMac(best.bssid, kMacB));
    EXPECT_NEAR(quorl::GetScore(best), 0.5222, 1e-3);
    // The bound is inclusive: with 2 the level 2 node could still win, with 1 only C is left
    // although it has the lowest score.
    sta->DeepestParentLevel = 1;
    EXPECT_TRUE(SameMac(sta->Scanning(0).bssid, kMacC));
}

TEST_F(StaTest, LevelPenaltyNeverMakesAScoreNegative) {
    Pair(kMacA, 0);
    // 0.01 from a weak link minus two levels of penalty would be negative: no candidate.
    SetScan({Node(kMacA, -95, Fields(3, 100))});
    EXPECT_EQ(sta->Scanning(0).rssi, 0);
}

// The bonus keeps a node from changing parents over small differences in signal. It is added to a
// score that is already positive, so it cannot turn an unusable parent into a candidate.
TEST_F(StaTest, CurrentParentGetsTheBonusOnlyWhenItAlreadyScores) {
    Pair(kMacA, 0);
    Pair(kMacB, 0);
    std::memcpy(sta->ParentMac, kMacA, 6);
    // A (parent): 0.622 + 0.08 = 0.702 beats B: 0.670 (level 1 at -68 dBm).
    SetScan({Node(kMacB, -68, Fields(1, 100)), Node(kMacA, -70, Fields(1, 100))});
    _Wifi_Recv_Info best = sta->Scanning(0);
    EXPECT_TRUE(SameMac(best.bssid, kMacA));
    EXPECT_NEAR(quorl::GetScore(best), 0.6222 + 0.08, 1e-3);

    // A parent that advertises no relation scores 0 and gets no bonus.
    SetScan({Node(kMacA, -40, Fields(1, 0))});
    EXPECT_EQ(sta->Scanning(0).rssi, 0);
}

TEST_F(StaTest, BonusIsCappedAtOne) {
    Pair(kMacA, 0);
    std::memcpy(sta->ParentMac, kMacA, 6);
    // The link is capped at 0.99 and level 1 has no penalty, so the bonus would give 1.07 without
    // the cap.
    SetScan({Node(kMacA, -30, Fields(1, 100))});
    EXPECT_DOUBLE_EQ(quorl::GetScore(sta->Scanning(0)), 1.0);
}

// A router advertises no beacon data, so its relation is taken as 100 and written into the record.
// At -70 dBm that leaves the plain link factor of 0.6222, without a level penalty.
TEST_F(StaTest, RouterIsScoredFromFullRelation) {
    Pair(kMacA, 2, "home-router", "router-pass", 11);
    SetScan({testsupport::PlainRecord(kMacA, -70, 11, "home-router")});
    const _Wifi_Recv_Info best = sta->Scanning(0);
    EXPECT_TRUE(SameMac(best.bssid, kMacA));
    EXPECT_EQ(quorl::RecordByte(best, quorl::kRecRela), 100);
    EXPECT_NEAR(quorl::GetScore(best), 0.6222, 1e-3);
}

// With IsConnectRepeater set, the kind of the paired entry outranks the signal: the mode 1 node at
// -80 dBm beats the mode 0 node at -40 dBm, and the latter is not even a fallback when it is
// alone.
TEST_F(StaTest, LeafStationOnlyChoosesWiredRepeatersOrRouters) {
    Global::GetInstance()->IsConnectRepeater = 1;
    Pair(kMacA, 0);
    Pair(kMacB, 1);
    SetScan({Node(kMacA, -40, Fields(1, 100)), Node(kMacB, -80, Fields(1, 100))});
    EXPECT_TRUE(SameMac(sta->Scanning(0).bssid, kMacB));
    SetScan({Node(kMacA, -40, Fields(1, 100))});
    EXPECT_EQ(sta->Scanning(0).rssi, 0);
}

// Any radio in reach names its network: the name reaches the log escaped, so it can neither split
// the line nor forge one of its own.
TEST_F(StaTest, ScannedNetworkNamesAreLoggedEscaped) {
    Pair(kMacA, 0);
    SetScan({Node(kMacA, -60, Fields(1, 100), 6, "evil\n[Error]forged\x1b[2J")});
    sta->Scanning(0);
    EXPECT_TRUE(log.Contains("-ssid:evil\\x0A[Error]forged\\x1B[2J,rssi=")) << log.Text();
    EXPECT_FALSE(log.Contains("\n[Error]forged"));
}

TEST_F(StaTest, OverlongBeaconTextStaysInsideTheRecord) {
    Pair(kMacA, 0);
    _Wifi_Recv_Info r = testsupport::PlainRecord(kMacA, -60, 6, "NODE");
    // The decoder has to take its limit from the field's size, since a search for a terminator
    // would run past the record.
    std::memset(r.data, 'B', sizeof r.data);  // no terminator anywhere
    SetScan({r});
    const _Wifi_Recv_Info best = sta->Scanning(0);
    // 'B' decodes to 0x04 0x10 0x41 ...: level 4 = MaxLevel, so no candidate.
    EXPECT_EQ(best.rssi, 0);
}

// One candidate through every step of the score: base value by kind, metric, the 0.99 cap, level
// penalty, parent bonus and the deepest level. Metric 1.7/0.03/0.7, bonus 0.08, penalty 0.1.
struct ScoreCase {
    const char* what;
    // Level and relation are not used for mode 2, whose record carries no beacon data; those rows
    // leave both at 0.
    int level;
    int rela;
    int rssi;
    int mode;     // kind of the paired entry; 2 = router (no beacon data)
    bool parent;  // the candidate is the current parent
    bool leaf;    // IsConnectRepeater
    // Expected score; 0.0 means that Scanning must return no candidate.
    double score;
};

// GoogleTest finds this by argument-dependent lookup and prints the description for a failed case;
// without it the parameter would appear as a dump of bytes.
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.what; }

class ScoreTest : public StaTest, public ::testing::WithParamInterface<ScoreCase> {};

TEST_P(ScoreTest, CandidateScore) {
    const ScoreCase& c = GetParam();
    Global::GetInstance()->IsConnectRepeater = c.leaf ? 1 : 0;
    Pair(kMacA, c.mode, "home-router", "router-pass", 6);
    if (c.parent) std::memcpy(sta->ParentMac, kMacA, 6);
    SetScan({c.mode == 2 ? testsupport::PlainRecord(kMacA, c.rssi, 6, "home-router")
                         : Node(kMacA, c.rssi, Fields(c.level, c.rela))});
    const _Wifi_Recv_Info best = sta->Scanning(0);
    // An exact comparison is fine here because the value is a literal from the table and not a
    // computed score.
    if (c.score == 0.0) {
        EXPECT_EQ(best.rssi, 0) << c.what;
    } else {
        EXPECT_TRUE(SameMac(best.bssid, kMacA)) << c.what;
        EXPECT_NEAR(quorl::GetScore(best), c.score, 1e-3) << c.what;
    }
}

// At -60 dBm the link factor is 0.8346. A relation of 20 is raised to 50 %, giving 0.4173, and one
// level of penalty leaves 0.3173; the same link as current parent gains 0.08 and reaches 0.3973.
// At -95 dBm the 0.01 of the weakest link minus 0.2 is not positive, so the bonus is withheld.
// Level 0 excludes a camera but not a router.
INSTANTIATE_TEST_SUITE_P(
    Steps, ScoreTest,
    ::testing::Values(ScoreCase{"level 0 is outside the tree", 0, 100, -70, 0, false, false, 0.0},
                      ScoreCase{"deeper than any node may be", 5, 100, -30, 0, false, false, 0.0},
                      ScoreCase{"root level", 1, 100, -70, 0, false, false, 0.6222},
                      ScoreCase{"two levels of penalty", 3, 100, -60, 0, false, false, 0.6346},
                      ScoreCase{"capped at 0.99 before the penalty", 2, 100, -30, 0, false, false, 0.89},
                      ScoreCase{"relation floor of 50 %", 2, 20, -60, 0, false, false, 0.3173},
                      ScoreCase{"parent bonus", 2, 50, -60, 0, true, false, 0.3973},
                      ScoreCase{"bonus capped at 1", 1, 100, -30, 0, true, false, 1.0},
                      ScoreCase{"penalty leaves nothing, no bonus", 3, 100, -95, 0, true, false, 0.0},
                      ScoreCase{"deepest level", 4, 100, -30, 0, false, false, 0.0},
                      ScoreCase{"deepest level even as parent", 4, 100, -30, 0, true, false, 0.0},
                      ScoreCase{"no relation advertised", 1, 0, -30, 0, false, false, 0.0},
                      ScoreCase{"router from a relation of 100", 0, 0, -60, 2, false, false, 0.8346},
                      ScoreCase{"leaf ignores a plain camera", 1, 100, -40, 0, false, true, 0.0},
                      ScoreCase{"leaf takes a wired repeater", 1, 100, -60, 1, false, true, 0.8346},
                      ScoreCase{"leaf takes a router", 0, 0, -60, 2, false, true, 0.8346}));

// ParentMac is all zero in a fresh station, which stands for having no parent. The request must
// stop before the platform call, as there is no address to ask for.
TEST_F(StaTest, FatherScanWithoutParentScansNothing) {
    const _Wifi_Recv_Info r = sta->ScanningFather();
    EXPECT_TRUE(IsAllZero(r));
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);
    EXPECT_TRUE(log.Contains("empty father node"));
}

// Channel of the own access point and the channel expected in the request. 0 and 15 are replaced,
// by 9 and 2, while 6 and 38 pass through unchanged.
struct FatherChannelCase {
    int apChannel;
    int scanChannel;
};

class FatherChannelTest : public StaTest, public ::testing::WithParamInterface<FatherChannelCase> {};

TEST_P(FatherChannelTest, ScansTheParentOnTheChannelOfItsOwnAccessPoint) {
    // The own access point follows the parent's channel when joining, so its channel tells where
    // the parent can be heard.
    Global::GetInstance()->EditCurAp([this](ApInfo& ap) { ap.channel = GetParam().apChannel; });
    std::memcpy(sta->ParentMac, kMacA, 6);
    ScanRequest seen{};
    fake::S().radio.onGetWifiInfo = [&](const ScanRequest& req, _Wifi_Recv_Info* out, int) {
        seen = req;
        // The hook delivers the record still encrypted, so the level and relation checked below
        // prove that ScanningFather decodes it itself.
        out[0] = Node(kMacA, -60, Fields(2, 70));
    };
    const _Wifi_Recv_Info r = sta->ScanningFather();
    EXPECT_EQ(seen.channel, GetParam().scanChannel);
    EXPECT_TRUE(SameMac(seen.macs[0], kMacA));
    const uint8_t zero[6] = {};
    EXPECT_TRUE(SameMac(seen.macs[1], zero));
    EXPECT_EQ(quorl::RecordByte(r, quorl::kRecLevel), 2);
    EXPECT_EQ(quorl::RecordByte(r, quorl::kRecRela), 70);
}

INSTANTIATE_TEST_SUITE_P(Channels, FatherChannelTest,
                         ::testing::Values(FatherChannelCase{0, 9}, FatherChannelCase{15, 2},
                                           FatherChannelCase{6, 6}, FatherChannelCase{38, 38}));

// The looked-up router reports 90, whereas Scanning writes 100 for the same kind of node; the two
// paths must not be merged without keeping this difference.
TEST_F(StaTest, RouterParentIsReportedWithRelation90) {
    Pair(kMacA, 2, "home-router", "router-pass", 11);
    std::memcpy(sta->ParentMac, kMacA, 6);
    SetScan({testsupport::PlainRecord(kMacA, -60, 11, "home-router")});
    EXPECT_EQ(quorl::RecordByte(sta->ScanningFather(), quorl::kRecRela), 90);
}

}  // namespace
}  // namespace camtest
