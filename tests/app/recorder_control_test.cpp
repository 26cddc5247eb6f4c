/*
 * Drives the recorder's control protocol over loopback UDP sockets with the link library replaced
 * by LinkDouble. A test sends a datagram from the client socket, lets ServeOneCommand handle it on
 * the test's own thread, then reads the reply from a third socket and looks at what the double
 * recorded. The protocol state is process-wide, so the fixture resets it before each test and ends
 * a running loop afterwards. SignedControl adds a key and a settable clock on top of this, and the
 * last tests check how installation settings are turned into the gate.
 */
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ControlAuth.h"
#include "ControlMessage.h"
#include "RecorderControl.h"
#include "TempDir.h"
#include "WaitUntil.h"

using namespace ctlmsg;

namespace {

// Two different pass phrases show which command built an access point record: setting the SSID
// uses the first, choosing a region the second.
const char* kSsidPass = "ssid-secret-2";
const char* kChanPass = "chan-secret-3";

// The port stays 0, so the kernel picks a free one and tests running side by side do not collide.
// AddressOf reads the chosen port back.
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
    // A failed recv gives an empty vector, which callers cannot tell from a timeout or an empty
    // datagram.
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buf;
}

// Link library double: records calls; the loop runs until it is cancelled.
struct LinkDouble {
    std::mutex m;
    std::condition_variable cv;
    // The flag stays set until a loop consumes it, so a cancel sent while no loop runs ends the
    // next loop as soon as it starts.
    bool cancelled = false;
    // Counted on entry, so a value of 1 means the first loop has started, not that it has
    // finished.
    int loopsRun = 0;
    int cancels = 0;
    std::vector<ApInfo> updates;
    std::vector<int> regions;
    std::vector<std::vector<uint8_t>> deletedMacs;
    int updateResult = 0;
    int bestChannel = 11;

    // The hooks are process-wide and capture this object, so no loop may still be running when the
    // double is destroyed; the fixture's TearDown sees to that.
    void Install() {
        RecorderLinks& l = Links();
        l.runLoop = [this] {
            std::unique_lock<std::mutex> g(m);
            ++loopsRun;
            // The wait releases the mutex, which lets cancelLoop take it from another thread.
            // Holding it for the whole loop would block the cancel.
            cv.wait(g, [this] { return cancelled; });
            // Cleared for the next run; otherwise a restarted loop would return at once.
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
            // Stores a copy, because the pointer need not stay valid after the call.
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

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A failed ASSERT in a helper returns from the helper alone. The test is marked as failed, but its
// next lines still run.
void WaitFor(const std::function<bool()>& done) {
    ASSERT_TRUE(testsupport::WaitUntil(done, testsupport::kSettleDeadline, std::chrono::milliseconds(5)));
}

class RecorderControl : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(g_ssid, 0, sizeof g_ssid);
        getApCfgRet = 0;
        base_channel = 38;
        // Counts the start-up requests still to send. It reaches 0 when they run out and becomes
        // -1 once an SSID has been set, which also locks the SSID.
        waitForSetSsid = 6;
        isloopCreat = 0;
        links.Install();
        // The gate outlives a test and may hold a clock that refers to the previous test's
        // variables or a key that would refuse unsigned requests. A fresh gate drops both.
        Gate() = ControlGate{};
        RecorderProtocolSettings& p = ProtocolSettings();
        p.ssidPassphrase = kSsidPass;
        p.channelPassphrase = kChanPass;
        p.settleMs = 0;
        p.configFile = dir.Path("airbond.cfg");
        server = BoundLoopbackSocket();
        client = BoundLoopbackSocket();
        replyBox = BoundLoopbackSocket();
        // Replies go to this configured port and not to the sender's, so they are collected on a
        // socket of their own.
        p.replyPort = ntohs(AddressOf(replyBox).sin_port);
    }

    void TearDown() override {
        // The loop thread uses the double, which is a member of this fixture. It must have ended
        // before the members are destroyed.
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
        // The kernel queues the datagram, so one thread can send first and serve afterwards. If
        // the send fails, the ASSERT returns before ServeOneCommand could wait for a message that
        // is not coming.
        ASSERT_EQ(sendto(client, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
        ServeOneCommand(server);
    }

    std::vector<uint8_t> Request(uint32_t cmd, uint64_t stamp, const std::string& data) {
        // The data goes out with its exact length. A test that wants a terminator on the wire
        // appends '\0' itself.
        return BuildRequest(cmd, stamp, data.data(), data.size());
    }

    // Tests that expect silence pass a short wait, since they sit through the whole of it.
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
    // All eight bytes differ and the top bit is set, so a stamp cut to 32 bits, sign-extended or
    // sent in another byte order would not match.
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
    // One check after the loop is enough: a reply to any of the datagrams would be waiting in the
    // socket's queue.
    EXPECT_TRUE(Reply(100).empty());
    EXPECT_EQ(links.cancels, 0);
    EXPECT_TRUE(links.updates.empty());
}

TEST_F(RecorderControl, DatagramLongerThanTheBufferIsHandled) {
    // UDP discards what does not fit the receive buffer. The code and the stamp are in the header
    // at the front, so the command can still be carried out and answered.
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
    // Header and data together fill the receive buffer exactly, so the datagram brings no zero
    // byte and the handler has to find the end of the text by length.
    std::vector<uint8_t> unterminated = withData(std::string(kReceiveBufferSize - kHeaderSize, 'N'));
    const Case cases[] = {
        {"31 bytes", withData(std::string(31, 'a') + '\0'), std::string(31, 'a')},
        {"32 bytes", withData(std::string(32, 'b') + '\0'), std::string(31, 'b')},
        {"300 bytes", withData(std::string(300, 'c') + '\0'), std::string(31, 'c')},
        {"no terminator, fills the buffer", unterminated, std::string(31, 'N')},
        {"format directives", withData(std::string("%s%n%x%p") + '\0'), "%s%n%x%p"},
        {"blanks and shell syntax", withData(std::string(" $(id) `ls`;") + '\0'), " $(id) `ls`;"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before left -1 here, which would make this one change nothing.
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
        // The blank after the name matters: it shows that the printed SSID ends where the cut one
        // does. For 32 letters b, a line with all 32 would not match.
        EXPECT_NE(out.find("UpdateApConfig ret = 0 ssid : " + c.expected + " "), std::string::npos);
        ++run;
        // The handler starts the loop on another thread, so the count may lag behind the reply.
        // The loop is then ended so that the next row begins with none running.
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
    // The second request is answered like the first, so the reply alone does not tell a client
    // that its SSID was taken.
    EXPECT_EQ(links.updates.size(), 1u);
    EXPECT_STREQ(g_ssid, "FIRST");
}

TEST_F(RecorderControl, SetSsidCancelsARunningLoopAndRestartsIt) {
    ASSERT_EQ(creatLoopThread(), 1);
    WaitFor([this] { return links.loopsRun == 1; });
    Serve(Request(kSetApSsid, 5, std::string("NVR_X") + '\0'));
    ExpectReply(kSetApSsid, 5);
    EXPECT_EQ(links.cancels, 1);
    // A second entry into runLoop proves the restart. The first loop cleared the cancel flag on
    // its way out, so this one keeps running until TearDown.
    WaitFor([this] { return links.loopsRun == 2; });
}

TEST_F(RecorderControl, FailedSetSsidCanBeRetriedAndStillStartsTheLoop) {
    links.updateResult = -1;
    Serve(Request(kSetApSsid, 1, std::string("TRY1") + '\0'));
    ExpectReply(kSetApSsid, 1);
    // A failed update leaves the counter at 6 instead of -1, so the SSID is not locked and TRY2
    // can go through. The loop is started in spite of the failure.
    EXPECT_EQ(waitForSetSsid, 6);
    WaitFor([this] { return links.loopsRun == 1; });
    links.updateResult = 0;
    Serve(Request(kSetApSsid, 2, std::string("TRY2") + '\0'));
    ExpectReply(kSetApSsid, 2);
    EXPECT_EQ(links.updates.size(), 2u);
    EXPECT_EQ(waitForSetSsid, -1);
}

TEST_F(RecorderControl, SetSsidIsIgnoredWithoutReplyWhenHostapdConfNamedIt) {
    // Unlike an SSID locked by an earlier command, which is still answered, this state drops the
    // request without a reply and without stopping the loop.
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
    // The count stays at 1 because deleting does not restart the loop; a client has to send
    // kStartLinkLoop for that.
    EXPECT_EQ(links.loopsRun, 1);
}

TEST_F(RecorderControl, StartLinkLoopStartsOnlyOneLoop) {
    Serve(Request(kStartLinkLoop, 1, ""));
    ExpectReply(kStartLinkLoop, 1);
    WaitFor([this] { return links.loopsRun == 1; });
    // creatLoopThread returns 1 when it starts a loop and 0 when one already exists. After the
    // cancel, isloopCreat must be back at 0 before a new start can succeed.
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
    // The update carries g_ssid as it stands, and it is still empty here.
    EXPECT_STREQ(links.updates[0].ssid, "");
    EXPECT_EQ(links.updates[0].channel, 38);
    EXPECT_STREQ(links.updates[0].passwd, kChanPass);
    EXPECT_EQ(out.find(kChanPass), std::string::npos) << "pass phrase printed";
    EXPECT_EQ(links.cancels, 0) << "the loop keeps running";
}

// Values out of range never reach the access point, the paired list or the loop, and get no
// reply: a reply means the command was carried out.
TEST_F(RecorderControl, RefusedValuesTouchNothingAndGetNoReply) {
    auto region = [](int32_t n) {
        uint8_t data[4];
        WriteLe32(data, static_cast<uint32_t>(n));
        return BuildRequest(kSetRegulatoryDomain, 7, data, 4);
    };
    // The bytes go out as given, without a terminator. The ssid helper below adds one byte for the
    // terminating zero.
    auto mac = [](std::vector<uint8_t> bytes) { return BuildRequest(kDeleteOneMac, 8, bytes.data(), bytes.size()); };
    auto ssid = [](const std::string& text) { return BuildRequest(kSetApSsid, 9, text.data(), text.size() + 1); };
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
    };
    // Region 3 is accepted elsewhere in these tests, so 4 is just past a valid value. INT32_MIN is
    // written as -0x7FFFFFFF - 1 because 0x80000000 would be an unsigned literal. Both multicast
    // addresses have the lowest bit of their first byte set (0x01 and 0x33), which marks a group
    // and not one device.
    const Case cases[] = {
        {"region -1", region(-1)},
        {"region 4", region(4)},
        {"region INT32_MAX", region(0x7FFFFFFF)},
        {"region INT32_MIN", region(-0x7FFFFFFF - 1)},
        {"all-zero MAC", mac({0, 0, 0, 0, 0, 0})},
        {"broadcast MAC", mac({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"IPv4 multicast MAC", mac({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01})},
        {"IPv6 multicast MAC", mac({0x33, 0x33, 0x00, 0x00, 0x00, 0x01})},
        {"MAC missing", BuildRequest(kDeleteOneMac, 8, nullptr, 0)},
        {"empty SSID", ssid("")},
        {"SSID with a line feed", ssid("evil\nchannel=1")},
        {"SSID with a carriage return", ssid("evil\rwpa=0")},
        {"SSID with a control byte", ssid("NVR\x1B[2J")},
        {"SSID with DEL", ssid("NVR\x7F")},
        {"SSID in UTF-8", ssid("caf\xC3\xA9")},
    };
    std::ofstream(ProtocolSettings().configFile) << "blob";
    // A loop has to be running, or a wrong cancel would show in the count alone and not in
    // isloopCreat.
    ASSERT_EQ(creatLoopThread(), 1);
    WaitFor([this] { return links.loopsRun == 1; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        Serve(c.datagram);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Reply(50).empty());
        EXPECT_NE(out.find("Refused cmd:"), std::string::npos) << out;
        for (char raw : {'\n', '\r', '\x1B', '\x7F'})
            EXPECT_EQ(out.find(std::string("NVR") + raw), std::string::npos) << "raw byte printed: " << out;
    }
    EXPECT_TRUE(links.updates.empty()) << "hostapd.conf would be rewritten";
    EXPECT_TRUE(links.regions.empty());
    EXPECT_TRUE(links.deletedMacs.empty()) << "the paired list would change";
    EXPECT_EQ(links.cancels, 0) << "the loop was stopped";
    EXPECT_EQ(isloopCreat, 1);
    EXPECT_EQ(links.loopsRun, 1);
    EXPECT_EQ(base_channel, 38);
    EXPECT_STREQ(g_ssid, "");
    EXPECT_EQ(waitForSetSsid, 6) << "a refused SSID must not lock the SSID";
    EXPECT_TRUE(std::ifstream(ProtocolSettings().configFile).good());
}

TEST_F(RecorderControl, OutsideTextIsPrintedEscaped) {
    testing::internal::CaptureStdout();
    Serve(Request(kSetApSsid, 1, std::string("evil\nchannel=1\x1B[2J") + '\0'));
    const std::string out = testing::internal::GetCapturedStdout();
    // The double backslashes stand for one printed backslash: the line feed must appear as the
    // four characters \x0A, so a sender cannot start a log line of its own.
    EXPECT_NE(out.find("recv_data : evil\\x0Achannel=1\\x1B[2J ]"), std::string::npos) << out;
    EXPECT_EQ(out.find("evil\n"), std::string::npos) << out;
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
    // The handler takes a bare pointer without a length, so the message is padded with zeros to
    // one byte more than the receive buffer.
    msg.resize(kReceiveBufferSize + 1);
    int closed = socket(AF_INET, SOCK_DGRAM, 0);
    // Sending on a closed descriptor fails with EBADF, a dependable way to make the reply fail.
    // The second call differs in the socket alone and returns 1.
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
    // Zero means that the requests ran out; a set SSID would have left -1.
    EXPECT_EQ(waitForSetSsid, 0);
}

TEST_F(RecorderControl, SuccessfulSetSsidDuringStartupEndsRequestsAndStaysLocked) {
    RecorderProtocolSettings& p = ProtocolSettings();
    p.startupAddress = "127.0.0.1";
    p.startupPort = ntohs(AddressOf(replyBox).sin_port);
    // After the first request five more are due at 100 ms intervals, which leaves time for the
    // SSID to arrive while BroadCast is still running.
    p.startupIntervalMs = 100;
    std::thread sender([this] { BroadCast(client); });
    // Waiting for the first request makes sure the sender has started before the SSID is set.
    EXPECT_FALSE(Reply().empty());
    Serve(Request(kSetApSsid, 1, std::string("NVR_Z") + '\0'));
    sender.join();
    EXPECT_EQ(waitForSetSsid, -1);
    // No reply is checked here: start-up requests and replies share replyBox in this test, so the
    // next datagram could be either.
    Serve(Request(kSetApSsid, 2, std::string("OTHER") + '\0'));
    EXPECT_EQ(links.updates.size(), 1u);
    EXPECT_STREQ(g_ssid, "NVR_Z");
}

// ---- Signed requests (control_auth=1) ----

namespace {

const uint8_t kKitKey[16] = {0x5e, 0xc2, 0xe7, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5,
                             0xf6, 0x07, 0x18, 0x29, 0x3a, 0x4b, 0x5c, 0x6d};
constexpr uint64_t kStartUs = 1700000000000000ull;  // the recorder's start, by its clock

// The request is taken by value, so the trailer is added to a copy and the caller's datagram stays
// unsigned.
std::vector<uint8_t> Signed(std::vector<uint8_t> request, const ControlKey& key, uint64_t freshnessUs) {
    SignRequest(request, key, freshnessUs);
    return request;
}

}  // namespace

class SignedControl : public RecorderControl {
protected:
    void SetUp() override {
        // The base SetUp replaces the gate, so it has to run first; the other way round it would
        // drop the clock and the key.
        RecorderControl::SetUp();
        Gate().wallUs = [this] { return nowUs; };
        Gate().auth.emplace(key, kStartUs);
    }

    // Serves `datagram` and tells whether the recorder carried it out (and so answered).
    bool Taken(const std::vector<uint8_t>& datagram, uint64_t stamp) {
        // Compares the cancel count before and after, so that a reply without the action, or the
        // action without a reply, fails the test.
        const int before = links.cancels;
        Serve(datagram);
        auto reply = Reply(50);
        auto expected = BuildShortMessage(kCancelLinkLoop, stamp);
        const bool answered = reply == std::vector<uint8_t>(expected.begin(), expected.end());
        EXPECT_EQ(answered, links.cancels == before + 1) << "a reply must mean the command was carried out";
        return answered;
    }

    const ControlKey key = DeriveControlKey(kKitKey);
    // One minute after the start. The clock hook reads this member at each call, so a test moves
    // time by assigning to it. A request 31 s old is then still signed 60 - 31 = 29 s after the
    // start and does not fall under the rule for requests from before it.
    uint64_t nowUs = kStartUs + 60000000;
};

// The documented derivation, so that other clients can sign: HMAC-SHA-256 keyed with the kit key
// over the label; never the kit key itself.
TEST(ControlAuthKey, IsTheLabelledHmacOfTheKitKey) {
    const ControlKey key = DeriveControlKey(kKitKey);
    // Fixed bytes, not a second computation: a change to the label or the hash would lock out
    // clients that derive the key on their own, and it shows up here.
    static const uint8_t expected[32] = {
        0xce, 0x8e, 0x20, 0xd1, 0x86, 0x66, 0xa9, 0xb7, 0x89, 0x1a, 0x29, 0x2e, 0x86, 0xf4, 0xca, 0xfb,
        0x0c, 0x51, 0x4c, 0x33, 0xbc, 0x27, 0xe1, 0xce, 0x08, 0xef, 0x85, 0xee, 0xf9, 0x22, 0xfc, 0x19};
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), std::vector<uint8_t>(expected, expected + 32));

    // A signed stop-loop: the request, its freshness (little-endian) and the tag over both.
    std::vector<uint8_t> request = BuildRequest(kCancelLinkLoop, 1, nullptr, 0);
    const std::vector<uint8_t> unsignedRequest = request;
    SignRequest(request, key, kStartUs);
    ASSERT_EQ(request.size(), kHeaderSize + kAuthTrailerSize);
    EXPECT_TRUE(std::equal(unsignedRequest.begin(), unsignedRequest.end(), request.begin()));
    // kStartUs is 0x00060A24181E4000, stored lowest byte first. It takes bytes 32 to 39, straight
    // after the 32-byte header; the 32-byte tag follows from byte 40, which makes 72 bytes in all.
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 32, request.begin() + 40),
              (std::vector<uint8_t>{0x00, 0x40, 0x1E, 0x18, 0x24, 0x0A, 0x06, 0x00}));
    static const uint8_t tag[32] = {
        0xcb, 0x42, 0x98, 0x13, 0x7e, 0x53, 0x51, 0x7c, 0xe6, 0x7b, 0x75, 0x00, 0xe3, 0xd9, 0xed, 0x22,
        0x51, 0x10, 0xf6, 0x8e, 0x44, 0x33, 0xb3, 0x1d, 0xe2, 0x9a, 0xd9, 0x44, 0x86, 0xc5, 0xdd, 0x64};
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 40, request.end()), std::vector<uint8_t>(tag, tag + 32));
}

TEST_F(SignedControl, SignedFreshRequestIsTakenOnceAndEveryOtherIsDropped) {
    const auto good = Signed(Request(kCancelLinkLoop, 1, ""), key, nowUs);
    EXPECT_TRUE(Taken(good, 1));
    // The same freshness value is not accepted twice; a later request has to carry a higher one
    // than the last taken.
    EXPECT_FALSE(Taken(good, 1)) << "replayed";

    auto flipped = Signed(Request(kCancelLinkLoop, 2, ""), key, nowUs + 1);
    flipped[24] ^= 1;  // the stamp, after signing
    uint8_t otherKit[16] = {};
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        uint64_t stamp;
    };
    // The first rows that are signed use nowUs + 1 to nowUs + 4, above the value just taken, so
    // the replay rule cannot be what refuses them. The row 31 s ahead is also newer than the last
    // taken, which leaves the time window as the reason. The row at nowUs - 1 is the reverse:
    // inside the window, but older than the last taken.
    const Case dropped[] = {
        {"unsigned", Request(kCancelLinkLoop, 3, ""), 3},
        {"another kit's key", Signed(Request(kCancelLinkLoop, 4, ""), DeriveControlKey(otherKit), nowUs + 2), 4},
        {"signed with the kit key itself", Signed(Request(kCancelLinkLoop, 5, ""), [] {
             ControlKey raw{};
             std::memcpy(raw.data(), kKitKey, 16);
             return raw;
         }(), nowUs + 3), 5},
        {"edited after signing", flipped, 3},  // stamp 2 with its lowest bit flipped
        {"trailer cut short", [&] {
             auto d = Signed(Request(kCancelLinkLoop, 6, ""), key, nowUs + 4);
             d.pop_back();
             return d;
         }(), 6},
        {"31 s old", Signed(Request(kCancelLinkLoop, 7, ""), key, nowUs - 31000000), 7},
        {"31 s ahead", Signed(Request(kCancelLinkLoop, 8, ""), key, nowUs + 31000000), 8},
        {"older than the last taken", Signed(Request(kCancelLinkLoop, 9, ""), key, nowUs - 1), 9},
    };
    for (const Case& c : dropped) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Taken(c.datagram, c.stamp));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Priv Head"), std::string::npos) << "a dropped datagram is not read: " << out;
    }
    // This also shows that refused requests do not move the last taken value. Had the row 31 s
    // ahead been remembered, 29 s ahead would now count as old.
    EXPECT_TRUE(Taken(Signed(Request(kCancelLinkLoop, 10, ""), key, nowUs + 29000000), 10)) << "within the window";
}

TEST_F(SignedControl, RequestsSignedBeforeTheRecorderStartedAreDropped) {
    // One second after the start, the first request is 2 s old and well inside the time window, so
    // its signing time before the start is what gets it refused. The second was signed half a
    // second after the start.
    nowUs = kStartUs + 1000000;
    EXPECT_FALSE(Taken(Signed(Request(kCancelLinkLoop, 1, ""), key, kStartUs - 1000000), 1));
    EXPECT_TRUE(Taken(Signed(Request(kCancelLinkLoop, 2, ""), key, kStartUs + 500000), 2));
}

// The handlers see the data as sent: an SSID without a terminator does not run into the trailer.
TEST_F(SignedControl, TrailerIsNotPartOfTheData) {
    // The data has no '\0' here, so the byte after "NVR_A" is the first one of the trailer.
    Serve(Signed(Request(kSetApSsid, 3, "NVR_A"), key, nowUs));
    ExpectReply(kSetApSsid, 3);
    ASSERT_EQ(links.updates.size(), 1u);
    EXPECT_STREQ(links.updates[0].ssid, "NVR_A");
}

// ---- Log lines under a flood ----

TEST_F(RecorderControl, DatagramLinesAreRateLimitedAndTheRestCounted) {
    // Atomic because the serving thread reads the clock while the test thread moves it.
    std::atomic<uint64_t> nowMs{1000};
    Gate().steadyMs = [&nowMs] { return nowMs.load(); };
    testing::internal::CaptureStdout();
    // The window opens at 1000 ms and lets 20 datagrams log, so 5 of these 25 are held back. The
    // next one comes at 1000 + 9999 = 10999 ms, still within the 10 s, and raises the count to 6.
    for (int i = 0; i < 25; ++i) Serve(Request(0x2007, i, ""));  // unknown code: lines, no reply
    nowMs += 9999;
    Serve(Request(0x2007, 99, ""));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Occurrences(out, "base-ip:[127.0.0.1]\n"), 20u);
    EXPECT_EQ(Occurrences(out, "Priv Head="), 20u);
    EXPECT_EQ(Occurrences(out, "Invalid cmd rcv"), 20u);
    EXPECT_EQ(out.find("suppressed"), std::string::npos) << "reported before the window is over";

    // The count is reported once the window is over, also when no datagram comes.
    testing::internal::CaptureStdout();
    // ServeOneCommand does not return before a datagram comes, so it needs a thread of its own
    // while the clock moves.
    std::thread serving([this] { ServeOneCommand(server); });
    // Now 11000 ms, exactly 10 s after the window opened. The real sleep that follows gives the
    // waiting call time to notice this before the late datagram is sent.
    nowMs += 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sockaddr_in to = AddressOf(server);
    auto late = Request(0x2007, 100, "");
    sendto(client, late.data(), late.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    serving.join();
    out = testing::internal::GetCapturedStdout();
    const size_t report = out.find("[APP INFO] control: suppressed 6 datagrams' log lines in the last 10 s\n");
    EXPECT_NE(report, std::string::npos) << out;
    // Stamps are printed in hexadecimal: 100 is 0x64. The report must come before the late
    // datagram's own lines.
    EXPECT_LT(report, out.find("Stamp=64 ."));
    EXPECT_EQ(Occurrences(out, "base-ip:"), 1u) << "a new window logs again";
}

// ---- Installation settings of the control protocol ----

TEST(ControlSettings, DefaultsKeepEverySenderAndUnsignedRequests) {
    InstallSettings settings;
    ControlGate gate;
    std::string error;
    ASSERT_TRUE(ApplyControlSettings(settings, gate, error)) << error;
    EXPECT_EQ(gate.from, ControlFrom::Any);
    EXPECT_FALSE(gate.auth.has_value());
}

TEST(ControlSettings, ValuesAreTakenOrRefusedByName) {
    struct Case {
        std::map<std::string, std::string> values;
        bool ok;
        ControlFrom from;
        bool auth;
        const char* mention;
    };
    // Values have to match exactly: "LAN" in capitals and "lan " with a trailing blank are
    // refused, and an empty value does not fall back to the default.
    const Case cases[] = {
        {{{"control_from", "any"}}, true, ControlFrom::Any, false, ""},
        {{{"control_from", "loopback"}}, true, ControlFrom::Loopback, false, ""},
        {{{"control_from", "lan"}, {"control_auth", "1"}}, true, ControlFrom::Lan, true, ""},
        {{{"control_auth", "0"}}, true, ControlFrom::Any, false, ""},
        {{{"control_from", "LAN"}}, false, ControlFrom::Any, false, "control_from"},
        {{{"control_from", "lan "}}, false, ControlFrom::Any, false, "control_from"},
        {{{"control_from", ""}}, false, ControlFrom::Any, false, "control_from"},
        {{{"control_auth", "yes"}}, false, ControlFrom::Any, false, "control_auth"},
        {{{"control_auth", ""}}, false, ControlFrom::Any, false, "control_auth"},
    };
    for (const Case& c : cases) {
        InstallSettings settings;
        settings.values = c.values;
        ControlGate gate;
        std::string error;
        // The map is sorted by key, so the row with two settings is traced as control_auth=1.
        SCOPED_TRACE(c.values.begin()->first + "=" + c.values.begin()->second);
        EXPECT_EQ(ApplyControlSettings(settings, gate, error), c.ok);
        if (!c.ok) {
            // The message has to name the setting that was refused. The gate is not compared for
            // such rows.
            EXPECT_NE(error.find(c.mention), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(gate.from, c.from);
        EXPECT_EQ(gate.auth.has_value(), c.auth);
    }
}
