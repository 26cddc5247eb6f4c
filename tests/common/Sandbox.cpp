#include "Sandbox.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace sandbox {
namespace {

constexpr const char* kPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kPrivateDir = "/tmp/.sandbox";
constexpr const char* kRealShell = "/tmp/.sandbox/sh.real";
constexpr const char* kShellWrapper = "/tmp/.sandbox/sh.wrap";

// Exit codes of the sandbox processes besides the body's own 0 and 1.
constexpr int kBodyThrew = 2;
constexpr int kSetupFailed = 3;

// Writes straight to the descriptor and leaves with _exit, so neither stdio buffers nor exit
// handlers inherited from the test process run a second time.
[[noreturn]] void SetupFailed(const char* step) {
    dprintf(STDERR_FILENO, "sandbox: %s failed: %s\n", step, strerror(errno));
    _exit(kSetupFailed);
}

void Check(bool ok, const char* step) {
    if (!ok) SetupFailed(step);
}

void BringLoopbackUp() {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Check(sock >= 0, "loopback socket");
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    Check(ioctl(sock, SIOCGIFFLAGS, &ifr) == 0, "loopback flags");
    ifr.ifr_flags |= IFF_UP;
    Check(ioctl(sock, SIOCSIFFLAGS, &ifr) == 0, "loopback up");
    close(sock);
}

void WriteExecutable(const std::string& path, const std::string& text) {
    WriteFile(path, text);
    chmod(path.c_str(), 0755);
}

// Every "/bin/sh -c LINE" inside the sandbox is logged byte for byte: the shell binary is
// replaced (in this mount namespace only) by a script that logs and runs the real shell.
void InstallShellLog() {
    char shell[PATH_MAX];
    // Follows links, so the mount below covers the shell binary itself and not just one name for
    // it.
    Check(realpath("/bin/sh", shell) != nullptr, "resolving /bin/sh");
    // A file can only be bind-mounted over an existing file, hence the empty one.
    WriteFile(kRealShell, "");
    // Must come before the second mount: afterwards the shell's usual path leads to the wrapper,
    // and this copy is the one way left to the real shell.
    Check(mount(shell, kRealShell, nullptr, MS_BIND, nullptr) == 0, "binding the real shell");
    // The wrapper names the real shell as its interpreter, since /bin/sh would lead back to
    // itself. printf '%s\n' writes the line unchanged, where echo might interpret backslashes.
    WriteExecutable(kShellWrapper, std::string("#!") + kRealShell +
                                       "\n"
                                       "if [ \"$1\" = \"-c\" ]; then printf '%s\\n' \"$2\" >> " +
                                       kShellLog + "; fi\nexec " + kRealShell + " \"$@\"\n");
    Check(mount(kShellWrapper, shell, nullptr, MS_BIND, nullptr) == 0, "binding the shell log");
}

// Runs as PID 1, because a proc mount shows the PID namespace of the process that mounts it. The
// tmpfs on /tmp has to precede the directories and logs, which it would otherwise hide, and PATH
// is set before the fork so that the body inherits it.
void PrepareNamespaceRoot() {
    Check(mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0, "mount /proc");
    Check(mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0, "mount /sys");
    Check(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0, "mount /tmp");
    Check(sethostname("sandbox", 7) == 0, "hostname");
    BringLoopbackUp();
    Check(mkdir(kStandinDir, 0755) == 0 && mkdir(kPrivateDir, 0755) == 0, "sandbox directories");
    WriteFile(kCallLog, "");
    WriteFile(kShellLog, "");
    InstallShellLog();
    setenv("PATH", (std::string(kStandinDir) + ":" + kPath).c_str(), 1);
}

// Failures recorded so far by the running test (the child inherits the parent's).
int FailedParts() {
    // Null when no test is running, which counts as no failures.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return 0;
    int failed = 0;
    for (int i = 0; i < test->result()->total_part_count(); ++i) {
        failed += test->result()->GetTestPartResult(i).failed() ? 1 : 0;
    }
    return failed;
}

// Compares failure counts from before and after the body, since the fork copied the earlier ones:
// 2 before and 3 after gives exit code 1, 2 and 2 gives 0.
[[noreturn]] void RunBody(const std::function<void()>& body) {
    int code = 0;
    const int failedBefore = FailedParts();
    try {
        body();
        code = FailedParts() > failedBefore ? 1 : 0;
    } catch (const std::exception& e) {
        fprintf(stderr, "sandbox: body threw: %s\n", e.what());
        code = kBodyThrew;
    } catch (...) {
        fprintf(stderr, "sandbox: body threw\n");
        code = kBodyThrew;
    }
    // _exit does not flush stdio, so the body's buffered messages would be lost without this.
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

// Death by a signal maps to 128 plus its number, as shells do: SIGKILL (9) becomes 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// PID 1 of the sandbox: runs the body as its child and reaps every orphan (daemons the body
// killed) until the body ends. Its exit takes every process of the namespace with it.
[[noreturn]] void RunInit(const std::function<void()>& body) {
    // Set again here because a forked child does not inherit its parent's death signal.
    Check(prctl(PR_SET_PDEATHSIG, SIGKILL) == 0, "death signal");
    PrepareNamespaceRoot();
    const pid_t child = fork();
    Check(child >= 0, "fork of the body");
    if (child == 0) RunBody(body);
    int status = 0;
    for (;;) {
        const pid_t pid = waitpid(-1, &status, 0);
        // Other pids are adopted orphans; reaping them is enough, and only the body's end stops
        // the loop.
        if (pid == child) _exit(ExitCodeOf(status));
        if (pid < 0 && errno != EINTR) SetupFailed("waiting for the body");
    }
}

// Runs in the forked test process: new namespaces, then PID 1 as its child (a new PID
// namespace only applies to children of the process that unshared it).
[[noreturn]] void EnterNamespaces(const std::function<void()>& body) {
    Check(prctl(PR_SET_PDEATHSIG, SIGKILL) == 0, "death signal");
    Check(unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS) == 0, "unshare");
    // Without this, mounts made later could propagate back to the machine's own mount tree.
    Check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private propagation");
    const pid_t init = fork();
    Check(init >= 0, "fork of the sandbox init");
    if (init == 0) RunInit(body);
    int status = 0;
    while (waitpid(init, &status, 0) < 0) {
        if (errno != EINTR) SetupFailed("waiting for the sandbox init");
    }
    _exit(ExitCodeOf(status));
}

// Waits for `pid` up to `seconds`; false on timeout.
bool WaitWithTimeout(pid_t pid, int seconds, int& status) {
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        // A pidfd becomes readable when its process ends, which gives poll a timeout that waitpid
        // lacks.
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
        }
        close(pidfd);
        if (ready == 0) return false;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// The newline that ends the text adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sets only the name in `ifr`, so flags fetched by one call can be changed and passed to the next.
// The socket is just a handle for the ioctl; names are cut to fit IFNAMSIZ.
int IoctlOnInterface(const std::string& name, unsigned long request, ifreq& ifr) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    const int rc = ioctl(sock, request, &ifr);
    close(sock);
    return rc;
}

// Why the sandbox failed, from the exit code of its first process; empty when it passed.
std::string FailureOf(int code) {
    switch (code) {
        case 0: return "";
        case 1: return "a check inside the sandbox failed (see above)";
        case kBodyThrew: return "the sandbox body threw";
        case kSetupFailed: return "the sandbox could not be set up";
        default: return "the sandbox body ended with code " + std::to_string(code);
    }
}

std::string RunAndExplain(const std::function<void()>& body, const Options& options) {
    if (geteuid() != 0) return "sandboxes need root";
    // Pending output would be copied into the child by fork and could then be printed twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0) return std::string("fork: ") + strerror(errno);
    if (child == 0) EnterNamespaces(body);
    int status = 0;
    if (!WaitWithTimeout(child, options.timeoutSeconds, status)) {
        kill(child, SIGKILL);  // its PID 1 follows through the death signal
        waitpid(child, &status, 0);
        return "sandbox timed out after " + std::to_string(options.timeoutSeconds) + " s";
    }
    return FailureOf(ExitCodeOf(status));
}

}  // namespace

// `file` and `line` default to the call site, so the failure is reported there and not here.
bool Run(const std::function<void()>& body, const Options& options, const char* file, int line) {
    const std::string failure = RunAndExplain(body, options);
    if (!failure.empty()) ADD_FAILURE_AT(file, line) << failure;
    return failure.empty();
}

// After AddStandin("insmod"), running "insmod a b" logs "insmod a b"; IFS makes "$*" join with one
// blank, and a call without arguments logs the bare name. `then` comes last, so its status becomes
// the program's. `name` is pasted between single quotes and must not contain one.
void AddStandin(const std::string& name, const std::string& then) {
    WriteExecutable(std::string(kStandinDir) + "/" + name,
                    "#!/bin/sh\n"
                    "IFS=' '\n"
                    "if [ $# -gt 0 ]; then printf '%s %s\\n' '" + name + "' \"$*\"; else printf '%s\\n' '" +
                        name + "'; fi >> " + kCallLog + "\n" + then + "\n");
}

std::vector<std::string> Calls() { return Lines(ReadFile(kCallLog)); }

std::vector<std::string> ShellCommands() { return Lines(ReadFile(kShellLog)); }

void ClearLogs() {
    WriteFile(kCallLog, "");
    WriteFile(kShellLog, "");
}

namespace {

// Spawns argv (searched on PATH) with stdout going to `outFd` when it is not -1.
pid_t Spawn(const std::vector<std::string>& argv, int outFd) {
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlive the spawn call; posix_spawnp wants
    // non-const ones and a closing null.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on stdout does not carry close-on-exec, so it survives while the pipe's own
    // ends close in the new program.
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitExitCode(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // Death by a signal gives -1 here, unlike in ExitCodeOf, so it cannot pass for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int Exec(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv, -1);
    return pid < 0 ? -1 : WaitExitCode(pid);
}

std::string Output(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    const pid_t pid = Spawn(argv, fds[1]);
    // The parent's write end must go, or the read loop would never see end of file.
    close(fds[1]);
    std::string text;
    char chunk[4096];
    // Drained before waiting: a child that fills the pipe would block and never exit.
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    close(fds[0]);
    if (pid >= 0) WaitExitCode(pid);
    return text;
}

void MustExec(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
    EXPECT_EQ(0, Exec(argv)) << line;
}

namespace {

// The caller owns the returned descriptor; closing it removes the interface, which is not made
// persistent. IFF_NO_PI leaves packets without the extra header in front.
int CreateTunTap(const std::string& name, short kind) {
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "open /dev/net/tun: " << strerror(errno);
    ifreq ifr{};
    ifr.ifr_flags = short(kind | IFF_NO_PI);
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    EXPECT_EQ(0, ioctl(fd, TUNSETIFF, &ifr)) << "TUNSETIFF " << name << ": " << strerror(errno);
    return fd;
}

}  // namespace

int CreateTap(const std::string& name) { return CreateTunTap(name, IFF_TAP); }

int CreateTun(const std::string& name) { return CreateTunTap(name, IFF_TUN); }

void SetCarrier(int tapFd, bool on) {
    int value = on ? 1 : 0;
    EXPECT_EQ(0, ioctl(tapFd, TUNSETCARRIER, &value)) << "TUNSETCARRIER: " << strerror(errno);
}

void CreateVeth(const std::string& name, const std::string& peer) {
    MustExec({"ip", "link", "add", name, "type", "veth", "peer", "name", peer});
}

void SetUp(const std::string& name) {
    ifreq ifr{};
    EXPECT_EQ(0, IoctlOnInterface(name, SIOCGIFFLAGS, ifr)) << name << ": " << strerror(errno);
    // Added to the flags just read, so the others stay as they are.
    ifr.ifr_flags |= IFF_UP;
    EXPECT_EQ(0, IoctlOnInterface(name, SIOCSIFFLAGS, ifr)) << name << ": " << strerror(errno);
}

bool IsUp(const std::string& name) {
    ifreq ifr{};
    // An interface that does not exist fails the ioctl and so counts as down.
    return IoctlOnInterface(name, SIOCGIFFLAGS, ifr) == 0 && (ifr.ifr_flags & IFF_UP) != 0;
}

void SetMac(const std::string& name, const std::string& mac) {
    MustExec({"ip", "link", "set", "dev", name, "address", mac});
}

void AddAddress(const std::string& name, const std::string& cidr) {
    MustExec({"ip", "addr", "add", cidr, "dev", name});
}

// Replaces existing content but creates no folders; MakeDirs has to run first for a new path.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void MakeDirs(const std::string& path) {
    // "/a/b" makes /a, then /a/b: the search starts behind the leading slash, and at npos substr
    // takes the whole path. A mkdir that fails because the folder exists does not stop the loop.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

}  // namespace sandbox
