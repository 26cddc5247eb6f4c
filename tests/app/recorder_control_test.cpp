#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "ControlMessage.h"
#include "RecorderControl.h"
#include "TempDir.h"
#include "WaitUntil.h"

using namespace ctlmsg;

namespace {

const char* kSsidPass = "ssid-secret-2";
const char* kChanPass = "chan-secret-3";

int BoundLoopbackSocket() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return s;
}

sockaddr_in AddressOf(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

// Waits up to `ms` for one datagram; empty when none came.
std::vector<uint8_t> Receive(int s, int ms) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    std::vector<uint8_t> buf(4096);
    ssize_t n = recv(s, buf.data(), buf.size(), 0);
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buf;
}

// Link library double: records calls; the loop runs until it is cancelled.
struct LinkDouble {
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
    int loopsRun = 0;
    int cancels = 0;
    std::vector<ApInfo> updates;
    std::vector<int> regions;
    std::vector<std::vector<uint8_t>> deletedMacs;
    int updateResult = 0;
    int bestChannel = 11;

    void Install() {
        RecorderLinks& l = Links();
        l.runLoop = [this] {
            std::unique_lock<std::mutex> g(m);
            ++loopsRun;
            cv.wait(g, [this] { return cancelled; });
            cancelled = false;
        };
        l.cancelLoop = [this] {
            std::lock_guard<std::mutex> g(m);
            ++cancels;
            cancelled = true;
            cv.notify_all();
        };
        l.updateAp = [this](const ApInfo* ap) {
            std::lock_guard<std::mutex> g(m);
            updates.push_back(*ap);
            return updateResult;
        };
        l.bestChannel = [this](int region) {
            std::lock_guard<std::mutex> g(m);
            regions.push_back(region);
            return bestChannel;
        };
        l.deleteMac = [this](unsigned char* mac) {
            std::lock_guard<std::mutex> g(m);
            deletedMacs.emplace_back(mac, mac + 6);
            return 0;
        };
    }
};

void WaitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(testsupport::WaitUntil(done, testsupport::kSettleDeadline, std::chrono::milliseconds(5)));
}

class RecorderControl : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(g_ssid, 0, sizeof g_ssid);
        getApCfgRet = 0;
        base_channel = 38;
        waitForSetSsid = 6;
        isloopCreat = 0;
        links.Install();
        RecorderProtocolSettings& p = ProtocolSettings();
        p.ssidPassphrase = kSsidPass;
        p.channelPassphrase = kChanPass;
        p.settleMs = 0;
        p.configFile = dir.Path("airbond.cfg");
        server = BoundLoopbackSocket();
        client = BoundLoopbackSocket();
        replyBox = BoundLoopbackSocket();
        p.replyPort = ntohs(AddressOf(replyBox).sin_port);
    }

    void TearDown() override {
        if (isloopCreat) {
            Links().cancelLoop();
            WaitFor([] { return isloopCreat == 0; });
        }
        close(server);
        close(client);
        close(replyBox);
    }

    // Sends `bytes` from the client to the command socket and serves that one message.
    void Serve(const std::vector<uint8_t>& bytes) {
        sockaddr_in to = AddressOf(server);
        ASSERT_EQ(sendto(client, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
        ServeOneCommand(server);
    }

    std::vector<uint8_t> Request(uint32_t cmd, uint64_t stamp, const std::string& data) {
        return BuildRequest(cmd, stamp, data.data(), data.size());
    }

    std::vector<uint8_t> Reply(int waitMs = 2000) { return Receive(replyBox, waitMs); }

    void ExpectReply(uint32_t cmd, uint64_t stamp) {
        auto expected = BuildShortMessage(cmd, stamp);
        EXPECT_EQ(Reply(), std::vector<uint8_t>(expected.begin(), expected.end()));
    }

    testsupport::TempDir dir;
    LinkDouble links;
    int server = -1, client = -1, replyBox = -1;
};

}  // namespace

TEST_F(RecorderControl, ReplyEchoesStampToReplyPortWhateverTheSourcePort) {
    const uint64_t stamp = 0xFEDCBA9876543210ull;
    Serve(Request(kCancelLinkLoop, stamp, ""));
    ExpectReply(kCancelLinkLoop, stamp);
    EXPECT_TRUE(Receive(client, 50).empty()) << "nothing goes back to the source port";
    EXPECT_EQ(links.cancels, 1);
}

TEST_F(RecorderControl, ShortUnknownAndStartupCodesGetNoReply) {
    const std::vector<std::vector<uint8_t>> datagrams = {
        {},                                    // empty: code reads as 0
        {0, 0, 0, 0, 0x03},                    // cut inside Cmd: 0x00000003
        std::vector<uint8_t>(31, 0),           // one byte short of a header
        Request(0x2000, 1, ""),                // the start-up request is not a command
        Request(0x2007, 2, ""),
        Request(0xFFFFFFFF, 3, "xyz"),
        Request(0x0001, 4, ""),
    };
    for (const auto& d : datagrams) {
        SCOPED_TRACE(d.size());
        Serve(d);
    }
    EXPECT_TRUE(Reply(100).empty());
    EXPECT_EQ(links.cancels, 0);
    EXPECT_TRUE(links.updates.empty());
}

TEST_F(RecorderControl, DatagramLongerThanTheBufferIsHandled) {
    auto req = Request(kCancelLinkLoop, 9, std::string(5000, 'z'));
    Serve(req);
    ExpectReply(kCancelLinkLoop, 9);
}

TEST_F(RecorderControl, SetSsidUsesAtMost31BytesLiterallyAndLocksIt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        std::string expected;
    };
    auto withData = [](const std::string& data) { return BuildRequest(kSetApSsid, 77, data.data(), data.size()); };
    std::vector<uint8_t> unterminated = withData(std::string(kReceiveBufferSize - kHeaderSize, 'N'));
    const Case cases[] = {
        {"31 bytes", withData(std::string(31, 'a') + '\0'), std::string(31, 'a')},
        {"32 bytes", withData(std::string(32, 'b') + '\0'), std::string(31, 'b')},
        {"300 bytes", withData(std::string(300, 'c') + '\0'), std::string(31, 'c')},
        {"no terminator, fills the buffer", unterminated, std::string(31, 'N')},
        {"format directives", withData(std::string("%s%n%x%p\n") + '\0'), "%s%n%x%p\n"},
        {"empty", withData(""), ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        waitForSetSsid = 6;
        testing::internal::CaptureStdout();
        Serve(c.datagram);
        std::string out = testing::internal::GetCapturedStdout();
        ExpectReply(kSetApSsid, 77);
        ASSERT_EQ(links.updates.size(), static_cast<size_t>(run + 1));
        const ApInfo& ap = links.updates[run];
        EXPECT_EQ(std::string(ap.ssid), c.expected);
        EXPECT_EQ(std::string(g_ssid), c.expected);
        EXPECT_EQ(ap.channel, 38);
        EXPECT_STREQ(ap.passwd, kSsidPass);
        EXPECT_EQ(ap.ht40, 1);
        EXPECT_EQ(ap.open, 0);
        EXPECT_EQ(waitForSetSsid, -1);
        EXPECT_EQ(out.find(kSsidPass), std::string::npos) << "pass phrase printed";
        EXPECT_NE(out.find("UpdateApConfig ret = 0 ssid : " + c.expected + " "), std::string::npos);
        ++run;
        WaitFor([&] { return links.loopsRun == run; });  // the loop is started again
        Links().cancelLoop();
        WaitFor([] { return isloopCreat == 0; });
    }
}

TEST_F(RecorderControl, SetSsidAfterSuccessAnswersButChangesNothing) {
    Serve(Request(kSetApSsid, 1, std::string("FIRST") + '\0'));
    ExpectReply(kSetApSsid, 1);
    Serve(Request(kSetApSsid, 2, std::string("SECOND") + '\0'));
    ExpectReply(kSetApSsid, 2);
    EXPECT_EQ(links.updates.size(), 1u);
    EXPECT_STREQ(g_ssid, "FIRST");
}

TEST_F(RecorderControl, SetSsidCancelsARunningLoopAndRestartsIt) {
    ASSERT_EQ(creatLoopThread(), 1);
    WaitFor([this] { return links.loopsRun == 1; });
    Serve(Request(kSetApSsid, 5, std::string("NVR_X") + '\0'));
    ExpectReply(kSetApSsid, 5);
    EXPECT_EQ(links.cancels, 1);
    WaitFor([this] { return links.loopsRun == 2; });
}

TEST_F(RecorderControl, FailedSetSsidCanBeRetriedAndStillStartsTheLoop) {
    links.updateResult = -1;
    Serve(Request(kSetApSsid, 1, std::string("TRY1") + '\0'));
    ExpectReply(kSetApSsid, 1);
    EXPECT_EQ(waitForSetSsid, 6);
    WaitFor([this] { return links.loopsRun == 1; });
    links.updateResult = 0;
    Serve(Request(kSetApSsid, 2, std::string("TRY2") + '\0'));
    ExpectReply(kSetApSsid, 2);
    EXPECT_EQ(links.updates.size(), 2u);
    EXPECT_EQ(waitForSetSsid, -1);
}

TEST_F(RecorderControl, SetSsidIsIgnoredWithoutReplyWhenHostapdConfNamedIt) {
    getApCfgRet = 1;
    Serve(Request(kSetApSsid, 3, std::string("NVR_Y") + '\0'));
    EXPECT_TRUE(Reply(100).empty());
    EXPECT_TRUE(links.updates.empty());
    EXPECT_EQ(links.cancels, 0);
}

TEST_F(RecorderControl, DeleteOneMacStopsTheLoopAndLeavesItStopped) {
    ASSERT_EQ(creatLoopThread(), 1);
    WaitFor([this] { return links.loopsRun == 1; });
    const std::string mac("\xA4\x5E\x60\x01\x02\x03", 6);
    Serve(Request(kDeleteOneMac, 8, mac));
    ExpectReply(kDeleteOneMac, 8);
    ASSERT_EQ(links.deletedMacs.size(), 1u);
    EXPECT_EQ(links.deletedMacs[0], std::vector<uint8_t>(mac.begin(), mac.end()));
    WaitFor([] { return isloopCreat == 0; });
    EXPECT_EQ(links.loopsRun, 1);
}

TEST_F(RecorderControl, StartLinkLoopStartsOnlyOneLoop) {
    Serve(Request(kStartLinkLoop, 1, ""));
    ExpectReply(kStartLinkLoop, 1);
    WaitFor([this] { return links.loopsRun == 1; });
    EXPECT_EQ(creatLoopThread(), 0);
    Links().cancelLoop();
    WaitFor([] { return isloopCreat == 0; });
    Serve(Request(kStartLinkLoop, 2, ""));
    ExpectReply(kStartLinkLoop, 2);
    WaitFor([this] { return links.loopsRun == 2; });
}

TEST_F(RecorderControl, RegionChoosesChannelAndWritesEmptySsidBeforeAnyWasSet) {
    links.bestChannel = 38;
    uint8_t region[4];
    WriteLe32(region, 3);
    testing::internal::CaptureStdout();
    Serve(Request(kSetRegulatoryDomain, 6, std::string(reinterpret_cast<char*>(region), 4)));
    std::string out = testing::internal::GetCapturedStdout();
    ExpectReply(kSetRegulatoryDomain, 6);
    EXPECT_EQ(links.regions, std::vector<int>{3});
    EXPECT_EQ(base_channel, 38);
    ASSERT_EQ(links.updates.size(), 1u);
    EXPECT_STREQ(links.updates[0].ssid, "");
    EXPECT_EQ(links.updates[0].channel, 38);
    EXPECT_STREQ(links.updates[0].passwd, kChanPass);
    EXPECT_EQ(out.find(kChanPass), std::string::npos) << "pass phrase printed";
    EXPECT_EQ(links.cancels, 0) << "the loop keeps running";
}

TEST_F(RecorderControl, NegativeRegionIsPassedOnAsSigned) {
    uint8_t region[4];
    WriteLe32(region, static_cast<uint32_t>(-2));
    Serve(Request(kSetRegulatoryDomain, 6, std::string(reinterpret_cast<char*>(region), 4)));
    ExpectReply(kSetRegulatoryDomain, 6);
    EXPECT_EQ(links.regions, std::vector<int>{-2});
}

TEST_F(RecorderControl, DeleteWifiInfoRemovesTheStoredBlob) {
    std::ofstream(ProtocolSettings().configFile) << "blob";
    Serve(Request(kDeleteWifiInfo, 4, ""));
    ExpectReply(kDeleteWifiInfo, 4);
    EXPECT_FALSE(std::ifstream(ProtocolSettings().configFile).good());
    Serve(Request(kDeleteWifiInfo, 5, ""));  // nothing left to delete: still answered
    ExpectReply(kDeleteWifiInfo, 5);
}

TEST_F(RecorderControl, ReplySendFailureReturnsZero) {
    sockaddr_in to = AddressOf(replyBox);
    auto msg = Request(kCancelLinkLoop, 1, "");
    msg.resize(kReceiveBufferSize + 1);
    int closed = socket(AF_INET, SOCK_DGRAM, 0);
    close(closed);
    EXPECT_EQ(UDP_CancelLinkLoop(closed, to, msg.data()), 0);
    EXPECT_EQ(UDP_CancelLinkLoop(server, to, msg.data()), 1);
}

TEST_F(RecorderControl, StartupRequestsAreSixExact40ByteMessages) {
    RecorderProtocolSettings& p = ProtocolSettings();
    p.startupAddress = "127.0.0.1";
    p.startupPort = ntohs(AddressOf(replyBox).sin_port);
    p.startupIntervalMs = 0;
    BroadCast(client);
    auto expected = BuildShortMessage(kNeedSetApSsid, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Reply(), std::vector<uint8_t>(expected.begin(), expected.end())) << i;
    EXPECT_TRUE(Reply(50).empty());
    EXPECT_EQ(waitForSetSsid, 0);
}

TEST_F(RecorderControl, SuccessfulSetSsidDuringStartupEndsRequestsAndStaysLocked) {
    RecorderProtocolSettings& p = ProtocolSettings();
    p.startupAddress = "127.0.0.1";
    p.startupPort = ntohs(AddressOf(replyBox).sin_port);
    p.startupIntervalMs = 100;
    std::thread sender([this] { BroadCast(client); });
    EXPECT_FALSE(Reply().empty());
    Serve(Request(kSetApSsid, 1, std::string("NVR_Z") + '\0'));
    sender.join();
    EXPECT_EQ(waitForSetSsid, -1);
    Serve(Request(kSetApSsid, 2, std::string("OTHER") + '\0'));
    EXPECT_EQ(links.updates.size(), 1u);
    EXPECT_STREQ(g_ssid, "NVR_Z");
}
