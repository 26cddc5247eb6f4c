// The host programs' own threads against the link library, for the thread sanitizer
// (scripts/ci/10-sanitizers): the recorder's command thread serving the control protocol while
// its loop thread starts, stops and restarts the recorder loop and the main thread sends the
// start-up requests; and the camera's stop signal arriving while the camera loop runs. The
// library is the engine on the platform double, wired as the programs wire it, in a network and
// virtual time of the test's own. Without the sanitizer these check that every command is
// carried out and every loop ends.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraSettings.h"
#include "CameraStop.h"
#include "ControlMessage.h"
#include "LinkRecord.h"
#include "engine/LinkSys.h"
#include "PrivateNetwork.h"
#include "QuorlFake.h"
#include "RecorderControl.h"
#include "RecordingHost.h"
#include "StopSignals.h"
#include "VirtualClock.h"
#include "WaitUntil.h"
#include "Wlan0Sysfs.h"
#include "airbond/airbond.h"

using namespace ctlmsg;

namespace {

const char kSsidPass[] = "ssid-pass-4471";
const char kChanPass[] = "chan-pass-5582";
const uint8_t kPaired[2][6] = {{0xA4, 0x5E, 0x60, 0x00, 0x30, 0x01}, {0xA4, 0x5E, 0x60, 0x00, 0x30, 0x02}};
const uint8_t kNewCamera[6] = {0xA4, 0x5E, 0x60, 0x00, 0x30, 0x03};
constexpr uint16_t kAnnouncePort = 10101;

InstallSettings Installation() {
    InstallSettings s;
    for (int i = 0; i < 16; ++i) s.aesKey[i] = static_cast<uint8_t>(0x31 * i + 7);
    s.apPassphrase = "ap-pass-3360";
    s.ssidPassphrase = kSsidPass;
    s.channelPassphrase = kChanPass;
    return s;
}

bool Eventually(const std::function<bool()>& done) {
    return testsupport::WaitUntil(done, testsupport::kSettleDeadline, std::chrono::milliseconds(2));
}

// An engine in a network of the test's own (its listeners bind the real discovery ports there),
// on the platform double in virtual time. Engines are never destroyed: their listener threads
// live for the rest of the process, as on a device.
class ProgramThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::Wlan0Sysfs::Ready()) << "needs root for a private mount namespace";
        testsupport::Wlan0Sysfs::SetPresent(true);
        net = std::make_unique<testsupport::PrivateNetwork>();
        ASSERT_TRUE(net->Ready()) << "needs root for a private network namespace";
        fake::Reset();
        // Virtual sleeps take a little real time, so a loop cannot spin while the others work.
        clock->SetSleepHook([](uint64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    }

    void TearDown() override {
        clock->SetSleepHook(nullptr);
        net.reset();
    }

    // The program's record with the test's recording host in place of the device's callbacks.
    void Start(AirbondCfg cfg) {
        testsupport::UseRecordingHost(cfg);
        testing::internal::CaptureStderr();
        const int init = AirbondInit(&cfg);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(init, 0);
        ASSERT_EQ(AirbondStart(), 0);
    }

    std::unique_ptr<testsupport::PrivateNetwork> net;
    testsupport::ScopedVirtualClock clock;
};

// ---- The recorder: command thread, loop thread and start-up requests ----

int LoopbackSocket(uint16_t port) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    return s;
}

class RecorderThreads : public ProgramThreads {
protected:
    void SetUp() override {
        ProgramThreads::SetUp();
        if (HasFatalFailure()) return;
        std::memset(g_ssid, 0, sizeof g_ssid);
        getApCfgRet = 0;
        base_channel = 38;
        isloopCreat = 0;
        Gate() = ControlGate{};
        RecorderProtocolSettings& p = ProtocolSettings();
        p = RecorderProtocolSettings{};
        p.settleMs = 10;
        p.startupAddress = "127.0.0.1";
        p.startupIntervalMs = 20;
        startupBox = LoopbackSocket(0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(startupBox, reinterpret_cast<sockaddr*>(&a), &len);
        p.startupPort = ntohs(a.sin_port);
        replies = LoopbackSocket(kReplyPort);
        client = LoopbackSocket(0);
    }

    void TearDown() override {
        // A failed check may leave the test early: its threads end here, not in a destructor.
        if (announcer.joinable()) StopAnnouncing();
        if (commandThread.joinable()) StopRecorder();
        for (int s : {startupBox, replies, client, commandSock, requestSock})
            if (s >= 0) close(s);
        ProgramThreads::TearDown();
    }

    // As the program starts: the recorder's record, the library wired, the loop thread started,
    // then the command thread and, on the calling thread's behalf, the start-up requests.
    void StartRecorder() {
        const InstallSettings settings = Installation();
        AirbondCfg cfg;
        FillRecorderRecord(settings, base_channel, cfg);
        Start(cfg);
        unsigned char table[14 * 6] = {};
        std::memcpy(table, kPaired, sizeof kPaired);
        ASSERT_EQ(UpdateCustomMacDb(table), 0);
        UseLinkLibrary(settings);
        ASSERT_EQ(creatLoopThread(), 1);
        commandSock = UDP_CreateSocketServer(kCommandPort, 1);
        requestSock = UDP_CreateSocketServer(kRequestPort, 1);
        ASSERT_GE(commandSock, 0);
        ASSERT_GE(requestSock, 0);
        commandThread = std::thread([this] {
            while (!stopServing) ServeOneCommand(commandSock);
        });
        startupThread = std::thread([this] { BroadCast(requestSock); });
    }

    void StopRecorder() {
        stopServing = true;
        Send(BuildRequest(0x2007, 0, nullptr, 0));  // an unknown code: wakes the thread, no reply
        commandThread.join();
        startupThread.join();
    }

    // Cameras announce themselves all along, so the listener admits them to the paired list while
    // commands change it: a paired camera and a new one, every few milliseconds.
    void StartAnnouncing() {
        announcer = std::thread([this] {
            const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kAnnouncePort);
            to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            while (!stopAnnouncing) {
                for (const uint8_t* mac : {kPaired[1], kNewCamera}) {
                    uint8_t announcement[18] = {'q', 'u', 'o', 'r', 'l'};
                    std::memcpy(announcement + 5, mac, 6);
                    sendto(sock, announcement, sizeof announcement, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            close(sock);
        });
    }

    void StopAnnouncing() {
        stopAnnouncing = true;
        announcer.join();
    }

    void Send(const std::vector<uint8_t>& request) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kCommandPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(client, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(request.size()));
    }

    // Sends one request and waits for its reply: a reply means the command was carried out.
    bool CarriedOut(uint32_t cmd, const std::vector<uint8_t>& data = {}) {
        const uint64_t stamp = ++lastStamp;
        Send(BuildRequest(cmd, stamp, data.data(), data.size()));
        const auto expected = BuildShortMessage(cmd, stamp);
        pollfd p{replies, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(testsupport::kSettleDeadline).count())) <= 0)
            return false;
        uint8_t buf[64];
        const ssize_t n = recv(replies, buf, sizeof buf, 0);
        return n == static_cast<ssize_t>(expected.size()) && std::memcmp(buf, expected.data(), expected.size()) == 0;
    }

    // The loop thread runs the recorder loop.
    static bool LoopRunning() { return isloopCreat && pL->Running; }

    static bool Paired(const uint8_t mac[6]) {
        unsigned char table[14 * 6] = {};
        const int n = WifiGetMacArray(table);
        for (int i = 0; i < n; ++i)
            if (std::memcmp(table + 6 * i, mac, 6) == 0) return true;
        return false;
    }

    int startupBox = -1, replies = -1, client = -1, commandSock = -1, requestSock = -1;
    std::thread commandThread, startupThread, announcer;
    std::atomic<bool> stopServing{false};
    std::atomic<bool> stopAnnouncing{false};
    uint64_t lastStamp = 0;
};

std::vector<uint8_t> Region(int32_t region) {
    std::vector<uint8_t> data(4);
    WriteLe32(data.data(), static_cast<uint32_t>(region));
    return data;
}

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end() + 1); }

TEST_F(RecorderThreads, CommandsArriveWhileTheLoopRunsStopsAndRestarts) {
    {
        std::lock_guard<std::mutex> g(fake::Lock());
        fake::S().radio.bestChannel = 11;
    }
    StartRecorder();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Eventually(LoopRunning));
    StartAnnouncing();

    // Each command arrives while the loop runs; those that stop it are followed by a start.
    EXPECT_TRUE(CarriedOut(kSetRegulatoryDomain, Region(1)));
    ASSERT_TRUE(Eventually(LoopRunning));
    EXPECT_TRUE(CarriedOut(kCancelLinkLoop));
    EXPECT_TRUE(Eventually([] { return isloopCreat == 0; }));
    EXPECT_TRUE(CarriedOut(kStartLinkLoop));
    ASSERT_TRUE(Eventually(LoopRunning));
    EXPECT_TRUE(CarriedOut(kStartLinkLoop)) << "a second start while one runs";
    EXPECT_TRUE(CarriedOut(kSetApSsid, Text("NVR_THREADS")));  // stops the loop and starts it again
    ASSERT_TRUE(Eventually(LoopRunning));
    EXPECT_TRUE(CarriedOut(kDeleteOneMac, std::vector<uint8_t>(kPaired[0], kPaired[0] + 6)));  // leaves it stopped
    EXPECT_TRUE(Eventually([] { return isloopCreat == 0; }));
    EXPECT_TRUE(CarriedOut(kStartLinkLoop));
    ASSERT_TRUE(Eventually(LoopRunning));
    EXPECT_TRUE(CarriedOut(kSetRegulatoryDomain, Region(3)));
    EXPECT_TRUE(CarriedOut(kCancelLinkLoop));
    EXPECT_TRUE(Eventually([] { return isloopCreat == 0; }));
    EXPECT_TRUE(Eventually([] { return Paired(kNewCamera); })) << "the listener admits a new camera";
    StopAnnouncing();
    StopRecorder();

    EXPECT_EQ(pL->Running, 0);
    EXPECT_EQ(waitForSetSsid, -1) << "the SSID was set: the start-up requests ended";
    EXPECT_EQ(base_channel, 38);
    EXPECT_STREQ(g_ssid, "NVR_THREADS");
    EXPECT_FALSE(Paired(kPaired[0]));
    EXPECT_TRUE(Paired(kPaired[1]));
    std::lock_guard<std::mutex> g(fake::Lock());
    EXPECT_STREQ(fake::S().radio.ap.ssid, "NVR_THREADS");
    EXPECT_EQ(fake::S().radio.ap.channel, 38);
    EXPECT_STREQ(fake::S().radio.ap.passwd, kChanPass);
}

// ---- The camera: a stop signal while the camera loop runs on the main thread ----

class CameraStopSignal : public ProgramThreads {};

TEST_F(CameraStopSignal, EndsTheRunningLoopAndTheStopWorkReturns) {
    InstallSettings settings = Installation();
    AirbondCfg cfg;
    std::string error;
    ASSERT_TRUE(FillCameraRecord(settings, cfg, error)) << error;
    Start(cfg);
    ASSERT_FALSE(HasFatalFailure());

    // A watcher serves one signal and then waits for life, as in the program; it owns what its
    // stop work touches, so a later run of this test gets a watcher and a stop of its own.
    auto stop = std::make_shared<CameraStop>(AirbondCancel);
    auto stopWorkDone = std::make_shared<std::atomic<bool>>(false);
    WatchStopSignals([stop, stopWorkDone](int signal) {
        stop->OnStopSignal(signal);
        *stopWorkDone = true;
    });
    stop->LibraryReady();

    // The signal comes once the loop runs its passes (or after the wait, so the test cannot hang).
    bool loopSeenRunning = false;
    std::thread signaller([&loopSeenRunning] {
        loopSeenRunning = Eventually([] { return pL->Running && !pL->Stopped; });
        kill(getpid(), SIGTERM);
    });
    AirbondIPCLoop();  // returns once the stop work has cancelled it
    stop->LoopEnded();
    signaller.join();

    EXPECT_TRUE(loopSeenRunning);
    EXPECT_TRUE(Eventually([stopWorkDone] { return stopWorkDone->load(); }));
    EXPECT_EQ(pL->Running, 0);
    EXPECT_EQ(pL->Stopped, 1);
}

TEST(CameraStopDeathTest, SignalBeforeTheLibraryIsReadyEndsTheProgramAtOnce) {
    EXPECT_EXIT(
        {
            CameraStop stop([] { _exit(3); });
            stop.OnStopSignal(SIGTERM);
            _exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
