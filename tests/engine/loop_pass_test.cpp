/*
 * Steps CameraLoop one pass at a time against a faked radio and checks which work falls due in
 * which pass, and how the loop answers a change of the Ethernet cable or the station link. A test
 * adjusts `record`, calls Build(), then sets Global and link state, and only after that constructs
 * the loop on the link. Results of the Quorl_ calls are prepared through `fake`; recorded calls,
 * Events(), the log and the link's fields are compared afterwards. Periodic work is expected in
 * passes that are multiples of its period, so an added or dropped pass shifts the expectations.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "FileText.h"
#include "loop_fixture.h"

namespace camtest {
namespace {

using PassEnd = CameraLoop::PassEnd;

class PassTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        record.CheckEth = 0;  // Ethernet stays unmeasured unless a test watches it
    }
};

// The search period here is 5: passes 1 to 4 make no scan, pass 5 makes the first search, and
// passes 6 to 10 contain one more. Each search accounts for two Quorl_Get_WifiInfo calls, hence 2
// and then 4.
TEST_F(PassTest, PeriodicSearchFirstRunsInPassN) {
    Build();
    CameraLoop loop(*link);
    Passes(loop, 4);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);
    loop.Pass();
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 2);
    Passes(loop, 5);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 4);
    EXPECT_EQ(loop.PassCount(), 10);
}

TEST_F(PassTest, PeriodZeroDisablesTheTask) {
    record.AnnouncePeriod = 0;
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    CameraLoop loop(*link);
    Passes(loop, 30);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_MacAddr"), 0);
}

// With a period of 3, nine passes announce in passes 3, 6 and 9. The second half runs the same
// loop for nine more passes, which contain three due turns again, so the zero comes from NoMacDb
// and not from the timing.
TEST_F(PassTest, AnnouncesEveryAnnouncePeriodUnlessThereIsNoPairedList) {
    record.AnnouncePeriod = 3;
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    CameraLoop loop(*link);
    Passes(loop, 9);
    EXPECT_EQ(Count("Quorl_Get_MacAddr", "p2p0"), 3);

    Global::GetInstance()->NoMacDb = 1;
    ForgetCalls();
    Passes(loop, 9);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_MacAddr"), 0);
}

TEST_F(PassTest, StationsScanFromWiredRootsDoNot) {
    record.IsRepeater = 1;
    Build();
    CameraLoop loop(*link);
    Passes(loop, 10);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);
}

// One value of Quorl_Detect_Ethtool, returned by every probe of the test, with what the first pass
// must report for it. `logLine` is null where no line is looked for.
struct EthCase {
    int probe;
    uint8_t wifiOverEth;
    std::vector<int> statuses;
    std::vector<std::string> setIp;
    const char* logLine;
    int ethState;
};

// LoopTest already brings ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class EthernetTest : public LoopTest, public ::testing::WithParamInterface<EthCase> {};

TEST_P(EthernetTest, FirstProbeIsComparedWithTheUnmeasuredState) {
    const EthCase& c = GetParam();
    record.WifiOverEth = c.wifiOverEth;
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    Global::GetInstance()->CanChangeAp = 0;
    link->Connected = 1;
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    fake::SetResult("Quorl_Detect_Ethtool", c.probe);
    CameraLoop loop(*link);
    loop.Pass();

    EXPECT_EQ(link->EthState, c.ethState);
    EXPECT_EQ(Events().statuses, c.statuses);
    EXPECT_EQ(Events().setIp, c.setIp);
    if (c.logLine) {
        EXPECT_TRUE(log.Contains(c.logLine));
    }
    // The link starts at EthState -2, so a probe of -2 is no change and ends after one call. For
    // -1 or 0 the first probe differs, a second one confirms it, and the beacon record is
    // rewritten.
    const bool changed = c.probe != -2;
    EXPECT_EQ(fake::CountCalls("Quorl_Detect_Ethtool"), changed ? 2 : 1);
    EXPECT_EQ(fake::CountCalls("Quorl_Insert_UserData") > 0, changed);

    // ForgetCalls() drops the recorded calls but not the Events() lists, so comparing with the
    // same statuses again proves that the second pass added none.
    ForgetCalls();
    loop.Pass();  // nothing changed: one probe, nothing reported
    EXPECT_EQ(fake::CountCalls("Quorl_Detect_Ethtool"), 1);
    EXPECT_EQ(Events().statuses, c.statuses);
}

// Only a link found up reports statuses, 1 then 2. WifiOverEth decides which interface gets the
// address: br0 with it, eth0 without.
INSTANTIATE_TEST_SUITE_P(
    Probes, EthernetTest,
    ::testing::Values(EthCase{-1, 1, {}, {}, "ETH0 OFFLINE.LinkStatus = 0x0000", -1},
                      EthCase{-2, 1, {}, {}, nullptr, -2},
                      EthCase{0, 1, {1, 2}, {"br0"}, "ETH0 ONLINE.LinkStatus = 0x0001", 0},
                      EthCase{0, 0, {1, 2}, {"eth0"}, "SetIP eth0", 0}));

// Several passes of the Ethernet watch: a change seen by the first probe is confirmed by a second
// one, and the second result is what the loop keeps.
struct EthSequenceCase {
    const char* what;
    std::vector<int> probes;  // in call order; the last one repeats
    std::vector<int> states;  // EthState after each pass
    std::vector<int> statuses;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures, so it
// has to stay in the namespace of EthSequenceCase.
void PrintTo(const EthSequenceCase& c, std::ostream* os) { *os << c.what; }

class EthSequenceTest : public LoopTest, public ::testing::WithParamInterface<EthSequenceCase> {};

TEST_P(EthSequenceTest, StateFollowsTheConfirmingProbe) {
    const EthSequenceCase& c = GetParam();
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    // All probes but the last are queued and the last becomes the standing result, so passes
    // beyond the list still get an answer. A list of one queues nothing; an empty list is not
    // allowed, since back() needs an element.
    for (size_t k = 0; k + 1 < c.probes.size(); ++k) fake::QueueResults("Quorl_Detect_Ethtool", {c.probes[k]});
    fake::SetResult("Quorl_Detect_Ethtool", c.probes.back());
    CameraLoop loop(*link);
    for (size_t pass = 0; pass < c.states.size(); ++pass) {
        loop.Pass();
        EXPECT_EQ(link->EthState, c.states[pass]) << c.what << ", pass " << pass + 1;
        // An unmeasurable link (-2) leaves the status bit as it was.
        if (c.states[pass] != -2) {
            EXPECT_EQ((Global::GetInstance()->LinkStatus & Global::kEthUp) != 0, c.states[pass] == 0)
                << c.what << ", pass " << pass + 1;
        }
    }
    EXPECT_EQ(Events().statuses, c.statuses) << c.what;
}

// How many probes a pass consumes depends on whether the first differs from the kept state. In
// "up, then down", pass 1 takes 0 and 0 and keeps 0, pass 2 takes -1 and -1, and pass 3 sees -1
// once. In "probe fails after a change", the 0 differs from -2 but the confirming -2 wins, so
// nothing is reported.
INSTANTIATE_TEST_SUITE_P(
    Sequences, EthSequenceTest,
    ::testing::Values(EthSequenceCase{"never measurable", {-2}, {-2, -2, -2}, {}},
                      EthSequenceCase{"up, then down", {0, 0, -1}, {0, -1, -1}, {1, 2}},
                      EthSequenceCase{"down, up, down", {-1, -1, 0, 0, -1}, {-1, 0, -1}, {1, 2}},
                      EthSequenceCase{"probe fails after a change", {0, -2}, {-2, -2}, {}},
                      EthSequenceCase{"second probe decides", {-1, 0}, {0, 0}, {1, 2}},
                      EthSequenceCase{"up, unmeasurable, up again", {0, 0, -2, -2, 0}, {0, -2, 0}, {1, 2, 1, 2}}));

// Based on LoopTest and not PassTest, because PassTest switches the Ethernet watch off. The
// station check is set to succeed, so the cleared `Connected` comes from the Ethernet change and
// not from a lost station link.
TEST_F(LoopTest, EthernetDownClearsTheLinkAndLeavesTheBridge) {
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    link->Connected = 1;
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    fake::SetResult("Quorl_Check_BridgeInterface", 0);
    CameraLoop loop(*link);
    loop.Pass();
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(Count("Quorl_Bridge_Del", "eth0"), 1);
}

TEST_F(LoopTest, EthernetUpRootsTheCameraAndArmsTheApChange) {
    Build();
    // Cleared first, so that the 1 expected below can only have been set by the pass.
    Global::GetInstance()->CanChangeAp = 0;
    fake::SetResult("Quorl_Detect_Ethtool", 0);
    CameraLoop loop(*link);
    loop.Pass();
    EXPECT_EQ(Global::GetInstance()->LinkStatus, Global::kEthUp);
    EXPECT_EQ(Global::GetInstance()->CanChangeAp, 1);
    EXPECT_EQ(link->ap.info.level, 1);
    // A root with Ethernet searches no parent and counts no link-less passes.
    ForgetCalls();
    // The periodic search stays enabled here: passes 2 to 41 include eight due turns (5, 10 and so
    // on to 40), and a root must skip each of them.
    Passes(loop, 40);
    EXPECT_EQ(fake::CountCalls("Quorl_Get_WifiInfo"), 0);
    EXPECT_EQ(link->DisconnectCount, 0);
}

TEST_F(LoopTest, WiredRootLosingEthernetSendsNoticesAndKeepsAnAccessPointOffChannel38) {
    record.IsRepeater = 1;
    Build();
    // Pretends the cable was in until now. From the initial -2 the pass would see a first
    // measurement instead of a loss.
    link->EthState = 0;
    const uint64_t before = clock->NowMs();
    CameraLoop loop(*link);
    loop.Pass();
    EXPECT_EQ(log.Count("data:RepeaterOFFLINE"), 5);
    // Time on the test clock, not real time: five notices take 5000 ms in all, which is 1000 ms
    // for each.
    EXPECT_EQ(clock->NowMs() - before, 5000u);
    EXPECT_TRUE(Events().statuses.empty());
    EXPECT_EQ(fake::CountCalls("Quorl_Set_ApSsid"), 0);
}

// Same loss as in the test before, but with the access point on channel 38. The notices are then
// followed by a restart on the configured channel 6. The missing log line at the end belongs to
// the restore after too many link-less passes, so its absence shows that this one took the other
// path.
TEST_F(LoopTest, WiredRootLosingEthernetOnChannel38RestoresItsConfiguredAccessPoint) {
    record.IsRepeater = 1;
    Build();
    fake::S().radio.ap.channel = 38;
    link->EthState = 0;
    CameraLoop loop(*link);
    loop.Pass();
    EXPECT_EQ(Events().statuses, (std::vector<int>{AIRBOND_STATUS_AP_CHANGING, AIRBOND_STATUS_AP_UP}));
    EXPECT_EQ(Events().setApIp, (std::vector<std::string>{"p2p0"}));
    EXPECT_TRUE(CallsInOrder({"Quorl_ApMode_Stop", "Quorl_Set_ApSsid CAM_OWN 6 0 1 0 0", "Quorl_ApMode_Start"}));
    EXPECT_FALSE(log.Contains("Wifi disconnect log,change AP"));
}

TEST_F(PassTest, LostStationLinkStartsOverFromScratch) {
    Build();
    // With the periodic search off, the scan expected below must be the one that the loss itself
    // starts.
    Global::GetInstance()->ScanPeriod = 0;
    Attach(kMacA, 2);
    fake::SetResult("Quorl_Check_StaLinkStatus", -3);
    CameraLoop loop(*link);
    loop.Pass();
    EXPECT_TRUE(log.Contains("WIFI WAS DISCONNECT RET=-3"));
    EXPECT_EQ(link->Connected, 0);
    // The beacon says "outside the tree" before the search, so no node takes this one for a parent.
    EXPECT_TRUE(CallsInOrder({"Quorl_Insert_UserData", "Quorl_StaMode_Stop", "Quorl_ApMode_Stop",
                              "Quorl_Get_WifiInfo 0"}));
    EXPECT_EQ(link->ap.info.level, 127);
    EXPECT_EQ(link->ap.info.rela, 0.0);
}

// Counterpart of the test before: the same failing check with IsRepeater set leaves `Connected` at
// 1 and the station running, so only the log tells of it.
TEST_F(PassTest, WiredRootOnlyLogsALostStationLink) {
    record.IsRepeater = 1;
    Build();
    Attach(kMacA, 2);
    fake::SetResult("Quorl_Check_StaLinkStatus", -3);
    CameraLoop loop(*link);
    loop.Pass();
    EXPECT_TRUE(log.Contains("WIFI WAS DISCONNECT RET=-3"));
    EXPECT_EQ(link->Connected, 1);
    EXPECT_EQ(fake::CountCalls("Quorl_StaMode_Stop"), 0);
}

// Bridge upkeep runs every fifth pass. In pass 5 br0 has no address yet and nothing is added; the
// address appears right after, but passes 6 to 9 are not due, so the access point joins in pass
// 10.
TEST_F(PassTest, RepeaterAccessPointJoinsTheBridgeOnceTheUplinkHasAnAddress) {
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    CameraLoop loop(*link);
    Passes(loop, 5);
    EXPECT_EQ(fake::CountCalls("Quorl_Bridge_Add"), 0);
    fake::S().radio.ipAddr["br0"] = "192.168.1.20";
    Passes(loop, 4);
    EXPECT_EQ(fake::CountCalls("Quorl_Bridge_Add"), 0);
    loop.Pass();
    EXPECT_EQ(Count("Quorl_Bridge_Add", "p2p0"), 1);
    EXPECT_TRUE(log.Contains("add p2p to br0"));
}

TEST_F(PassTest, WiredRootRestartsItsAccessPointWhenFoundDown) {
    record.IsRepeater = 1;
    Build();
    Attach(kMacA, 2);
    CameraLoop loop(*link);
    // Four passes with a working access point, so that the failing check is first met in pass 5,
    // when bridge upkeep is due. The restart also drops the station link, which is why `Connected`
    // ends at 0 although Attach() had set up a parent.
    Passes(loop, 4);
    fake::SetResult("Quorl_Check_Ap", -1);
    loop.Pass();
    EXPECT_TRUE(CallsInOrder({"Quorl_Get_ApSsid", "Quorl_Check_Ap", "Quorl_ApMode_Stop", "Quorl_Check_StaLinkStatus",
                              "Quorl_Wifi_DisConnect", "Quorl_Set_ApSsid CAM_OWN 6 0 1 0 0", "Quorl_ApMode_Start"}));
    EXPECT_EQ(link->ap.info.level, 1);
    EXPECT_EQ(link->Connected, 0);
    EXPECT_EQ(Events().setIp, (std::vector<std::string>{"br0"}));
}

// The counter rises by one per pass without a link and starts over at DisconnectTimes, here 3. The
// restore at that point happens only while CanChangeAp is set, and it clears the flag. Each
// restore reports two statuses, so the totals of 2, still 2, and 4 count the restores.
TEST_F(PassTest, LinklessPassesRestoreTheConfiguredApOncePerArming) {
    record.DisconnectTimes = 3;
    Build();
    Global& g = *Global::GetInstance();
    g.ScanPeriod = 0;
    fake::S().radio.ap.channel = 11;  // the access point followed a former parent
    CameraLoop loop(*link);
    Passes(loop, 2);
    EXPECT_EQ(link->DisconnectCount, 2);
    loop.Pass();
    EXPECT_EQ(link->DisconnectCount, 0);
    EXPECT_EQ(g.CanChangeAp, 0);
    EXPECT_EQ(Events().statuses, (std::vector<int>{AIRBOND_STATUS_AP_CHANGING, AIRBOND_STATUS_AP_UP}));
    EXPECT_EQ(fake::S().radio.ap.channel, 6);
    EXPECT_TRUE(log.Contains("Wifi disconnect log,change AP"));

    Passes(loop, 3);  // not armed: the counter only starts over
    EXPECT_EQ(link->DisconnectCount, 0);
    EXPECT_EQ(Events().statuses.size(), 2u);

    link->Connected = 1;  // a connection arms it again
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    loop.Pass();
    EXPECT_EQ(g.CanChangeAp, 1);
    link->Connected = 0;
    Passes(loop, 3);
    EXPECT_EQ(Events().statuses.size(), 4u);
}

// Level upkeep is due in passes 15 and 30. The first finds no link and no root, and turns the
// stale level 3 into 127 with relation 0. The second runs as a root and raises the relation to
// 1.0, which nothing in the test set by hand.
TEST_F(PassTest, NodeInformationOutsideTheTreeAndAsRoot) {
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    link->ap.info.level = 3;
    CameraLoop loop(*link);
    Passes(loop, 15);
    EXPECT_EQ(link->ap.info.level, 127);
    EXPECT_DOUBLE_EQ(link->ap.info.rela, 0.0);

    Global::GetInstance()->IsRepeater = 1;
    link->ap.info.level = 1;
    Passes(loop, 15);
    EXPECT_EQ(link->ap.info.level, 1);
    EXPECT_DOUBLE_EQ(link->ap.info.rela, 1.0);
}

// Pass 15 is due for the level upkeep that would turn 3 into 127, as in the test before; here the
// level stays and the beacon record is not rewritten.
TEST_F(PassTest, KeepApCfgSkipsTheLevelUpkeep) {
    record.KeepApCfg = 1;
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    link->ap.info.level = 3;
    CameraLoop loop(*link);
    Passes(loop, 15);
    EXPECT_EQ(link->ap.info.level, 3);
    EXPECT_EQ(fake::CountCalls("Quorl_Insert_UserData"), 0);
}

TEST_F(PassTest, MapFileIsWrittenEvery60Passes) {
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    // Entered in reverse order, so the expected text also shows that the file is sorted by node.
    link->NetStruct.Set("02:00:00:00:00:0B", "02:00:00:00:00:0A");
    link->NetStruct.Set("02:00:00:00:00:0A", "00:00:00:00:00:00");
    CameraLoop loop(*link);
    Passes(loop, 59);
    std::ifstream before(link->NetMapFile);
    EXPECT_FALSE(before.good());
    loop.Pass();
    std::ifstream in(link->NetMapFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "02:00:00:00:00:0A --> 00:00:00:00:00:00\n02:00:00:00:00:0B --> 02:00:00:00:00:0A\n");
}

// The map's name lies in a directory every program may write to: links planted at the name or at
// the temporary file beside it are replaced, never followed, and the files they point at keep
// their content; a stray temporary file does not stop the write.
TEST_F(PassTest, MapFileIsWrittenWithoutFollowingPlantedLinks) {
    Build();
    Global::GetInstance()->ScanPeriod = 0;
    link->NetStruct.Set("02:00:00:00:00:0B", "02:00:00:00:00:0A");
    const std::string victim = dir.Path("victim"), victim2 = dir.Path("victim2");
    for (const std::string& path : {victim, victim2}) std::ofstream(path) << "untouched\n";
    ASSERT_EQ(symlink(victim.c_str(), link->NetMapFile.c_str()), 0);
    ASSERT_EQ(symlink(victim2.c_str(), (link->NetMapFile + ".tmp").c_str()), 0);
    CameraLoop loop(*link);
    Passes(loop, 60);

    const std::string map = "02:00:00:00:00:0B --> 02:00:00:00:00:0A\n";
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link and report the regular file behind
    // it, and the S_ISREG check would pass even with the link still in place.
    ASSERT_EQ(lstat(link->NetMapFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testsupport::ReadFile(link->NetMapFile), map);
    EXPECT_EQ(testsupport::ReadFile(victim), "untouched\n");
    EXPECT_EQ(testsupport::ReadFile(victim2), "untouched\n");
    EXPECT_NE(lstat((link->NetMapFile + ".tmp").c_str(), &st), 0) << "no temporary file is left behind";

    std::ofstream(link->NetMapFile + ".tmp") << "stray\n";  // left by a write that was cut short
    link->NetStruct.Set("02:00:00:00:00:0C", "02:00:00:00:00:0A");
    // Passes 61 to 120, so the next write falls in the last of them. The earlier node is still in
    // the map, and the new one sorts after it.
    Passes(loop, 60);
    EXPECT_EQ(testsupport::ReadFile(link->NetMapFile), map + "02:00:00:00:00:0C --> 02:00:00:00:00:0A\n");
}

}  // namespace
}  // namespace camtest
