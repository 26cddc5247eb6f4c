/*
 * Checks the life of the engine through the exported functions, from building it and refusing a
 * bad or second init to cancelling its loops and taking the radio down. The tests script results
 * of the platform double, call a function and compare recorded platform calls, host callbacks, log
 * text and engine fields. Time is virtual, so waits are compared to the millisecond. Global is one
 * shared object, which is why tests that write its fields directly put them back.
 */
#include <cstring>
#include <stdexcept>

#include "ApiFixture.h"
#include "engine/Global.h"
#include "support/Logger.h"
#include "QuorlFake.h"

namespace apitest {
namespace {

const std::string kBanner = "[libairbond][v]libairbond version 2.1 date 202010291120\n";

TEST_F(ApiTest, InitBuildsTheEngineAndReportsZero) {
    H().file = Blob({Mac(1), Mac(2)});
    ASSERT_EQ(Init(), 0);
    ASSERT_NE(pL, nullptr);
    EXPECT_EQ(initStderr.find(kBanner), 0u);
    EXPECT_EQ(H().statuses, std::vector<int>{0});
    EXPECT_EQ(H().loads, 1);
    EXPECT_EQ(pL->cfg.count, 2);
    // Init leaves the engine idle, with Running 0 and Stopped 1. The cancel tests start from this
    // pair and change only what they need.
    EXPECT_EQ(pL->Running, 0);
    EXPECT_EQ(pL->Stopped, 1);
    EXPECT_EQ(pL->NetPairing, 1);
    EXPECT_EQ(pL->Connected, 0);
    EXPECT_EQ(pL->EthState, -2);
    EXPECT_EQ(pL->DisconnectCount, 0);
    EXPECT_TRUE(pL->NetStruct.empty());
    EXPECT_EQ(pL->ap.info.level, 127);
    EXPECT_DOUBLE_EQ(pL->sta.RelaSlope, 1.7);
    EXPECT_DOUBLE_EQ(pL->sta.LevelPenalty, 0.1);
    EXPECT_EQ(std::vector<uint8_t>(pL->sta.ParentMac, pL->sta.ParentMac + 6), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(CB_PacketProcess, Record().MonitorPacketCb);
    Global* g = Global::GetInstance();
    EXPECT_EQ(g->MacIfName, "wlan0");
    EXPECT_EQ(g->ConnectFails, 0);
    EXPECT_STREQ(g->GetCurAp().ssid, "NVR_1234");
    // The radio comes up before the station state is asked.
    int up = fake::IndexOf("Quorl_Bridge_Init");
    // This has to hold first: with a negative position the next comparison would prove nothing.
    ASSERT_GE(up, 0);
    EXPECT_GT(fake::IndexOf("Quorl_Check_StaLinkStatus"), up);
    EXPECT_TRUE(log->Contains("[Error]" + kBanner + "\n"));
    EXPECT_TRUE(H().setIp.empty());
}

// The second record names p2p0, so wlan0 staying in Global shows that the record was not taken
// over. The equal number of platform calls shows that the refusal comes before any work on the
// radio, and stderr holds the banner and nothing else.
TEST_F(ApiTest, SecondInitIsRefusedAndChangesNothing) {
    ASSERT_EQ(Init(), 0);
    LinkSys* first = pL;
    size_t calls = fake::Calls().size();
    AirbondCfg other = Record();
    std::strcpy(other.MacIfName, "p2p0");
    EXPECT_EQ(Init(other), -1);
    EXPECT_EQ(initStderr, kBanner);
    EXPECT_EQ(pL, first);
    EXPECT_EQ(fake::Calls().size(), calls);
    EXPECT_EQ(Global::GetInstance()->MacIfName, "wlan0");
    EXPECT_EQ(H().statuses, std::vector<int>{0});
}

TEST_F(ApiTest, RadioFailureLeavesNoEngine) {
    struct Case {
        const char* what;
        std::function<void()> script;
        std::string text;
    };
    // The cases fail at different points: the first in the driver's init, the second on the
    // channel of 15 that the radio reports, which counts because the record's own channel is 0.
    const Case cases[] = {
        {"driver", [] { fake::SetResult("Quorl_Wifi_Init", -1); }, "[air_bond]wifi init failed!\n"},
        {"channel", [] { fake::S().radio.ap.channel = 15; }, "set error Channel !!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Reset();
        H().Reset();
        c.script();
        AirbondCfg cfg = Record();
        cfg.ApCfg.channel = 0;  // take it from hostapd
        EXPECT_EQ(Init(cfg), -1);
        EXPECT_EQ(pL, nullptr);
        EXPECT_TRUE(H().statuses.empty());
        EXPECT_TRUE(log->Contains("[Error]" + c.text)) << log->Text();
        EXPECT_EQ(fake::CountCalls("Quorl_Check_StaLinkStatus"), 0);
        // A failed init must give the mutex back, or a later user would hang. The lock won by this
        // probe is released at once for the same reason.
        EXPECT_TRUE(Global::GetInstance()->Mutex.try_lock());
        Global::GetInstance()->Mutex.unlock();
    }
    // A corrected record then succeeds: nothing was left half-built.
    fake::Reset();
    EXPECT_EQ(Init(), 0);
    EXPECT_NE(pL, nullptr);
}

TEST_F(ApiTest, FailureBeforeALogDestinationGoesToStderr) {
    log.reset();  // logger without a destination, as in a fresh process
    fake::SetResult("Quorl_Wifi_Init", -1);
    EXPECT_EQ(Init(), -1);
    EXPECT_NE(initStderr.find("[air_bond]wifi init failed!\n"), std::string::npos) << initStderr;
    libzet::Logger& l = libzet::Logger::GetInstance();
    EXPECT_EQ(l.out, nullptr);  // a failed init chooses no destination
}

TEST_F(ApiTest, MissingCallbackIsRefused) {
    // The names must follow the order of the pointers in AirbondCfg, as the loop clears pointer i
    // and expects names[i] in the log: 0 is SaveCb, 6 is WifiStatusCb.
    const char* names[] = {"SaveCb", "LoadCb", "SetIpCb", "MonitorPacketCb", "SetApIpCb", "PairCb", "WifiStatusCb"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        fake::Reset();
        AirbondCfg cfg = Record();
        void** callbacks = reinterpret_cast<void**>(&cfg);  // the seven pointers lead the record
        callbacks[i] = nullptr;
        EXPECT_EQ(Init(cfg), -1);
        EXPECT_EQ(pL, nullptr);
        EXPECT_TRUE(fake::Calls().empty());
        EXPECT_TRUE(log->Contains(std::string("callback ") + names[i] + " is missing"));
    }
    EXPECT_EQ(AirbondInit(nullptr), -1);
}

TEST_F(ApiTest, ConnectedStationGetsItsBridgeAddressAtOnce) {
    // A result of 0 stands for a connected station, so init itself asks the host for an address on
    // br0.
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(pL->Connected, 1);
    EXPECT_EQ(H().setIp, std::vector<std::string>{"br0"});
    EXPECT_TRUE(log->Contains("[Warning]SetIP br0\n"));
}

TEST_F(ApiTest, EmptyLogFileSelectsStderrWithTheConfiguredThreshold) {
    log.reset();
    AirbondCfg cfg = Record();
    cfg.LogLevel = 1;
    ASSERT_EQ(Init(cfg), 0);
    libzet::Logger& l = libzet::Logger::GetInstance();
    EXPECT_EQ(l.out, stderr);
    EXPECT_EQ(l.threshold, 1);
    EXPECT_NE(initStderr.find("[Error]" + kBanner), std::string::npos);
}

TEST_F(ApiTest, LogFileReceivesTheLines) {
    log.reset();
    char path[] = "/tmp/ab-XXXXXX";  // LogFile holds 24 characters
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    AirbondCfg cfg = Record();
    std::strcpy(cfg.LogFile, path);
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    ASSERT_EQ(Init(cfg), 0);
    libzet::Logger& l = libzet::Logger::GetInstance();
    // Closing flushes the buffered lines, so the read below finds them. The logger's pointer is
    // cleared because it would otherwise refer to a closed stream.
    fclose(l.out);
    l.out = nullptr;
    FILE* f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char buf[4096] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    unlink(path);
    std::string text(buf, n);
    EXPECT_NE(text.find("[Warning]SetIP br0\n"), std::string::npos);
    EXPECT_NE(initStderr.find("[Warning]SetIP br0\n"), std::string::npos);  // mirrored
}

struct StartCase {
    const char* what;
    std::vector<std::vector<unsigned char>> paired;
    int eth;            // Quorl_Detect_Ethtool
    int sta;            // Quorl_Check_StaLinkStatus at init
    int ap;             // Quorl_Check_Ap
    bool apStarted;
    std::vector<int> statuses;  // after the 0 of AirbondInit
    std::vector<std::string> setApIp;
    std::vector<std::string> unbridged;
    int canChangeAp;
};

TEST_F(ApiTest, StartDecidesAboutTheOwnAccessPoint) {
    // The access point is started in each row but the one with a connected station. Status 3 comes
    // only with no pairing and no Ethernet, and 4 follows if hostapd works; if it fails, no
    // address is set either. With a pairing or Ethernet up there is no further status, and
    // CanChangeAp is 1.
    const StartCase cases[] = {
        {"fresh recorder", {}, -1, -3, 0, true, {3, 4}, {"p2p0"}, {"p2p0", "wlan0"}, 0},
        {"fresh, hostapd fails", {}, -1, -3, -1, true, {3}, {}, {}, 0},
        {"fresh, probe error", {}, -2, -3, 0, true, {3, 4}, {"p2p0"}, {"p2p0", "wlan0"}, 0},
        {"paired, connected", {Mac(1)}, -1, 0, 0, false, {}, {}, {}, 1},
        {"paired, not connected", {Mac(1)}, -1, -3, 0, true, {}, {}, {"p2p0"}, 1},
        {"empty, Ethernet up", {}, 0, -3, 0, true, {}, {}, {"p2p0"}, 1},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Init refuses while an engine exists, so each row first removes the previous one.
        delete pL;
        pL = nullptr;
        fake::Reset();
        H().Reset();
        if (!c.paired.empty()) H().file = Blob(c.paired);
        fake::SetResult("Quorl_Detect_Ethtool", c.eth);
        fake::SetResult("Quorl_Check_StaLinkStatus", c.sta);
        fake::SetResult("Quorl_Check_Ap", c.ap);
        ASSERT_EQ(Init(), 0);
        size_t from = fake::Calls().size();
        EXPECT_EQ(AirbondStart(), 0);
        // The first status is the 0 from Init: for the fresh recorder {0, 3, 4} becomes {3, 4}.
        std::vector<int> statuses(H().statuses.begin() + 1, H().statuses.end());
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(H().setApIp, c.setApIp);
        EXPECT_EQ(fake::IndexOf("Quorl_ApMode_Start", from) >= 0, c.apStarted);
        std::vector<std::string> unbridged;
        for (size_t i = from; i < fake::Calls().size(); ++i)
            if (fake::Calls()[i].fn == "Quorl_Bridge_Del") unbridged.push_back(fake::Calls()[i].args);
        EXPECT_EQ(unbridged, c.unbridged);
        EXPECT_EQ(Global::GetInstance()->CanChangeAp, c.canChangeAp);
    }
}

TEST_F(ApiTest, CancelReturnsAfterOneSecondWhenNoLoopRuns) {
    ASSERT_EQ(Init(), 0);
    pL->Running = 1;  // a recorder loop never clears Stopped
    uint64_t start = clock->NowMs();
    testing::internal::CaptureStdout();
    AirbondCancel();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Stopped is still 1 from Init, so the wait ends after its first second and prints nothing.
    EXPECT_EQ(clock->NowMs() - start, 1000u);
    EXPECT_EQ(pL->Running, 0);
}

TEST_F(ApiTest, CancelGivesUpAfterElevenSecondsAgainstASilentLoop) {
    ASSERT_EQ(Init(), 0);
    pL->Running = 1;
    pL->Stopped = 0;
    uint64_t start = clock->NowMs();
    testing::internal::CaptureStdout();
    AirbondCancel();
    std::string out = testing::internal::GetCapturedStdout();
    // One second passes without a line, and each of the ten lines stands for one more: 1 + 10 =
    // 11.
    EXPECT_EQ(clock->NowMs() - start, 11000u);
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "delay,0,0\n";
    EXPECT_EQ(out, ten);
}

TEST_F(ApiTest, CancelReturnsWhenTheLoopAcknowledges) {
    ASSERT_EQ(Init(), 0);
    pL->Running = 1;
    pL->Stopped = 0;
    uint64_t start = clock->NowMs();
    clock->SetSleepHook([start](uint64_t now) {
        // The hook plays the loop: it acknowledges from 3000 ms on, but only once AirbondCancel
        // has cleared Running. A cancel that left Running at 1 would get no acknowledgement and
        // fail the time check below.
        if (now - start >= 3000 && pL->Running == 0) pL->Stopped = 1;
    });
    testing::internal::CaptureStdout();
    AirbondCancel();
    std::string out = testing::internal::GetCapturedStdout();
    // The hook uses pL, which TearDown deletes, so it must not outlive the test.
    clock->SetSleepHook(nullptr);
    EXPECT_EQ(clock->NowMs() - start, 3000u);
    EXPECT_EQ(out, "delay,0,0\ndelay,1,0\n");
}

TEST_F(ApiTest, LinkStatusReportsTheStatusBits) {
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(GetLinkStatus(), 0);
    Global::GetInstance()->LinkStatus = Global::kStaAttached | Global::kEthUp;
    EXPECT_EQ(GetLinkStatus(), 0x11);
    Global::GetInstance()->LinkStatus = 0;
}

TEST_F(ApiTest, SearchPeriodSetsThePassesBetweenSearchesOutsideTheTree) {
    Global& g = *Global::GetInstance();
    const int32_t before = g.ScanPeriod;
    // No engine is built here, as the call works on Global alone. Zero and negative periods are
    // refused and leave the value as it was; 1 is the smallest accepted.
    EXPECT_EQ(AirbondSetSearchPeriod(0), -1);
    EXPECT_EQ(AirbondSetSearchPeriod(-5), -1);
    EXPECT_EQ(g.ScanPeriod, before);
    EXPECT_EQ(AirbondSetSearchPeriod(1), 0);
    EXPECT_EQ(g.ScanPeriod, 1);
    g.ScanPeriod = before;
}

TEST_F(ApiTest, DestroyTakesTheRadioDownInOrder) {
    ASSERT_EQ(Init(), 0);
    size_t from = fake::Calls().size();
    EXPECT_EQ(AirbondDestroy(), 0);
    std::vector<std::string> calls;
    for (size_t i = from; i < fake::Calls().size(); ++i) calls.push_back(fake::Calls()[i].fn + " " + fake::Calls()[i].args);
    // The order matters on a real system: the ports leave the bridge, then br0 goes down, because
    // brctl delbr refuses a bridge that is up. The driver is released last. A call without
    // arguments ends in a blank, left by the join above.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "Quorl_ApMode_Stop ", "Quorl_StaMode_Stop ", "Quorl_Bridge_Del p2p0",
                         "Quorl_Bridge_Del eth0", "Quorl_Bridge_Del wlan0", "system_cmd ifconfig br0 down",
                         "system_cmd brctl delbr br0", "Quorl_Wifi_uInit "}));
    // AirbondDestroy leaves the engine object in place; TearDown deletes it.
    EXPECT_NE(pL, nullptr);
}

TEST_F(ApiTest, LoopEntryReturnsAtOnceWhileALoopRuns) {
    ASSERT_EQ(Init(), 0);
    pL->Running = 1;
    const size_t before = fake::Calls().size();
    const uint64_t start = clock->NowMs();
    AirbondNVRLoop();
    AirbondIPCLoop();
    // Both entries leave without a platform call or a wait and keep Running at 1, so a second
    // caller does not disturb the loop that runs.
    EXPECT_EQ(fake::Calls().size(), before);
    EXPECT_EQ(clock->NowMs(), start);
    EXPECT_EQ(pL->Running, 1);
    EXPECT_EQ(pL->Stopped, 1);
    pL->Running = 0;
}

}  // namespace
}  // namespace apitest
