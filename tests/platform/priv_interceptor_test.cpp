// The simulated driver's ioctl interceptor: what it forwards, what it leaves to the kernel, and
// the preloaded library behind the iwpriv stand-in.
#ifdef AIRBOND_SIMDRIVER_LIB

#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "PrivTable.h"
#include "priv_ScriptedDriver.h"

extern char** environ;

namespace {

using simdriver::Request;

class Interceptor : public ::testing::Test {
protected:
    void SetUp() override {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
    }
    // Runs even when SetUp failed its assertion; fd is then -1 and close merely returns an error.
    void TearDown() override { close(fd); }

    // Returns the raw ioctl result and leaves errno to the caller. The length field counts table
    // entries, not bytes: it carries the room on the way in and the table's size on the way out.
    // The request is an unsigned long so that a test can pass bits above the low 32.
    int FetchTable(iw_priv_args* room, uint16_t entries, iwreq* wrq, unsigned long request = SIOCGIWPRIV) {
        *wrq = iwreq{};
        std::strcpy(wrq->ifr_name, "wlan0");
        wrq->u.data.pointer = room;
        wrq->u.data.length = entries;
        return ioctl(fd, request, wrq);
    }

    int fd = -1;
};

TEST_F(Interceptor, TableFetchFollowsTheResizeProtocol) {
    privtest::ScriptedDriver driver;
    iw_priv_args room[32];
    iwreq wrq;
    // Cleared so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(FetchTable(room, 4, &wrq), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(wrq.u.data.length, simdriver::kPrivTableSize) << "the caller learns the size";

    ASSERT_EQ(FetchTable(room, 32, &wrq), 0);
    ASSERT_EQ(wrq.u.data.length, simdriver::kPrivTableSize);
    EXPECT_STREQ(room[0].name, "insert_data");
    EXPECT_EQ(room[0].cmd, simdriver::kIoctlInsertData);
}

TEST_F(Interceptor, SignExtendedRequestNumbersAreStillRecognised) {
    privtest::ScriptedDriver driver;
    iw_priv_args room[32];
    iwreq wrq;
    // The upper 32 bits are all ones and the low 32 still hold SIOCGIWPRIV, so the match has to
    // rest on the low half.
    ASSERT_EQ(FetchTable(room, 32, &wrq, 0xFFFFFFFF00000000UL | SIOCGIWPRIV), 0);
    EXPECT_EQ(wrq.u.data.length, simdriver::kPrivTableSize);
}

TEST_F(Interceptor, OtherRequestsReachTheKernel) {
    privtest::ScriptedDriver driver;
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    ASSERT_EQ(ioctl(fd, SIOCGIFINDEX, &ifr), 0);
    EXPECT_EQ(static_cast<unsigned>(ifr.ifr_ifindex), if_nametoindex("lo"));
    // The right index alone would not show who answered; the empty records show that the driver
    // was not asked.
    EXPECT_TRUE(driver.TableFetches().empty());
    EXPECT_TRUE(driver.Commands().empty());
}

TEST_F(Interceptor, WithoutTheVariableEverythingReachesTheKernel) {
    iw_priv_args room[32];
    iwreq wrq;
    errno = 0;
    EXPECT_EQ(FetchTable(room, 32, &wrq), -1) << "no wireless device on this machine";
    // The kernel's own error may differ between machines, so only E2BIG, the driver's answer to a
    // small room, and "no error" are excluded.
    EXPECT_NE(errno, E2BIG);
    EXPECT_NE(errno, 0);
}

TEST_F(Interceptor, UnreachableServerMeansNoDevice) {
    ::setenv(simdriver::kSocketEnv, "/nonexistent/airbond-driver.sock", 1);
    iw_priv_args room[32];
    iwreq wrq;
    errno = 0;
    int rc = FetchTable(room, 32, &wrq);
    // Saved at once, because unsetenv and the checks may change errno.
    int err = errno;
    ::unsetenv(simdriver::kSocketEnv);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, ENODEV);
}

TEST_F(Interceptor, UndeclaredPrivateIoctlIsRefusedWithoutARequest) {
    privtest::ScriptedDriver driver;
    iwreq wrq{};
    std::strcpy(wrq.ifr_name, "wlan0");
    errno = 0;
    EXPECT_EQ(ioctl(fd, SIOCIWLASTPRIV, &wrq), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_TRUE(driver.Commands().empty());
}

TEST_F(Interceptor, RequestsCarryTheNodeName) {
    privtest::ScriptedDriver driver;
    ::setenv(simdriver::kNodeEnv, "cam3", 1);
    int32_t state = 0;
    iwreq wrq{};
    std::strcpy(wrq.ifr_name, "wlan0");
    wrq.u.data.pointer = &state;
    int rc = ioctl(fd, simdriver::kIoctlGetState, &wrq);
    ::unsetenv(simdriver::kNodeEnv);
    // Asserted only after the variable is cleared: a failed assertion leaves the test and would
    // skip the cleanup.
    ASSERT_EQ(rc, 0);
    auto cmds = driver.Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].Node(), "cam3");
}

// Runs the iwpriv stand-in with the preloaded interceptor; returns its exit status.
int RunStandin(const std::vector<std::string>& args, const std::string& socketPath) {
    // This is the child's whole environment; apart from the sanitizer options below, nothing is
    // inherited.
    std::vector<std::string> env{std::string("LD_PRELOAD=") + AIRBOND_SIMDRIVER_LIB,
                                 std::string(simdriver::kSocketEnv) + "=" + socketPath,
                                 "PATH=/usr/bin:/bin"};
    // A sanitized build of the stand-in needs its runtime's options as well.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "UBSAN_OPTIONS=", 14) == 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    // Pointers are taken only once env is complete. Growing the vector would move the strings and
    // leave earlier pointers dangling. The same holds for argvStore below.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStore{AIRBOND_IWPRIV_STANDIN};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // This is the wait status as waitpid gives it: an exit code of 1 arrives as 256 and needs
    // WIFEXITED and WEXITSTATUS.
    return status;
}

TEST(IwprivStandin, EngineShellCommandsReachTheDriverThroughThePreload) {
    privtest::ScriptedDriver driver;
    struct Case {
        std::vector<std::string> args;
        uint32_t cmd;
        uint32_t subcmd;
        std::string ifname;
        std::string data;
    };
    // A number travels as the 4 raw bytes of an int32_t. Text travels with its terminating zero,
    // hence 17 bytes for the 16 characters of "set_rate_print,1" and 10 for "ipc_reset".
    const int32_t one = 1;
    const Case cases[] = {
        {{"wlan0", "fwdbg", "1"}, simdriver::kIoctlSubRef, simdriver::kSubFwdbg, "wlan0",
         std::string(reinterpret_cast<const char*>(&one), 4)},
        {{"wlan0", "fwcmd", "set_rate_print,1"}, simdriver::kIoctlFwcmd, 0, "wlan0",
         std::string("set_rate_print,1", 17)},
        {{"p2p0", "common", "ipc_reset"}, simdriver::kIoctlCommon, 0, "p2p0",
         std::string("ipc_reset", 10)},
    };
    // Each run is waited for before the next starts, so the driver's records come in the order of
    // the cases and can be compared by index.
    for (const Case& c : cases) {
        EXPECT_EQ(RunStandin(c.args, driver.SocketPath()), 0) << c.args[1];
    }
    auto cmds = driver.Commands();
    ASSERT_EQ(cmds.size(), std::size(cases));
    for (size_t i = 0; i < cmds.size(); ++i) {
        EXPECT_EQ(cmds[i].header.cmd, cases[i].cmd) << i;
        EXPECT_EQ(cmds[i].header.subcmd, cases[i].subcmd) << i;
        EXPECT_EQ(cmds[i].Ifname(), cases[i].ifname) << i;
        EXPECT_EQ(std::string(cmds[i].setData.begin(), cmds[i].setData.end()), cases[i].data) << i;
    }
}

TEST(IwprivStandin, RefusedCommandExitsNonZero) {
    privtest::ScriptedDriver driver;
    driver.Refuse(simdriver::kIoctlFwcmd, EIO);
    int status = RunStandin({"wlan0", "fwcmd", "ccastart"}, driver.SocketPath());
    // WEXITSTATUS has a meaning only for a process that exited normally. The expected code is 1,
    // not the EIO the driver gave.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace

#endif  // AIRBOND_SIMDRIVER_LIB
