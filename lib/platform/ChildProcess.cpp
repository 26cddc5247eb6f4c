#include "platform/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
#define QUORL_SPAWN_CLOSES_DESCRIPTORS 1
#endif
#endif

namespace quorl {
namespace {

struct ShellArgs {
    explicit ShellArgs(const char* command)
        : argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command), nullptr} {}
    char* argv[4];
};

// The record getdents64 returns (the kernel's linux_dirent64).
struct KernelDirent {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[256];
};

// The descriptor an entry of /proc/self/fd names; -1 for "." and "..".
int DescriptorNamed(const char* name) {
    if (*name < '0' || *name > '9') return -1;
    int fd = 0;
    for (; *name >= '0' && *name <= '9'; ++name) fd = fd * 10 + (*name - '0');
    return fd;
}

#ifdef QUORL_SPAWN_CLOSES_DESCRIPTORS

// Every signal: sigfillset leaves out the C library's internal ones, which glibc's spawn would
// otherwise hand on to the program ignored.
void FillEverySignal(sigset_t& set) { std::memset(&set, 0xff, sizeof set); }

int PrepareClean(posix_spawnattr_t& attr, posix_spawn_file_actions_t& actions, int stdoutFd) {
    sigset_t none, every;
    sigemptyset(&none);
    FillEverySignal(every);
    int err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (err == 0) err = posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0) err = posix_spawnattr_setsigdefault(&attr, &every);
    if (err == 0 && stdoutFd >= 0) err = posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    return err;
}

pid_t SpawnShellBySpawn(const char* command, int stdoutFd) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int err = posix_spawnattr_init(&attr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    err = posix_spawn_file_actions_init(&actions);
    pid_t pid = -1;
    if (err == 0) {
        const ShellArgs args(command);
        err = PrepareClean(attr, actions, stdoutFd);
        if (err == 0) err = posix_spawn(&pid, "/bin/sh", &actions, &attr, args.argv, environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return pid;
}

#endif

// Through the system call with an all-zero kernel record (SIG_DFL, no flags, empty mask): the C
// library's wrapper refuses its internal signals, and an ignored one would survive the exec.
void DefaultEverySignal() {
    const unsigned long zero[16] = {};
    for (int sig = 1; sig < NSIG; ++sig) syscall(SYS_rt_sigaction, sig, zero, nullptr, (NSIG - 1) / 8);
}

[[noreturn]] void BecomeShell(const ShellArgs& args, int stdoutFd, const sigset_t& none) {
    DefaultEverySignal();
    if (stdoutFd == STDOUT_FILENO) {
        fcntl(stdoutFd, F_SETFD, 0);
    } else if (stdoutFd >= 0 && dup2(stdoutFd, STDOUT_FILENO) < 0) {
        _exit(127);
    }
    CloseDescriptorsFrom(3);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve("/bin/sh", args.argv, environ);
    _exit(127);
}

}  // namespace

pid_t SpawnShell(const char* command, int stdoutFd) {
#ifdef QUORL_SPAWN_CLOSES_DESCRIPTORS
    return SpawnShellBySpawn(command, stdoutFd);
#else
    return SpawnShellByFork(command, stdoutFd);
#endif
}

pid_t SpawnShellByFork(const char* command, int stdoutFd) {
    const ShellArgs args(command);
    sigset_t every, none, callerMask;
    sigfillset(&every);
    sigemptyset(&none);
    // Blocked across the fork, so that no handler of the caller runs in the child before the
    // child has reset them all.
    pthread_sigmask(SIG_SETMASK, &every, &callerMask);
    const pid_t pid = fork();
    if (pid == 0) BecomeShell(args, stdoutFd, none);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    errno = forkError;
    return pid;
}

// The kernel headers' number: older C libraries do not name the call (Linux 5.9).
void CloseDescriptorsFrom(int first) {
#ifdef __NR_close_range
    if (syscall(__NR_close_range, first, ~0U, 0) == 0) return;
#endif
    if (!CloseListedDescriptorsFrom(first)) CloseDescriptorTableFrom(first);
}

// getdents64 instead of readdir: no allocation in a forked child. Entries already read stay valid
// while their descriptors are closed.
bool CloseListedDescriptorsFrom(int first) {
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    alignas(KernelDirent) char buffer[2048];
    long length;
    while ((length = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const KernelDirent*>(buffer + at);
            const int fd = DescriptorNamed(entry->name);
            if (fd >= first && fd != dir) close(fd);
            at += entry->reclen;
        }
    }
    close(dir);
    return true;
}

void CloseDescriptorTableFrom(int first) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    for (rlim_t fd = rlim_t(first); fd < limit.rlim_cur; ++fd) close(int(fd));
}

}  // namespace quorl
