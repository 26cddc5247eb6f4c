#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/Global.h"
#include "LogCapture.h"
#include "QuorlFake.h"
#include "WaitUntil.h"
#include "support/WireFormats.h"
#include "discovery_host.h"

using namespace discovery;

namespace {

constexpr uint16_t kAnnouncePort = 10101;
constexpr uint16_t kOfflinePort = 10102;
const uint8_t kZero[6] = {};
const uint8_t kCamA[6] = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x0A};
const uint8_t kCamB[6] = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x0B};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class AnnouncementListener : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        MakeEngine();
        engine->CreateBroadcast();
        ASSERT_TRUE(Eventually([this] { return engine->ReportSock > 0; }));
    }

    std::string MapOf(const uint8_t mac[6]) {
        std::lock_guard<std::mutex> g(engine->NetStructLock);
        return engine->NetStruct.ParentOf(MacText(mac));
    }

    size_t MapSize() {
        std::lock_guard<std::mutex> g(engine->NetStructLock);
        return engine->NetStruct.size();
    }

    // The node's own announcement with a marker parent: once it is in the map, everything sent
    // before it has been handled.
    void Sync() {
        static uint16_t marker = 0;
        ++marker;
        const uint8_t parent[6] = {0xFE, 0xED, 0, 0, static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(marker)};
        Broadcast(kAnnouncePort, Announcement(kOwnMac, parent, 0));
        ASSERT_TRUE(Eventually([&] { return MapOf(kOwnMac) == MacText(parent); })) << "listener stuck";
    }

    int Paired() {
        std::lock_guard<std::mutex> g(Global::GetInstance()->Mutex);
        return engine->cfg.count;
    }
};

}  // namespace

TEST_F(AnnouncementListener, NewCameraIsAdmittedOnceAndMapped) {
    Broadcast(kAnnouncePort, Announcement(kCamA, kOwnMac, 1));
    ASSERT_TRUE(Eventually([] { return H().pairs == 1; }));
    EXPECT_EQ(MapOf(kCamA), MacText(kOwnMac));
    ASSERT_EQ(Paired(), 1);
    const WifiCfg& e = engine->cfg.MacAry[0];
    EXPECT_EQ(0, std::memcmp(e.mac, kCamA, 6));
    EXPECT_EQ(e.mode, 1);
    EXPECT_EQ(e.ssid[0], 0);
    EXPECT_EQ(e.channel, 0);

    Broadcast(kAnnouncePort, Announcement(kCamA, kCamB, 1));  // already paired, new parent
    Sync();
    EXPECT_EQ(H().pairs, 1);
    EXPECT_EQ(Paired(), 1);
    EXPECT_EQ(MapOf(kCamA), MacText(kCamB));
}

TEST_F(AnnouncementListener, RecorderAnnouncementOf13BytesIsMode0WithZeroParent) {
    Broadcast(kAnnouncePort, Announcement(kCamB, kZero, 0, 13));
    ASSERT_TRUE(Eventually([] { return H().pairs == 1; }));
    EXPECT_EQ(MapOf(kCamB), "00:00:00:00:00:00");
    EXPECT_EQ(engine->cfg.MacAry[0].mode, 0);
}

TEST_F(AnnouncementListener, OwnAnnouncementIsMappedButNeverPaired) {
    Broadcast(kAnnouncePort, Announcement(kOwnMac, kCamA, 1));
    ASSERT_TRUE(Eventually([this] { return MapOf(kOwnMac) == MacText(kCamA); }));
    Sync();
    EXPECT_EQ(Paired(), 0);
    EXPECT_EQ(H().pairs, 0);
    EXPECT_EQ(H().saves, 0);
}

TEST_F(AnnouncementListener, WrongTagsOfEveryLengthChangeNothing) {
    const std::vector<std::vector<uint8_t>> wrong = {Bytes("quorL"), Bytes("Quorl"), Bytes("quor"), Bytes("xquorl")};
    for (const auto& w : wrong) {
        std::vector<uint8_t> d = w;
        d.insert(d.end(), kCamA, kCamA + 6);
        Broadcast(kAnnouncePort, d);
    }
    for (size_t len = 0; len <= 1500; ++len) {
        std::vector<uint8_t> d(len, 0x5A);
        Broadcast(kAnnouncePort, d);
        if (len % 25 == 0) Sync();
    }
    Sync();
    EXPECT_EQ(MapSize(), 1u) << "only the node's own sync announcements";
    EXPECT_EQ(Paired(), 0);
    EXPECT_EQ(H().pairs, 0);
}

// Bytes a sender did not send read as zero: short announcements give partial MACs, and those
// with three leading non-zero bytes are valid nodes.
TEST_F(AnnouncementListener, TaggedDatagramsOfEveryLengthReadMissingBytesAsZero) {
    for (size_t len = 5; len <= 1500; ++len) {
        Broadcast(kAnnouncePort, Announcement(kOwnMac, kCamA, 0, len));
        if (len % 25 == 0) Sync();
    }
    std::vector<uint8_t> jumbo = Announcement(kCamB, kCamA, 1, 4000);
    Broadcast(kAnnouncePort, jumbo);
    Sync();
    const std::vector<std::string> partial = {"00:00:00:00:00:00", "A4:00:00:00:00:00", "A4:5E:00:00:00:00",
                                              "A4:5E:60:00:00:00", "A4:5E:60:11:00:00", "A4:5E:60:11:22:00"};
    {
        std::lock_guard<std::mutex> g(engine->NetStructLock);
        for (const auto& key : partial) EXPECT_TRUE(engine->NetStruct.Holds(key)) << key;
        // Lengths 11 to 16 give a partial parent for the node's own MAC; the last word is the sync.
        EXPECT_EQ(engine->NetStruct.size(), partial.size() + 2);
    }
    EXPECT_EQ(MapOf(kCamB), MacText(kCamA)) << "an oversized datagram is read up to its first 1500 bytes";
    // Every partial MAC but the all-zero one, and the oversized announcement.
    EXPECT_EQ(Paired(), 6);
    EXPECT_EQ(H().pairs, 6);
}

// The mode byte is the sender's repeater flag: no announcement may pose as a router entry.
TEST_F(AnnouncementListener, AnyNonZeroModeByteIsAdmittedAsRepeater) {
    const uint8_t modes[] = {2, 0x80, 0xFF};
    for (uint8_t i = 0; i < sizeof modes; ++i) {
        const uint8_t mac[6] = {0xC0, 0xFF, 0xEE, 0, 2, i};
        Broadcast(kAnnouncePort, Announcement(mac, kOwnMac, modes[i]));
    }
    Sync();
    ASSERT_EQ(Paired(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->cfg.MacAry[i].mode, 1) << i;
}

TEST_F(AnnouncementListener, EmptyDatagramKeepsTheSocket) {
    int fd = engine->ReportSock;
    Broadcast(kAnnouncePort, {});
    Sync();
    EXPECT_EQ(engine->ReportSock, fd);
}

TEST_F(AnnouncementListener, PausedWhileNetPairingIsClearThenReadsTheQueue) {
    engine->NetPairing = 0;
    // A listener waiting in its socket reads this one and then pauses; one that was not yet
    // waiting pauses with it queued. Either way nothing is read after the first pause.
    Broadcast(kAnnouncePort, Announcement(kOwnMac, kZero, 0));
    ASSERT_TRUE(OthersSlept(1)) << "listener never paused";
    Broadcast(kAnnouncePort, Announcement(kCamA, kOwnMac, 0));
    ASSERT_TRUE(OthersSlept(3)) << "listener left its pause";
    EXPECT_EQ(H().pairs, 0);
    EXPECT_EQ(MapOf(kCamA), "") << "the map stops growing as well";
    engine->NetPairing = 1;
    EXPECT_TRUE(Eventually([] { return H().pairs == 1; }));
}

TEST_F(AnnouncementListener, FullListAdmitsNoMore) {
    for (uint8_t i = 1; i <= 15; ++i) {
        const uint8_t mac[6] = {0xC0, 0xFF, 0xEE, 0, 1, i};
        Broadcast(kAnnouncePort, Announcement(mac, kOwnMac, 0));
    }
    Sync();
    EXPECT_EQ(Paired(), 14);
    EXPECT_EQ(H().pairs, 14);
}

TEST_F(AnnouncementListener, FailedSaveIsLoggedAndTheListenerGoesOn) {
    testsupport::LogCapture log;
    H().saveResult = 0;
    Broadcast(kAnnouncePort, Announcement(kCamA, kOwnMac, 0));
    ASSERT_TRUE(Eventually([] { return H().pairs == 1; })) << "admitted in memory";
    EXPECT_TRUE(log.Contains("[air_bond]save_cb error"));
    H().saveResult = testsupport::RecordingHost::kBytesAsked;
    Broadcast(kAnnouncePort, Announcement(kCamB, kOwnMac, 0));
    EXPECT_TRUE(Eventually([] { return H().pairs == 2; }));
    EXPECT_EQ(Paired(), 2);
}

// Announcements are broadcasts anyone on the segment can send, each invented MAC a new node: the
// map keeps the nodes heard last, and the listener's log lines are held to their budget.
TEST_F(AnnouncementListener, SpoofedFloodKeepsTheMapAndTheLogBounded) {
    testsupport::LogCapture log;
    constexpr int kSpoofed = 300;
    auto spoofed = [](int i) {
        return std::vector<uint8_t>{0xC0, 0xFF, 0xEE, 0x10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    };
    for (int i = 0; i < kSpoofed; ++i) {
        Broadcast(kAnnouncePort, Announcement(spoofed(i).data(), kOwnMac, 0));
        if (i % 25 == 24) Sync();
    }
    Sync();
    EXPECT_EQ(MapSize(), NetworkMap::kMaxNodes);
    EXPECT_EQ(MapOf(spoofed(kSpoofed - 1).data()), MacText(kOwnMac));
    EXPECT_EQ(MapOf(spoofed(0).data()), "") << "the node heard longest ago is forgotten";
    EXPECT_EQ(MapOf(kOwnMac).substr(0, 6), "FE:ED:") << "the node's own announcements keep it";
    EXPECT_EQ(Paired(), 14);
    // Virtual time stands still meanwhile: one second's budget of lines.
    EXPECT_EQ(log.Count("macstr:"), 20);

    clock->Advance(1000);
    Broadcast(kAnnouncePort, Announcement(spoofed(kSpoofed).data(), kOwnMac, 0));
    Sync();
    EXPECT_TRUE(log.Contains("announcement listener: log lines of 280 datagrams suppressed")) << log.Text();
    EXPECT_EQ(log.Count("macstr:"), 21);
}

TEST_F(AnnouncementListener, ListenerSocketsAreClosedOnExec) {
    engine->StartOfflineListener();
    ASSERT_TRUE(Eventually([this] { return engine->OfflineSock > 0; }));
    for (int fd : {engine->ReportSock.load(), engine->OfflineSock.load()})
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a daemon started later would hold the port";
}

TEST_F(AnnouncementListener, StartingTwiceKeepsOneListener) {
    testsupport::LogCapture log;
    engine->CreateBroadcast();
    Broadcast(kAnnouncePort, Announcement(kCamA, kOwnMac, 0));
    ASSERT_TRUE(Eventually([] { return H().pairs == 1; }));
    Sync();
    EXPECT_EQ(log.Count("macstr:C0:FF:EE:00:00:0A ---IP:"), 1);
}

TEST_F(AnnouncementListener, SendpacketBroadcastsAndLogsShortSends) {
    testsupport::LogCapture log;
    int receiver = BroadcastSocket(kAnnouncePort);
    std::vector<uint8_t> a = Announcement(kCamA, kCamB, 1);
    engine->sendpacket(a.data(), static_cast<int>(a.size()));
    std::vector<uint8_t> got(64);
    ssize_t n = recv(receiver, got.data(), got.size(), 0);
    got.resize(n < 0 ? 0 : static_cast<size_t>(n));
    EXPECT_EQ(got, a);

    std::vector<uint8_t> huge(70000, 'q');
    engine->sendpacket(huge.data(), static_cast<int>(huge.size()));
    EXPECT_TRUE(log.Contains("[m]send packet err,ret=-1,fd=" + std::to_string(engine->ReportSock.load()) +
                             ",len=70000,erron=90"))
        << log.Text();
}

namespace {

class ListenerSetUp : public EngineTest {};

}  // namespace

// Another program holds the port: the listener logs, retries, and shows its socket only once it
// is bound, so whoever sees the socket can rely on it receiving.
TEST_F(ListenerSetUp, PortInUseIsRetriedAndTheSocketIsShownOnlyOnceBound) {
    testsupport::LogCapture log;
    int blocker = BroadcastSocket(kAnnouncePort);  // keeps the port to itself once SO_REUSEADDR is off
    int off = 0;
    setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &off, sizeof off);
    MakeEngine();
    auto retries = std::make_shared<std::atomic<int>>(0);
    clock->SetSleepHook([retries](uint64_t) { ++*retries; });
    engine->CreateBroadcast();
    bool shownUnbound = false;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kSettleDeadline;
    while (*retries < 200 && std::chrono::steady_clock::now() < deadline) shownUnbound |= engine->ReportSock != 0;
    clock->SetSleepHook(nullptr);
    ASSERT_GE(*retries, 200) << "listener stopped retrying";
    EXPECT_FALSE(shownUnbound);
    EXPECT_TRUE(log.Contains("[m]bind socket error..."));

    close(blocker);
    sockets.erase(std::find(sockets.begin(), sockets.end(), blocker));
    ASSERT_TRUE(Eventually([this] { return engine->ReportSock > 0; }));
    Broadcast(kAnnouncePort, Announcement(kCamA, kOwnMac, 0));
    EXPECT_TRUE(Eventually([] { return H().pairs == 1; }));
}

namespace {

class OfflineListener : public EngineTest {
protected:
    void StartListener(const std::function<void(AirbondCfg&)>& tweak = nullptr) {
        MakeEngine(tweak);
        Global::GetInstance()->CanChangeAp = 1;
        engine->StartOfflineListener();
        ASSERT_TRUE(Eventually([this] { return engine->OfflineSock > 0; }));
    }

    static void SetRunningChannel(int channel) {
        std::lock_guard<std::mutex> g(fake::Lock());
        fake::S().radio.ap.channel = channel;
    }

    // A notice on a channel other than 38 only reads the settings: handled once counted.
    void Sync() {
        int before = fake::CountCalls("Quorl_Get_ApSsid");
        Broadcast(kOfflinePort, Notice());
        ASSERT_TRUE(Eventually([&] { return fake::CountCalls("Quorl_Get_ApSsid") > before; })) << "listener stuck";
    }

    static std::vector<uint8_t> Notice(const std::string& tail = std::string(1485, '\0')) {
        return Bytes("RepeaterOFFLINE" + tail);
    }
};

}  // namespace

TEST_F(OfflineListener, NoticeOnChannel38RestoresTheConfiguredAccessPoint) {
    StartListener();
    fake::SetResult("Quorl_Check_BridgeInterface", 0);
    SetRunningChannel(38);
    size_t start = fake::Calls().size();
    Broadcast(kOfflinePort, Notice("then other bytes"));
    ASSERT_TRUE(Eventually([] { return Global::GetInstance()->CanChangeAp == 0; }));

    std::vector<std::string> seq;
    auto calls = fake::Calls();
    for (size_t i = start; i < calls.size(); ++i) seq.push_back(calls[i].fn + "(" + calls[i].args + ")");
    const std::vector<std::string> expected = {
        "Quorl_Get_IPaddr(br0)",
        "Quorl_Get_ApSsid()",
        "Quorl_ApMode_Stop()",
        "Quorl_Set_ApSsid(NVR_CONF 6 0 1 0 0)",
        "Quorl_ApMode_Start()",
        "Quorl_Get_ApStatus()",
        "Quorl_Get_ApSsid()",  // the beacon record advertises what hostapd serves
        "Quorl_Insert_UserData(wlan0)",
        "Quorl_Check_Ap()",
        "Quorl_Check_BridgeInterface(p2p0)",
        "Quorl_Bridge_Del(p2p0)",
        "Quorl_Check_BridgeInterface(wlan0)",
        "Quorl_Bridge_Del(wlan0)",
    };
    EXPECT_EQ(seq, expected);
    std::lock_guard<std::mutex> g(H().m);
    EXPECT_EQ(H().statuses, (std::vector<int>{3, 4}));
    EXPECT_EQ(H().setApIp, std::vector<std::string>{"p2p0"});
    EXPECT_EQ(engine->ap.info.rela, 0.0);
}

// A configured name or pass phrase of 32 characters has no terminator in its field: the restore
// writes exactly those characters, not the channel byte (38: '&') or the flags behind them.
TEST_F(OfflineListener, ThirtyTwoCharacterSettingsAreRestoredExactly) {
    StartListener([](AirbondCfg& c) {
        std::memset(c.ApCfg.ssid, 'S', sizeof c.ApCfg.ssid);
        std::memset(c.ApCfg.passwd, 'P', sizeof c.ApCfg.passwd);
        c.ApCfg.channel = 38;
    });
    const int writes = fake::CountCalls("Quorl_Set_ApSsid");
    Broadcast(kOfflinePort, Notice());
    ASSERT_TRUE(Eventually([] { return Global::GetInstance()->CanChangeAp == 0; }));
    ASSERT_EQ(fake::CountCalls("Quorl_Set_ApSsid"), writes + 1);
    std::lock_guard<std::mutex> g(fake::Lock());
    EXPECT_EQ(fake::S().radio.writtenSsid, std::string(32, 'S'));
    EXPECT_EQ(fake::S().radio.writtenPasswd, std::string(32, 'P'));
}

TEST_F(OfflineListener, OtherChannelsAndOtherTextsChangeNothing) {
    StartListener();
    int writes = fake::CountCalls("Quorl_Set_ApSsid");
    int reads = fake::CountCalls("Quorl_Get_ApSsid");
    Broadcast(kOfflinePort, Bytes("RepeaterOFFLINe"));
    Broadcast(kOfflinePort, Bytes("RepeaterOFFLIN"));
    for (size_t len = 0; len <= 1500; ++len) {
        Broadcast(kOfflinePort, std::vector<uint8_t>(len, 'R'));
        if (len % 25 == 0) Sync();  // keeps the socket's queue short
    }
    Sync();
    EXPECT_EQ(fake::CountCalls("Quorl_Get_IPaddr"), fake::CountCalls("Quorl_Get_ApSsid") - reads)
        << "only the notices were acted on";
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Stop"), 0);
    EXPECT_EQ(fake::CountCalls("Quorl_Set_ApSsid"), writes);
    EXPECT_EQ(Global::GetInstance()->CanChangeAp, 1);
}

// Anyone on the segment can send notices: after acting on one, a node ignores the next ones for a
// minute instead of restarting its access point for each.
TEST_F(OfflineListener, NoticesRestoreTheAccessPointAtMostOncePerMinute) {
    testsupport::LogCapture log;
    StartListener();
    Global& g = *Global::GetInstance();
    SetRunningChannel(38);
    Broadcast(kOfflinePort, Notice());
    ASSERT_TRUE(Eventually([&g] { return g.CanChangeAp == 0; }));
    const uint64_t restoredAt = clock->NowMs();

    // Back on the 5 GHz link, as after attaching below a root again: a burst changes nothing.
    g.CanChangeAp = 1;
    SetRunningChannel(38);
    for (int k = 0; k < 5; ++k) Broadcast(kOfflinePort, Notice());
    ASSERT_TRUE(Eventually([&log] { return log.Count("ignored: access point restored") == 5; })) << log.Text();
    EXPECT_LT(clock->NowMs() - restoredAt, 60000u);
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Stop"), 1);
    EXPECT_EQ(g.CanChangeAp, 1);

    clock->Advance(60000);
    Broadcast(kOfflinePort, Notice());
    ASSERT_TRUE(Eventually([&g] { return g.CanChangeAp == 0; })) << "a minute later a notice acts again";
    EXPECT_EQ(fake::CountCalls("Quorl_ApMode_Stop"), 2);
}

// At most one datagram a second reaches the listener, each with its log lines: a budget a minute
// bounds them, and the bytes of a datagram reach the log escaped.
TEST_F(OfflineListener, DatagramLogLinesAreEscapedAndHeldToTheirBudget) {
    testsupport::LogCapture log;
    StartListener();
    for (int k = 0; k < 15; ++k) Broadcast(kOfflinePort, Bytes("noise\x01\x1b[2J\n[Error]forged"));
    Sync();
    EXPECT_EQ(log.Count("buf2:"), 10);
    EXPECT_TRUE(log.Contains("buf2:noise\\x01\\x1B[2J\\x0A[Error]forged\n")) << log.Text();
    EXPECT_FALSE(log.Contains("\n[Error]forged"));

    clock->Advance(60000);
    Sync();
    EXPECT_TRUE(log.Contains("repeater-offline listener: log lines of 6 datagrams suppressed")) << log.Text();
}

TEST_F(OfflineListener, WiredRootIgnoresNoticesUntilItIsNoLongerOne) {
    StartListener([](AirbondCfg& c) { c.IsRepeater = 1; });
    SetRunningChannel(38);
    Broadcast(kOfflinePort, Notice());
    ASSERT_TRUE(OthersSlept(3)) << "listener left its pause";
    EXPECT_EQ(fake::CountCalls("Quorl_Get_IPaddr"), 0);
    Global::GetInstance()->IsRepeater = 0;
    EXPECT_TRUE(Eventually([] { return fake::CountCalls("Quorl_ApMode_Stop") == 1; })) << "the queued notice";
}

namespace {

struct ReadCase {
    std::vector<uint8_t> datagram;
    bool tagged;
    uint8_t node5;   // last byte of the node MAC
    uint8_t parent0; // first byte of the parent MAC
    uint8_t mode;
};

// Names each case after the datagram (CTest shows it instead of the record's raw bytes).
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.datagram.size() << " bytes";
    if (c.datagram.size() >= 18) *os << ", mode byte " << int(c.datagram[17]);
}

class ReadAnnouncementTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAnnouncementTest, ReadsOnlyWhatWasReceived) {
    const ReadCase& c = GetParam();
    // Bytes beyond `received` are garbage here: the reader must treat them as zero.
    std::vector<uint8_t> buf = c.datagram;
    const size_t received = buf.size();
    buf.resize(64, 0xEE);
    const auto a = wire::DecodeAnnouncement(buf.data(), received);
    ASSERT_EQ(a.has_value(), c.tagged);
    if (!c.tagged) return;
    EXPECT_EQ(a->node[5], c.node5);
    EXPECT_EQ(a->parent[0], c.parent0);
    EXPECT_EQ(a->mode, c.mode);
}

std::vector<uint8_t> Tagged(std::vector<uint8_t> rest) {
    std::vector<uint8_t> d = {'q', 'u', 'o', 'r', 'l'};
    for (uint8_t b : rest) d.push_back(b);
    return d;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ReadAnnouncementTest,
    ::testing::Values(ReadCase{{}, false, 0, 0, 0}, ReadCase{{'q', 'u', 'o', 'r'}, false, 0, 0, 0},
                      ReadCase{Tagged({}), true, 0, 0, 0},
                      ReadCase{Tagged({1, 2, 3, 4, 5, 6, 7, 8}), true, 6, 7, 0},          // recorder: 13 bytes
                      ReadCase{Tagged({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1}), true, 6, 7, 1},
                      ReadCase{Tagged({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2}), true, 6, 7, 1},
                      ReadCase{Tagged({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 9}), true, 6, 7, 0}));

TEST(OfflineNotice, TagMustBeReceivedWhole) {
    char buf[32] = "RepeaterOFFLINE and more";
    EXPECT_TRUE(wire::IsOfflineNotice(buf, 15));
    EXPECT_TRUE(wire::IsOfflineNotice(buf, sizeof buf));
    EXPECT_FALSE(wire::IsOfflineNotice(buf, 14));
    buf[0] = 'r';
    EXPECT_FALSE(wire::IsOfflineNotice(buf, sizeof buf));
}
