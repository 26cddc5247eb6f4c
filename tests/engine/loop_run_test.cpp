/*
 * Runs the blocking link->loop() with its real listener sockets inside a private network, and
 * checks how it stops, refuses a second start and restarts. A stop is requested from the clock's
 * sleep hook: StopAfter() installs it, RunLoop() then blocks until the hook clears Running. The
 * offline notices are tested with a single Pass() and sockets made by the test. Sockets from
 * Socket() are closed in TearDown().
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "PrivateNetwork.h"
#include "WaitUntil.h"
#include "loop_fixture.h"

namespace camtest {
namespace {

// Has to equal the port the loop's own listener binds, since the restart test counts the sockets
// on it.
constexpr uint16_t kOfflinePort = 10102;

// The camera loop in a network of the test's own: its listeners bind the real ports there.
class RunTest : public LoopTest {
protected:
    void SetUp() override {
        LoopTest::SetUp();
        net = std::make_unique<testsupport::PrivateNetwork>();
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no listener binds its
        // port outside the private network. TearDown() still runs.
        ASSERT_TRUE(net->Ready()) << "needs root for a private network namespace";
        record.CheckEth = 0;
        record.NoMacDb = 1;
    }
    // Releasing the engine leaks it on purpose: its listener threads would otherwise go on using a
    // destroyed object.
    void TearDown() override {
        for (int s : sockets) close(s);
        // An engine whose loop ran keeps its listener threads for the life of the process.
        if (loopStarted) link.release();
    }

    // Stops the loop at the end of pass `passes`; records Stopped at every pause of the loop.
    void StopAfter(int passes) {
        // Must be called on the thread that will run the loop, as pauses of other threads are
        // ignored. The count comes from `stoppedAtPause`, so clear that before a second use: with
        // entries left over, the equality below might never hold and the loop would not end.
        const auto loopThread = std::this_thread::get_id();
        clock->SetSleepHook([this, passes, loopThread](uint64_t) {
            if (std::this_thread::get_id() != loopThread) return;
            stoppedAtPause.push_back(link->Stopped);
            if (static_cast<int>(stoppedAtPause.size()) == passes) link->Running = 0;
        });
    }

    int RunLoop() {
        loopStarted = true;
        return link->loop();
    }

    int Socket(bool bound) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bound) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kOfflinePort);
            // A socket bound to the broadcast address receives datagrams sent to that address and
            // none sent to the host's own.
            a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        }
        sockets.push_back(s);
        return s;
    }

    // UDP sockets of this network bound to `port` (from the kernel's own table).
    static int BoundSockets(uint16_t port) {
        // A network namespace belongs to a thread, so the table is read through thread-self. Ports
        // stand there as four upper-case hex digits: 10102 is looked up as ":2776 ", with the
        // trailing space ending the field.
        std::ifstream table("/proc/thread-self/net/udp");
        char hexPort[8];
        snprintf(hexPort, sizeof hexPort, ":%04X ", port);
        int n = 0;
        for (std::string line; std::getline(table, line);) n += line.find(hexPort) != std::string::npos;
        return n;
    }

    std::unique_ptr<testsupport::PrivateNetwork> net;
    std::vector<int> sockets;
    std::vector<int> stoppedAtPause;
    bool loopStarted = false;
};

TEST_F(RunTest, RunsPassesUntilRunningIsCleared) {
    Build();
    Global::GetInstance()->IsNvr = 1;
    StopAfter(3);
    EXPECT_EQ(RunLoop(), 0);
    // three passes with Stopped clear, then the stop's own pause with Stopped set
    EXPECT_EQ(stoppedAtPause, (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(link->Stopped, 1);
    EXPECT_EQ(link->Running, 0);
    EXPECT_EQ(Global::GetInstance()->IsNvr, 0);
    EXPECT_EQ(log.Count("Loop Stop"), 1);
}

TEST_F(RunTest, SecondLoopWhileOneRunsReturnsAtOnce) {
    Build();
    link->Running = 1;
    // Called directly and not through RunLoop(): no loop gets going, so TearDown() may destroy the
    // engine as usual.
    EXPECT_EQ(link->loop(), 0);
    EXPECT_TRUE(fake::Calls().empty());
    link->Running = 0;
}

TEST_F(RunTest, RestartedLoopKeepsOneRepeaterOfflineListener) {
    Build();
    StopAfter(1);
    RunLoop();
    ASSERT_TRUE(testsupport::WaitUntil([] { return BoundSockets(kOfflinePort) == 1; }, testsupport::kSettleDeadline,
                                       std::chrono::milliseconds(10)));
    const int sock = link->OfflineSock;
    stoppedAtPause.clear();
    StopAfter(1);
    RunLoop();
    // There is no event to wait for when nothing should happen; the pause gives a second listener,
    // if one were started, time to bind and show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(BoundSockets(kOfflinePort), 1);
    EXPECT_EQ(link->OfflineSock, sock);
}

TEST_F(RunTest, WiredRootBroadcastsFiveOfflineNotices) {
    record.IsRepeater = 1;
    record.CheckEth = 1;
    Build();
    const int receiver = Socket(true);
    link->OfflineSock = Socket(false);
    link->EthState = 0;
    CameraLoop loop(*link);
    loop.Pass();

    int notices = 0;
    char buf[2000];
    // The pass has returned, so its notices are already queued, and MSG_DONTWAIT ends the loop
    // once the queue is empty. The buffer is larger than a notice, so an overlong one would show
    // in `n`: 15 letters plus 1485 zero bytes make 1500.
    for (ssize_t n; (n = recv(receiver, buf, sizeof buf, MSG_DONTWAIT)) > 0; ++notices) {
        EXPECT_EQ(n, 1500);
        EXPECT_EQ(std::string(buf, 15), "RepeaterOFFLINE");
        EXPECT_EQ(std::count(buf + 15, buf + 1500, '\0'), 1485);
    }
    EXPECT_EQ(notices, 5);
    EXPECT_FALSE(log.Contains("[m]send packet err"));
}

}  // namespace
}  // namespace camtest
