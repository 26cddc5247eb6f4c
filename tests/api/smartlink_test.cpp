#include <gtest/gtest.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ApiFixture.h"
#include "engine/Global.h"
#include "QuorlFake.h"
#include "Sandbox.h"
#include "WaitUntil.h"
#include "airbond/airbond.h"

// Counts the C++ allocations of each thread, so that the receiver's own share between two
// frames can be told apart from what the test's callback allocates.
thread_local uint64_t t_allocations = 0;

// GCC pairs the inlined malloc below with the free in the replaced delete and warns of a
// mismatch that is not there: both replacements go through malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// ---- the receiver, on a TAP named wlan0 inside a sandbox: what the test writes to the TAP's
// descriptor arrives on wlan0 as a received frame ----

constexpr uint16_t kTestEtherType = 0x88B5;  // local experimental: nothing else sends it

struct Delivered {
    std::mutex lock;
    std::vector<std::vector<char>> ours;  // buffers holding test frames
    int calls = 0;
    uint64_t receiverAllocations = 0;     // made by the receiver between two callbacks
};

thread_local uint64_t t_allocationsAtLastExit = 0;

Delivered& Seen() {
    static Delivered d;
    return d;
}

int RecordFrame(char* buf, int len) {
    uint64_t sinceLastFrame = t_allocations - t_allocationsAtLastExit;
    std::lock_guard<std::mutex> g(Seen().lock);
    if (Seen().calls > 0) Seen().receiverAllocations += sinceLastFrame;
    ++Seen().calls;
    if (len >= 14 && static_cast<uint8_t>(buf[12]) == (kTestEtherType >> 8) &&
        static_cast<uint8_t>(buf[13]) == (kTestEtherType & 0xFF))
        Seen().ours.emplace_back(buf, buf + len);
    t_allocationsAtLastExit = t_allocations;
    return 0;
}

std::vector<char> Frame(size_t length, char fill) {
    std::vector<char> f(length, fill);
    std::memset(f.data(), 0xFF, 6);                            // broadcast
    std::memcpy(f.data() + 6, "\x02\x00\x00\x00\x00\x09", 6);  // sender
    f[12] = static_cast<char>(kTestEtherType >> 8);
    f[13] = static_cast<char>(kTestEtherType & 0xFF);
    return f;
}

bool Promiscuous(const char* ifname) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr {};
    std::strcpy(ifr.ifr_name, ifname);
    bool on = ioctl(sock, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_PROMISC);
    close(sock);
    return on;
}

bool WaitFor(const std::function<bool()>& done) {
    return testsupport::WaitUntil(done, testsupport::kSettleDeadline, std::chrono::milliseconds(20));
}

size_t OurFrames() {
    std::lock_guard<std::mutex> g(Seen().lock);
    return Seen().ours.size();
}

// A wlan0 TAP without IPv6 (so the kernel sends nothing on its own), up, with the receiver armed
// or not and its thread started; returns the TAP descriptor once the receiver is set up.
int StartReceiver(bool armed) {
    sandbox::WriteFile("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
    int tap = sandbox::CreateTap("wlan0");
    sandbox::SetUp("wlan0");
    CB_PacketProcess = RecordFrame;
    monitor = armed ? 1 : 0;
    pthread_t receiver;
    EXPECT_EQ(0, pthread_create(&receiver, nullptr, Monitor_package_recv, nullptr));
    pthread_detach(receiver);
    EXPECT_TRUE(WaitFor([] { return Promiscuous("wlan0"); })) << "the receiver sets wlan0 promiscuous";
    return tap;
}

void Send(int tap, const std::vector<char>& frame) {
    ASSERT_EQ(static_cast<ssize_t>(frame.size()), write(tap, frame.data(), frame.size()));
}

TEST(SmartLinkReceiver, DeliversEachFrameAsTheWhole1024ByteBuffer) {
    sandbox::Run([] {
        int tap = StartReceiver(true);
        const std::vector<char> shortFrame = Frame(60, 'a');
        const std::vector<char> longFrame = Frame(1400, 'b');
        const std::vector<char> afterLong = Frame(100, 'c');

        Send(tap, shortFrame);
        ASSERT_TRUE(WaitFor([] { return OurFrames() >= 1; }));
        Send(tap, longFrame);
        ASSERT_TRUE(WaitFor([] { return OurFrames() >= 2; }));
        Send(tap, afterLong);
        ASSERT_TRUE(WaitFor([] { return OurFrames() >= 3; }));

        std::lock_guard<std::mutex> g(Seen().lock);
        EXPECT_EQ(0u, Seen().receiverAllocations);
        const auto& got = Seen().ours;
        const std::vector<std::vector<char>> sent = {shortFrame, longFrame, afterLong};
        for (size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(1024u, got[i].size()) << "frame " << i;
            size_t kept = std::min<size_t>(sent[i].size(), 1024);
            EXPECT_TRUE(std::equal(sent[i].begin(), sent[i].begin() + kept, got[i].begin())) << "frame " << i;
            // The buffer is cleared before each wait: nothing of a longer earlier frame remains.
            EXPECT_EQ(std::vector<char>(1024 - kept, 0), std::vector<char>(got[i].begin() + kept, got[i].end()))
                << "frame " << i;
        }
        close(tap);
    });
}

TEST(SmartLinkReceiver, DeliversNothingWhileDisarmed) {
    sandbox::Run([] {
        int tap = StartReceiver(false);
        for (int i = 0; i < 3; ++i) Send(tap, Frame(80, 'd'));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::lock_guard<std::mutex> g(Seen().lock);
        EXPECT_EQ(0, Seen().calls);
        close(tap);
    });
}

TEST(SmartLinkReceiver, EndsWhenWlan0IsMissing) {
    sandbox::Run([] {
        CB_PacketProcess = RecordFrame;
        monitor = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(nullptr, Monitor_package_recv(nullptr));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("ioctl(52) SIOCGIFINDEX fail...\n"));
    });
}

// ---- switching the radio, on the platform double ----

class SmartLinkTest : public apitest::ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_EQ(0, Init());
        fake::S().calls.clear();
        monitor = 0;
    }
    void TearDown() override {
        monitor = 0;
        ApiTest::TearDown();
    }

    static std::vector<std::string> Steps() {
        std::vector<std::string> steps;
        for (const auto& c : fake::Calls())
            if (c.fn != "Quorl_Check_StaLinkStatus") steps.push_back(c.fn + " " + c.args);
        return steps;
    }
};

TEST_F(SmartLinkTest, CheckChannelRunsIwconfigAndReturnsItsStatus) {
    fake::SetResult("system_cmd", 256);
    EXPECT_EQ(256, WifiSmartLnkCheckChannel(6));
    EXPECT_EQ(std::vector<std::string>{"iwconfig wlan0 channel 6"}, fake::Commands());
}

TEST_F(SmartLinkTest, StartLeavesTheLinkAndArmsTheReceiver) {
    fake::SetResult("Quorl_Check_StaLinkStatus", 0);
    pL->Running = 1;
    pL->Stopped = 1;
    WifiSmartLinkStart();
    EXPECT_EQ(1, monitor);
    EXPECT_EQ(0, pL->Running);
    EXPECT_EQ((std::vector<std::string>{
                  "Quorl_Wifi_DisConnect ", "Quorl_ApMode_Stop ", "Quorl_Bridge_Del p2p0", "Quorl_Bridge_Del wlan0",
                  "Quorl_ApMode_Stop ", "Quorl_StaMode_Stop ", "system_cmd ifconfig wlan0 down",
                  "system_cmd iwconfig wlan0 mode monitor", "system_cmd ifconfig wlan0 up",
                  "system_cmd ifconfig wlan0 0.0.0.0", "system_cmd iwconfig wlan0 channel 1"}),
              Steps());
}

TEST_F(SmartLinkTest, StartWithoutStationLinkDoesNotDisconnect) {
    WifiSmartLinkStart();
    EXPECT_EQ(0, fake::CountCalls("Quorl_Wifi_DisConnect"));
    EXPECT_EQ(1, monitor);
}

}  // namespace

namespace {

// The camera loop opens discovery sockets, so this runs inside a sandbox's own network.
TEST_F(SmartLinkTest, StopRestoresTheRadioThenRunsTheCameraLoopUntilCancelled) {
    sandbox::Run([this] {
        monitor = 1;
        pL->Running = 0;
        const std::thread::id testThread = std::this_thread::get_id();
        std::atomic<bool> parked{false};
        std::atomic<bool> release{false};
        // Holds the loop at its first pause, so the test can look at it while it runs.
        clock->SetSleepHook([&](uint64_t) {
            if (std::this_thread::get_id() == testThread || !pL->Running) return;
            parked = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            WifiSmartLnkStop();
            returned = true;
        });
        EXPECT_TRUE(WaitFor([&] { return parked.load(); }));
        EXPECT_FALSE(returned);
        EXPECT_EQ(0, monitor);
        release = true;
        AirbondCancel();
        caller.join();
        clock->SetSleepHook(nullptr);
        EXPECT_TRUE(returned);

        const std::vector<std::string> restore = {
            "system_cmd ifconfig wlan0 down", "system_cmd iwconfig wlan0 mode manager",
            "system_cmd ifconfig wlan0 up",   "system_cmd ifconfig p2p0 up",
            "Quorl_Bridge_Add wlan0",         "Quorl_Bridge_Add p2p0",
            "Quorl_StaMode_Start ",           "Quorl_ApMode_Start "};
        std::vector<std::string> steps = Steps();
        ASSERT_GE(steps.size(), restore.size());
        EXPECT_EQ(restore, std::vector<std::string>(steps.begin(), steps.begin() + restore.size()));
    });
}

}  // namespace
