#include "NodeSandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace airsim {

namespace {

constexpr const char* kInitCommand = "__node";
constexpr int kGoFd = 3;
constexpr size_t kCloneStack = 256 * 1024;

struct CloneArgs {
    const char* exe;
    char** argv;
    char** envp;
    int goRead;
};

int CloneChild(void* p) {
    auto* a = static_cast<CloneArgs*>(p);
    // The node dies with the air, whatever way the air ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (a->goRead != kGoFd) {
        dup2(a->goRead, kGoFd);
        close(a->goRead);
    }
    execve(a->exe, a->argv, a->envp);
    _exit(127);
}

std::vector<char*> CStrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// What a process started inside a node begins with, whatever its starter blocked or ignored.
void StartClean() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);  // KILL and STOP refuse
}

void Die(const char* what) {
    std::fprintf(stderr, "airbond-sim node init: %s: %s\n", what, std::strerror(errno));
    _exit(1);
}

void MountOrDie(const char* src, const char* target, const char* type, unsigned long flags,
                const char* data = nullptr) {
    if (mount(src, target, type, flags, data) != 0) Die(target);
}

void MkdirAll(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
}

void LoopbackUp() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags |= IFF_UP;
        ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    if (s >= 0) close(s);
}

// The folder holding the simulator and the programs it boots (its parent's parent: build/ for
// build/sim/airbond-sim).
std::string ProgramRoot() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string root(path, static_cast<size_t>(n));
    for (int up = 0; up < 2; ++up) root = root.substr(0, std::max<size_t>(root.rfind('/'), 1));
    return root;
}

bool UnderTmp(const std::string& path) { return path.compare(0, 5, "/tmp/") == 0; }

// busybox on the node's PATH; empty when there is none.
std::string FindBusybox() {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/busybox";
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// The device's shell is busybox's ash, which leaves the signal mask of the commands it runs as it
// found it; the machine's dash clears it and would hide a child that inherits a blocked TERM.
// Bound over the file behind /bin/sh, inside the node's own mounts only.
void UseBusyboxShell() {
    const std::string busybox = FindBusybox();
    char shell[PATH_MAX];
    if (busybox.empty()) {
        errno = ENOENT;
        Die("busybox (a node's /bin/sh)");
    }
    if (!realpath("/bin/sh", shell)) Die("/bin/sh");
    char real[PATH_MAX];
    if (realpath(busybox.c_str(), real) && std::strcmp(real, shell) == 0) return;
    MountOrDie(busybox.c_str(), shell, nullptr, MS_BIND);
}

// Private views of /proc, /sys, /run, /mnt, /tmp and the resolver file; nothing reaches the
// machine's own mounts. Programs under the machine's /tmp stay in view at the same path inside
// the node's own /tmp.
void SetUpMounts(const std::string& worldDir, const std::string& nodeDir) {
    const std::string programs = ProgramRoot();
    int programsFd = UnderTmp(programs) ? open(programs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    MountOrDie(nullptr, "/", nullptr, MS_REC | MS_PRIVATE);
    MountOrDie("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    MountOrDie("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    int worldFd = open(worldDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int nodeFd = open(nodeDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (worldFd < 0 || nodeFd < 0) Die("world directory");
    MountOrDie("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755");
    MkdirAll(worldDir);
    std::string worldSrc = "/proc/self/fd/" + std::to_string(worldFd);
    MountOrDie(worldSrc.c_str(), worldDir.c_str(), nullptr, MS_BIND);
    MountOrDie("tmpfs", "/mnt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755");
    MkdirAll("/mnt/mtd/wfcfg");
    std::string nodeSrc = "/proc/self/fd/" + std::to_string(nodeFd);
    MountOrDie(nodeSrc.c_str(), "/mnt/mtd/wfcfg", nullptr, MS_BIND);
    MountOrDie("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    if (programsFd >= 0) {
        MkdirAll(programs);
        std::string programsSrc = "/proc/self/fd/" + std::to_string(programsFd);
        MountOrDie(programsSrc.c_str(), programs.c_str(), nullptr, MS_BIND | MS_REC);
        close(programsFd);
    }
    MountOrDie("/mnt/mtd/wfcfg/resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND);
    UseBusyboxShell();
    close(worldFd);
    close(nodeFd);
}

// Starts `command` with the node's shell as an init starts a service: its own session, an empty
// signal mask, every signal at its default action, standard input from /dev/null.
pid_t StartBootCommand(const std::string& command, int log) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    StartClean();
    setsid();
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
    }
    if (chdir("/mnt/mtd/wfcfg") != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// PID 1: reaps every orphan at once (a killed daemon must not linger as a zombie that ps still
// lists) and takes the whole node down on TERM or INT.
[[noreturn]] void ReapForever() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGTERM || sig == SIGINT) {
            kill(-1, SIGKILL);
            _exit(0);
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

}  // namespace

pid_t SpawnNode(const std::string& selfExe, const NodeBoot& boot, int& goFd) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> args = {"airbond-sim", kInitCommand, boot.name, boot.worldDir, boot.nodeDir, boot.logFile};
    args.insert(args.end(), boot.commands.begin(), boot.commands.end());
    std::vector<std::string> env = boot.env;
    auto argv = CStrings(args);
    auto envp = CStrings(env);
    // The go pipe's read end must survive exec in the child: dup2 clears close-on-exec.
    int goRead = fcntl(pipeFds[0], F_DUPFD, 10);
    CloneArgs a{selfExe.c_str(), argv.data(), envp.data(), goRead};
    std::vector<char> stack(kCloneStack);
    pid_t pid = clone(CloneChild, stack.data() + stack.size(),
                      CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS | SIGCHLD, &a);
    close(goRead);
    close(pipeFds[0]);
    if (pid < 0) {
        close(pipeFds[1]);
        return -1;
    }
    goFd = pipeFds[1];
    return pid;
}

void ReleaseNode(int goFd) {
    char go = 'g';
    if (write(goFd, &go, 1) != 1) {
        // The node already died; the air sees it through its child status.
    }
    close(goFd);
}

int NodeInitMain(int argc, char** argv) {
    if (argc < 4 || getpid() != 1) {
        std::fprintf(stderr, "airbond-sim: the node init only runs inside a node\n");
        return 2;
    }
    const std::string name = argv[0], worldDir = argv[1], nodeDir = argv[2], logFile = argv[3];
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    if (sethostname(name.c_str(), name.size()) != 0) Die("hostname");
    // Opened while the machine's paths are still in view: the log may live under its /tmp.
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    SetUpMounts(worldDir, nodeDir);
    LoopbackUp();
    if (chdir("/") != 0) Die("chdir");
    char go = 0;
    ssize_t n;
    do {
        n = read(kGoFd, &go, 1);
    } while (n < 0 && errno == EINTR);
    close(kGoFd);
    if (n != 1) _exit(0);  // the air gave up on this node
    for (int i = 4; i < argc; ++i) StartBootCommand(argv[i], log);
    ReapForever();
}

int RunInNode(pid_t pid, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    static const struct {
        const char* ns;
        int type;
    } spaces[] = {{"uts", CLONE_NEWUTS}, {"net", CLONE_NEWNET}, {"pid", CLONE_NEWPID}, {"mnt", CLONE_NEWNS}};
    for (const auto& s : spaces) {
        std::string path = "/proc/" + std::to_string(pid) + "/ns/" + s.ns;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, s.type) != 0) {
            std::fprintf(stderr, "airbond-sim: cannot enter the node: %s\n", std::strerror(errno));
            return 125;
        }
        close(fd);
    }
    // Entering a PID namespace applies to children only.
    pid_t child = fork();
    if (child < 0) return 125;
    if (child == 0) {
        StartClean();
        if (chdir("/mnt/mtd/wfcfg") != 0 && chdir("/") != 0) _exit(126);
        // execvp searches the PATH of the node's environment, so install it first.
        clearenv();
        for (const auto& e : env) {
            auto eq = e.find('=');
            if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> a = argv;
        auto cargv = CStrings(a);
        execvp(cargv[0], cargv.data());
        std::fprintf(stderr, "airbond-sim: %s: %s\n", argv[0].c_str(), std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

NetnsGuard::NetnsGuard(pid_t pid) {
    self_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = self_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
}

NetnsGuard::~NetnsGuard() {
    if (self_ >= 0) {
        if (setns(self_, CLONE_NEWNET) != 0) std::abort();  // never keep running in a node's network
        close(self_);
    }
}

}  // namespace airsim
