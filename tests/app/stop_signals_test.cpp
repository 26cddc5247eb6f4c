// The programs' stop signals: SIGTERM and SIGINT reach the stop work, and nothing the programs do
// about them reaches their children. A real hostapd, wpa_supplicant or udhcpc installs plain
// handlers and never unblocks a signal, so a child that starts with SIGTERM blocked can never be
// stopped; and a descriptor it inherits (a control socket, a pipe) stays open as long as it runs.
// Each check runs in a child process of its own (a death test), since the watcher is for life.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "RecorderControl.h"
#include "StopSignals.h"
#include "TempDir.h"

namespace {

// A program is started with only 0-2 open; the test process holds more (the death test's own
// pipe), which must not count against the code under test.
void StartLikeAProgram() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != own) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(dir);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint64_t MaskOf(const std::string& line) { return std::strtoull(line.c_str() + 7, nullptr, 16); }

uint64_t Bit(int sig) { return uint64_t{1} << (sig - 1); }

// What a child started the way the host callbacks start theirs (system() on a library thread)
// reports about itself: its signal lines and its descriptors ("fd -> target", without the
// listing's own). "exec" keeps the shell out of the way: dash clears the signal mask of the
// commands it forks, busybox ash (a device's shell) does not.
struct ChildReport {
    uint64_t blocked = ~uint64_t{0};
    uint64_t ignored = ~uint64_t{0};
    std::set<std::string> descriptors;
};

ChildReport ProbeChild(const std::string& dir) {
    const std::string status = dir + "/status", fds = dir + "/fds";
    std::thread([&] {
        [[maybe_unused]] int rc = system(("exec grep -E '^Sig(Blk|Ign):' /proc/self/status > " + status).c_str());
        rc = system(("exec ls -l /proc/self/fd/ > " + fds).c_str());
    }).join();
    ChildReport report;
    std::istringstream statusLines(ReadText(status));
    for (std::string line; std::getline(statusLines, line);) {
        if (line.rfind("SigBlk:", 0) == 0) report.blocked = MaskOf(line);
        if (line.rfind("SigIgn:", 0) == 0) report.ignored = MaskOf(line);
    }
    std::istringstream fdLines(ReadText(fds));
    for (std::string line; std::getline(fdLines, line);) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::string target = line.substr(arrow + 4);
        const bool listing = target.rfind("/proc/", 0) == 0 && target.size() > 3 && target.substr(target.size() - 3) == "/fd";
        if (!listing) report.descriptors.insert(line.substr(line.rfind(' ', arrow - 1) + 1));
    }
    return report;
}

// What is wrong with `after` compared with a child started before the program opened anything
// (the shell may hold descriptors of its own); empty when clean.
std::string ChildFaults(const ChildReport& before, const ChildReport& after) {
    std::string faults;
    if (after.blocked != 0) faults += "blocked signals " + std::to_string(after.blocked) + "\n";
    if (after.ignored & (Bit(SIGTERM) | Bit(SIGINT))) faults += "a stop signal is ignored\n";
    for (const std::string& d : after.descriptors)
        if (!before.descriptors.count(d)) faults += "inherited descriptor " + d + "\n";
    return faults;
}

}  // namespace

// Death tests of the "fast" style (a fork without exec): the armhf suite runs under qemu-user,
// which cannot re-execute the test program directly.
TEST(StopSignalsDeathTest, EachStopSignalRunsTheStopWorkWithItsNumber) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                WatchStopSignals([](int received) { _exit(received); });
                kill(getpid(), sig);
                for (;;) pause();
            },
            ::testing::ExitedWithCode(sig), "");
    }
}

TEST(StopSignalsDeathTest, ChildrenStartWithNothingBlockedAndNoDescriptorOfTheProgram) {
    testsupport::TempDir dir;
    EXPECT_EXIT(
        {
            StartLikeAProgram();
            const ChildReport before = ProbeChild(dir.path());
            WatchStopSignals([](int) { _exit(3); });
            // The recorder's two control protocol sockets.
            const int request = UDP_CreateSocketServer(0, 1);
            const int command = UDP_CreateSocketServer(0, 1);
            if (request < 0 || command < 0) _exit(4);
            const std::string faults = ChildFaults(before, ProbeChild(dir.path()));
            fprintf(stderr, "%s", faults.c_str());
            _exit(faults.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
