/*
 * Drives the station's Connect and DisConnect against the fake platform and checks three things:
 * the order of platform calls, the shared state in Global, and the log. A test builds a candidate
 * record as a scan would hand it on, scripts the link status the fake will report, and calls
 * Connect. A camera parent is joined with the credentials in its beacon record, a router with
 * those in the paired list. Time is virtual, so the link wait costs no real seconds.
 */
#include "support/FieldText.h"
#include "sta_fixture.h"
#include "support/WireFormats.h"

namespace camtest {
namespace {

using testsupport::BeaconFields;

// Starts from the case where everything works: kMacA is paired as mode 0 and the link check
// reports 0, which Connect takes as associated. Tests that need a failure override the link status
// before calling Connect.
class StaConnectTest : public StaTest {
protected:
    void SetUp() override {
        StaTest::SetUp();
        Pair(kMacA, 0);
        fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    }

    static BeaconFields Parent(int level, const std::string& passwd = "parent-pass") {
        BeaconFields f;
        f.level = level;
        f.rela = 100;
        f.passwd = passwd;
        f.ssid = "NVR_PARENT";
        return f;
    }

    // Takes the fake's lock, since the platform state is shared, and bounds the read by the
    // field's size because a 32-character pass phrase fills a field without a terminator.
    static std::string HostapdPasswd() {
        std::lock_guard<std::mutex> lock(fake::Lock());
        return libzet::FieldText(fake::S().radio.ap.passwd, sizeof fake::S().radio.ap.passwd);
    }
    static std::string StationPasswd() {
        std::lock_guard<std::mutex> lock(fake::Lock());
        return fake::S().radio.staPasswd;
    }
};

TEST_F(StaConnectTest, JoinsTheParentWithItsDecryptedCredentials) {
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1), 11, "NVR_PARENT");
    EXPECT_EQ(sta->Connect(cand), 0);

    EXPECT_EQ(StationPasswd(), "parent-pass");
    Global& g = *Global::GetInstance();
    EXPECT_EQ(g.GetCurAp().channel, 11);
    EXPECT_STREQ(g.GetCurAp().passwd, "own-pass-1");  // without SamePasswd only the channel follows
    EXPECT_TRUE(SameMac(sta->ParentMac, kMacA));
    EXPECT_STREQ(sta->ParentSsid, "NVR_PARENT");

    // Own access point rewritten on the parent's channel, station restarted, AP rebooted.
    std::vector<std::string> names = fake::CallNames();
    // The rewrite of the own access point anchors the order check, so it is asserted before its
    // index is used.
    const int set = fake::IndexOf("Quorl_Set_ApSsid");
    ASSERT_GE(set, 0);
    EXPECT_EQ(fake::Calls()[set].args, "NVR_TEST 11 0 1 0 0");
    EXPECT_EQ(HostapdPasswd(), "12345678");
    // Each search starts at the previous hit, so a call made too early is not found and the
    // chained comparison below fails. The order matters: the station is stopped before it gets new
    // credentials, and the access point reboots after the station is up again.
    const int stop = fake::IndexOf("Quorl_StaMode_Stop", set);
    const int connect = fake::IndexOf("Quorl_Wifi_Connect", stop);
    const int start = fake::IndexOf("Quorl_StaMode_Start", connect);
    const int apStop = fake::IndexOf("Quorl_ApMode_Stop", start);
    const int apStart = fake::IndexOf("Quorl_ApMode_Start", apStop);
    EXPECT_TRUE(stop > set && connect > stop && start > connect && apStop > start && apStart > apStop);
    EXPECT_EQ(fake::Calls()[connect].args, "NVR_PARENT 1");
}

// With SamePasswd set, the parent's pass phrase must reach two places: the shared access point
// record and the settings handed to the platform.
TEST_F(StaConnectTest, SamePasswdHandsTheParentsPassPhraseToTheOwnAccessPoint) {
    Global::GetInstance()->SamePasswd = 1;
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1), 11);
    EXPECT_EQ(sta->Connect(cand), 0);
    EXPECT_STREQ(Global::GetInstance()->GetCurAp().passwd, "parent-pass");
    EXPECT_EQ(HostapdPasswd(), "parent-pass");
}

struct PassphraseCase {
    std::string passwd;
    bool accepted;
};

class PassphraseTest : public StaConnectTest, public ::testing::WithParamInterface<PassphraseCase> {};

TEST_P(PassphraseTest, OnlyEightToThirtyTwoPrintableCharactersAreAccepted) {
    // The pass phrase travels inside the beacon record, so it is checked after decoding and not
    // where the user typed it.
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1, GetParam().passwd), 11);
    const int result = sta->Connect(cand);
    if (GetParam().accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(StationPasswd(), GetParam().passwd.substr(0, 32));
        EXPECT_EQ(Global::GetInstance()->ScanPeriod, 5);
    } else {
        EXPECT_EQ(result, -1);
        // A refusal costs 5 on the scan period: 10 here against 5 for an accepted pass phrase.
        EXPECT_EQ(Global::GetInstance()->ScanPeriod, 10);
        EXPECT_TRUE(log.Contains("Connect failed,ERROR KEY!"));
        // The check comes before any side effect. Neither the access point nor the station is
        // touched, and the channel stays at the 6 of the camera record instead of moving to the
        // candidate's 11.
        EXPECT_EQ(fake::CountCalls("Quorl_Set_ApSsid"), 0);
        EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 0);
        EXPECT_EQ(Global::GetInstance()->GetCurAp().channel, 6);
    }
}

// Seven characters fail and eight pass, which pins the lower bound; 32 is the longest accepted
// length tried. The entries with \x01 and the tab are 9 and 10 characters long, so they fail for
// the control character and not for their length. Blank and tilde are the two ends of the
// printable ASCII range.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PassphraseTest,
    ::testing::Values(PassphraseCase{"1234567", false}, PassphraseCase{"12345678", true},
                      PassphraseCase{std::string(32, 'x'), true}, PassphraseCase{"pass\x01word", false},
                      PassphraseCase{"", false}, PassphraseCase{"tab\there-x", false},
                      PassphraseCase{"with blanks ~!", true}));

// A record built with another key takes the same refusal path as a bad pass phrase. From 180 the
// first refusal gives 185; the second would give 190 but is held at 185, so a permanently wrong
// neighbour cannot stretch the search without limit.
TEST_F(StaConnectTest, WrongKeyIsRefusedAndSlowsTheSearchDownUpTo185) {
    _Wifi_Recv_Info cand =
        testsupport::DecodedBeaconRecord(kMacA, -60, 11, Parent(1), kWrongKey, wire::kBeaconIv, "NVR_PARENT");
    Global& g = *Global::GetInstance();
    g.ScanPeriod = 180;
    EXPECT_EQ(sta->Connect(cand), -1);
    EXPECT_EQ(g.ScanPeriod, 185);
    EXPECT_EQ(sta->Connect(cand), -1);
    EXPECT_EQ(g.ScanPeriod, 185);
}

// The candidate is already the parent and the link check reports 0 from SetUp, so Connect succeeds
// without associating again.
TEST_F(StaConnectTest, CurrentParentStillAssociatedIsKept) {
    std::memcpy(sta->ParentMac, kMacA, 6);
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1), 11);
    EXPECT_EQ(sta->Connect(cand), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_StaMode_Start"), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_StaMode_Stop"), 1);
}

TEST_F(StaConnectTest, CurrentParentNoLongerAssociatedIsJoinedAgain) {
    std::memcpy(sta->ParentMac, kMacA, 6);
    // Queued results are used up before the fixed one. The first check sees -3 and forces a new
    // association; later checks see the 0 from SetUp, so Connect still returns 0.
    fake::QueueResults("Quorl_Check_StaLinkStatus", {-3});
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1), 11);
    EXPECT_EQ(sta->Connect(cand), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 1);
}

// A mode 2 entry goes through Quorl_StaMode_Connect instead of Quorl_Wifi_Connect. Name and pass
// phrase come from the paired entry, but the channel comes from the scan: 3, not the stored 11.
TEST_F(StaConnectTest, RouterIsJoinedWithTheStoredCredentials) {
    Pair(kMacB, 2, "home-router", "router-pass", 11);
    _Wifi_Recv_Info cand = testsupport::PlainRecord(kMacB, -60, 3, "home-router");
    EXPECT_EQ(sta->Connect(cand), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Wifi_Connect"), 0);
    const int at = fake::IndexOf("Quorl_StaMode_Connect");
    ASSERT_GE(at, 0);
    EXPECT_EQ(fake::Calls()[at].args, "home-router " + MacText(kMacB));
    EXPECT_EQ(StationPasswd(), "router-pass");
    EXPECT_EQ(Global::GetInstance()->GetCurAp().channel, 3);
}

// The scan reports an empty name, so Connect fills cand.ssid from the decoded beacon. The
// candidate is therefore changed by the call.
TEST_F(StaConnectTest, HiddenParentIsJoinedByTheNameFromItsRecord) {
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1), 11, "");
    EXPECT_EQ(sta->Connect(cand), 0);
    EXPECT_STREQ(cand.ssid, "NVR_PARENT");
    EXPECT_EQ(fake::Calls()[fake::IndexOf("Quorl_Wifi_Connect")].args, "NVR_PARENT 1");
}

// Expected access point calls after a join. leaf sets IsConnectRepeater, which keeps the access
// point down whatever the level: the parent at level 1 gives one stop and one start without it,
// but one stop and no start with it.
struct SettleCase {
    int parentLevel;
    bool leaf;
    int apStops;
    int apStarts;
    const char* logLine;
};

class SettleTest : public StaConnectTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettleTest, OwnAccessPointFollowsTheLevel) {
    Global::GetInstance()->IsConnectRepeater = GetParam().leaf ? 1 : 0;
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(GetParam().parentLevel), 11);
    EXPECT_EQ(sta->Connect(cand), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Stop"), GetParam().apStops);
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Start"), GetParam().apStarts);
    EXPECT_TRUE(log.Contains(GetParam().logLine));
}

// MaxLevel is 4: a parent at level 2 leaves this node room for children, level 3 does not.
INSTANTIATE_TEST_SUITE_P(Levels, SettleTest,
                         ::testing::Values(SettleCase{1, false, 1, 1, "Reboot AP<end>"},
                                           SettleCase{2, false, 1, 1, "Reboot AP<end>"},
                                           SettleCase{3, false, 0, 0, "max level & Down AP"},
                                           SettleCase{1, true, 1, 0, "max level & Down AP IsConnectRepeater"}));

// Fifteen checks over 15000 virtual milliseconds make one check per second. The association itself
// was accepted, so the new parent is recorded even though the link never came up.
TEST_F(StaConnectTest, LinkWaitGivesUpAfterFifteenSecondsWithTheLastStatus) {
    fake::SetResult("Quorl_Check_StaLinkStatus", -4);
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1), 11);
    const uint64_t before = clock->NowMs();
    EXPECT_EQ(sta->Connect(cand), -4);
    EXPECT_EQ(fake::CountCalls("Quorl_Check_StaLinkStatus"), 15);
    EXPECT_EQ(clock->NowMs() - before, 15000u + 100u);  // plus the two 50 ms pauses of the AP reboot
    EXPECT_TRUE(SameMac(sta->ParentMac, kMacA));
}

TEST_F(StaConnectTest, LinkWaitEndsAtTheFirstAssociation) {
    // Two queued failures, then the fixed 0: the third check ends the wait.
    fake::QueueResults("Quorl_Check_StaLinkStatus", {-4, -4});
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1), 11);
    EXPECT_EQ(sta->Connect(cand), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Check_StaLinkStatus"), 3);
}

// Here the associate call itself fails, unlike in the timeout test, so ParentMac must keep its old
// value. The result is the link status -3, not the -1 of the failed call.
TEST_F(StaConnectTest, FailedAssociateKeepsTheOldParent) {
    fake::SetResult("Quorl_Wifi_Connect", -1);
    fake::SetResult("Quorl_Check_StaLinkStatus", -3);
    std::memcpy(sta->ParentMac, kMacC, 6);
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1), 11);
    EXPECT_EQ(sta->Connect(cand), -3);
    EXPECT_TRUE(SameMac(sta->ParentMac, kMacC));
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Start"), 0);
}

// Covers an accepted pass phrase, a refused one and the node's own. Short-7 has seven characters,
// so it exercises the refusal's log line. It is refused although kMacA is by then the associated
// parent, so the key check comes before the shortcut that keeps a current parent.
TEST_F(StaConnectTest, NoSecretReachesTheLog) {
    Global::GetInstance()->SamePasswd = 1;
    _Wifi_Recv_Info cand = Candidate(kMacA, -60, Parent(1, "Secret-Pass-77"), 11);
    EXPECT_EQ(sta->Connect(cand), 0);
    _Wifi_Recv_Info bad = Candidate(kMacA, -60, Parent(1, "Short-7"), 11);
    EXPECT_EQ(sta->Connect(bad), -1);
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Secret-Pass-77"), std::string::npos);
    EXPECT_EQ(text.find("Short-7"), std::string::npos);
    EXPECT_EQ(text.find("own-pass-1"), std::string::npos);
    // Shows that the log did record the join, so the searches above did not pass on an empty text.
    EXPECT_TRUE(log.Contains("ssid = NVR_PARENT"));
}

// Only the station bit is cleared from LinkStatus; the Ethernet bit must survive because the wired
// link is independent of the parent. The exact call list also shows that the own access point goes
// down with the parent.
TEST_F(StaTest, DisConnectLeavesTheParent) {
    Global::GetInstance()->LinkStatus = Global::kStaAttached | Global::kEthUp;
    std::memcpy(sta->ParentMac, kMacA, 6);
    EXPECT_EQ(sta->DisConnect(), 0);
    EXPECT_EQ(Global::GetInstance()->LinkStatus, Global::kEthUp);
    EXPECT_EQ(fake::CallNames(), (std::vector<std::string>{"Quorl_Wifi_DisConnect", "Quorl_ApMode_Stop"}));
    const uint8_t zero[6] = {};
    EXPECT_TRUE(SameMac(sta->ParentMac, zero));
    EXPECT_TRUE(log.Contains("Do DisConnect,LinkStatus = 0x0001"));
}

}  // namespace
}  // namespace camtest
