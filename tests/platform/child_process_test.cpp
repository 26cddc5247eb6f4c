// What a program started by the layer inherits from the thread that starts it. The host programs
// block SIGTERM and SIGINT for their signal thread and may ignore others; a real daemon installs
// plain handlers and never unblocks, so whatever the caller's state, every child must start with
// an empty mask, default dispositions and nothing open beyond 0-2.
#include <gtest/gtest.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/Net_info.h"
#include "Sandbox.h"
#include "platform/ShellHelpers.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;

constexpr int kInheritableFd = 40;

struct EntryPoint {
    const char* name;
    std::function<void(const std::string&)> run;
};

std::string ReadToEnd(int fd) {
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    return text;
}

// The fork fallback as system_cmd and a pipe reader use it on C libraries without a
// descriptor-closing spawn.
void RunByFork(const std::string& command, bool onPipe) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    const pid_t pid = quorl::SpawnShellByFork(command.c_str(), onPipe ? ends[1] : -1);
    ASSERT_GT(pid, 0);
    close(ends[1]);
    if (onPipe) ReadToEnd(ends[0]);
    close(ends[0]);
    waitpid(pid, nullptr, 0);
}

const EntryPoint kEntryPoints[] = {
    {"fork fallback", [](const std::string& command) { RunByFork(command, false); }},
    {"fork fallback on a pipe", [](const std::string& command) { RunByFork(command, true); }},
    {"system_cmd", [](const std::string& command) { system_cmd(command.c_str()); }},
    {"RunRetryingOnce", [](const std::string& command) { quorl::RunRetryingOnce(command); }},
    {"cmd2_system", [](const std::string& command) { cmd2_system(command.c_str()); }},
    {"ReadPipeLines",
     [](const std::string& command) { quorl::ReadPipeLines(command, 1023, [](const std::string&) { return true; }); }},
    {"ReadFirstPipeLine",
     [](const std::string& command) {
         std::string line;
         quorl::ReadFirstPipeLine(command, 1023, line);
     }},
};

// The programs' state: hang-ups and broken pipes ignored, a socket without close-on-exec.
void IgnoreAndHoldAsAProgramMay() {
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);  // inheritable on purpose
    ASSERT_GE(sock, 0);
    ASSERT_EQ(kInheritableFd, dup2(sock, kInheritableFd));
    close(sock);
}

void BlockTerminationInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Runs `command` through `entry` on a thread that blocks SIGTERM and SIGINT, as a program's
// signal thread arrangement leaves its other threads.
class BlockedCaller {
public:
    BlockedCaller(const EntryPoint& entry, std::string command)
        : thread_([this, &entry, command = std::move(command)] {
              BlockTerminationInThisThread();
              entry.run(command);
              returned_ = true;
          }) {}
    ~BlockedCaller() { thread_.join(); }
    bool Returned() const { return returned_; }

private:
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

// The pid a command wrote to `file`, once that process runs `program` (any program when empty);
// 0 when it never did.
pid_t PidRunning(const std::string& file, const std::string& program = "") {
    pid_t pid = 0;
    const auto running = [&] {
        pid = std::atoi(sandbox::ReadFile(file).c_str());
        const std::string comm = sandbox::ReadFile("/proc/" + std::to_string(pid) + "/comm");
        return pid > 0 && (program.empty() ? !comm.empty() : comm == program + "\n");
    };
    return testsupport::WaitUntil(running, testsupport::kSettleDeadline, 10ms) ? pid : 0;
}

// The value of one "Key:\tvalue" line of the process's status.
std::string StatusLine(pid_t pid, const std::string& key) {
    const std::string status = sandbox::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const std::string head = "\n" + key + ":\t";
    const size_t at = status.find(head);
    if (at == std::string::npos) return "";
    const size_t start = at + head.size();
    return status.substr(start, status.find('\n', start) - start);
}

std::set<std::string> Descriptors(pid_t pid) {
    std::set<std::string> fds;
    const std::string listing = sandbox::Output({"ls", "/proc/" + std::to_string(pid) + "/fd"});
    for (size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        fds.insert(listing.substr(start, end - start));
    }
    return fds;
}

// The descriptors once the program has started: right after the exec the dynamic loader still
// holds the files of the libraries it maps, and a descriptor inherited stays for good.
std::set<std::string> SettledDescriptors(pid_t pid) {
    const std::set<std::string> standard{"0", "1", "2"};
    std::set<std::string> fds;
    testsupport::WaitUntil([&] { return (fds = Descriptors(pid)) == standard; }, testsupport::kSettleDeadline, 10ms);
    return fds;
}

}  // namespace

// The shell ends as the child itself (exec), so its state is exactly what the layer gave it.
TEST(ChildProcess, StartsWithEmptyMaskDefaultDispositionsAndStandardDescriptorsOnly) {
    for (const EntryPoint& entry : kEntryPoints) {
        sandbox::Run([&] {
            IgnoreAndHoldAsAProgramMay();
            BlockedCaller caller(entry, "echo $$ > /tmp/child.pid; exec sleep 30");
            const pid_t child = PidRunning("/tmp/child.pid", "sleep");
            ASSERT_NE(0, child) << entry.name;
            EXPECT_EQ("0000000000000000", StatusLine(child, "SigBlk")) << entry.name;
            EXPECT_EQ("0000000000000000", StatusLine(child, "SigIgn")) << entry.name;
            EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), SettledDescriptors(child)) << entry.name;
            kill(child, SIGKILL);
        });
    }
}

// A mask inherited with SIGTERM blocked leaves the signal pending for ever and a daemon with a
// plain handler running. (The shell is no stand-in for the daemon: dash unblocks every signal
// while it waits and for the commands it forks, busybox sh does not.)
TEST(ChildProcess, DaemonWithAPlainHandlerEndsOnTerm) {
    for (const EntryPoint& entry : kEntryPoints) {
        sandbox::Run([&] {
            BlockedCaller caller(entry, std::string("exec ") + AIRBOND_PLAIN_DAEMON + " /tmp/child.pid");
            const pid_t child = PidRunning("/tmp/child.pid");
            ASSERT_NE(0, child) << entry.name;
            kill(child, SIGTERM);
            const bool ended =
                testsupport::WaitUntil([&] { return caller.Returned(); }, testsupport::kSettleDeadline, 10ms);
            EXPECT_TRUE(ended) << entry.name << ": SIGTERM left the daemon running";
            if (!ended) kill(child, SIGKILL);
        });
    }
}

// The fork fallback runs the command as the spawn does: the shell's raw wait status, its output
// on the descriptor given, and -1 with errno when no process can be made.
TEST(ChildProcess, ForkFallbackRunsTheShell) {
    sandbox::Run([] {
        const struct {
            const char* command;
            int status;
        } cases[] = {{"true", 0},
                     {"exit 3", 3 << 8},
                     {"kill -9 $$", SIGKILL},
                     {"no_such_program_anywhere 2>/dev/null", 127 << 8}};
        for (const auto& c : cases) {
            const pid_t pid = quorl::SpawnShellByFork(c.command, -1);
            ASSERT_GT(pid, 0) << c.command;
            int status = -1;
            ASSERT_EQ(pid, waitpid(pid, &status, 0)) << c.command;
            EXPECT_EQ(c.status, status) << c.command;
        }

        int ends[2];
        ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
        const pid_t pid = quorl::SpawnShellByFork("printf 'one\\ntwo\\n'", ends[1]);
        close(ends[1]);
        EXPECT_EQ("one\ntwo\n", ReadToEnd(ends[0]));
        close(ends[0]);
        waitpid(pid, nullptr, 0);

        const rlimit none = {0, 0};
        ASSERT_EQ(0, setrlimit(RLIMIT_NPROC, &none));
        ASSERT_EQ(0, setresuid(65534, 65534, 65534));  // root ignores the process limit
        errno = 0;
        EXPECT_EQ(-1, quorl::SpawnShellByFork("true", -1));
        EXPECT_EQ(EAGAIN, errno);
    });
}

// Each way of closing a child's descriptors, in a process of its own: those below the first
// stay open, every one from it up is closed, however high.
TEST(ChildProcess, DescriptorClosersKeepOnlyThoseBelowTheFirst) {
    const struct {
        const char* name;
        std::function<void(int)> closeFrom;
    } closers[] = {
        {"close_range or a fallback", quorl::CloseDescriptorsFrom},
        {"listing of /proc/self/fd", [](int first) { EXPECT_TRUE(quorl::CloseListedDescriptorsFrom(first)); }},
        {"whole table", quorl::CloseDescriptorTableFrom},
    };
    for (const auto& closer : closers) {
        sandbox::Run([&] {
            rlimit limit{};
            ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
            const int highest = int(std::min<rlim_t>(limit.rlim_cur, 65536)) - 1;
            for (int fd : {5, 6, 7, 300, highest}) ASSERT_EQ(fd, dup2(STDERR_FILENO, fd)) << fd;
            closer.closeFrom(6);
            for (int fd : {0, 1, 2, 5}) EXPECT_NE(-1, fcntl(fd, F_GETFD)) << closer.name << ": " << fd;
            for (int fd : {6, 7, 300, highest}) EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << closer.name << ": " << fd;
        });
    }
}
