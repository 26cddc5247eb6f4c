/*
 * Gives each test its own configuration directory and a PATH that begins with shell scripts
 * standing in for the real programs. StandIns writes those scripts, supplies the text they print
 * and turns the log they append to back into command lines. RadioTest points g_conf_path at the
 * directory, records the sleeps of the virtual clock and can run an operation in a forked child,
 * whose result and sleeps return through a pipe. PATH and g_conf_path belong to the whole process,
 * so the destructors put the saved values back.
 */
#include "conf_support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/Quorl_wifi_api.h"

namespace conftest {
namespace {

const char* const kPrograms[] = {"hostapd", "wpa_supplicant", "wpa_cli", "ifconfig", "busybox", "ps"};

// Each record in commands.log: the parent's NUL-separated argv, "\036", our own name and
// arguments, "\035". dash runs the last command of "sh -c" as a child, so the parent's third
// argument is the command line exactly as the program built it, double blanks included. Only
// one helper process per call: the machine running the tests may be busy.
const char kStandInScript[] = R"SH(#!/bin/sh
dir='%s'
name=${0##*/}
{ cat /proc/$PPID/cmdline; printf '\036%%s\035' "$name $*"; } >> "$dir/commands.log"
last=
for last; do :; done
out="$dir/out/$name.$last"
[ -f "$out" ] || out="$dir/out/$name"
[ -f "$out" ] || exit 0
while IFS= read -r line || [ -n "$line" ]; do printf '%%s\n' "$line"; done < "$out"
)SH";

// A write may take only part of the data, so it repeats until all is out. On an error it gives up
// silently, and the reader notices by the missing bytes.
void WriteAllTo(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// Ends at end of file, which a pipe reports only once every copy of its write end is closed.
std::string ReadAllFrom(int fd) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

}  // namespace

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // Set explicitly because the mode of a newly created file depends on the umask and an existing
    // file would keep its old one. The stream is a temporary, so the content is already flushed
    // and closed here.
    chmod(path.c_str(), mode);
}

std::string Fixture(const std::string& name) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return ReadFile(path.string());
}

std::vector<std::string> DirEntries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string WithLines(const std::string& text, const LineSwaps& swaps) {
    std::string out;
    std::vector<bool> used(swaps.size(), false);
    for (size_t pos = 0; pos < text.size();) {
        // Without a further line end, find gives npos and the line runs to the end of the text.
        // For "a\nb" with b swapped for c, the second line spans 2 to 3, gets no line end and the
        // result is "a\nc".
        const size_t eol = std::min(text.find('\n', pos), text.size());
        std::string line = text.substr(pos, eol - pos);
        for (size_t i = 0; i < swaps.size(); ++i) {
            if (line != swaps[i].first) continue;
            line = swaps[i].second;
            used[i] = true;
            // The first matching swap wins and its result is not matched again, so a second swap
            // for the same line stays unused and fails the test.
            break;
        }
        out += line + (eol < text.size() ? "\n" : "");
        pos = eol + 1;
    }
    for (size_t i = 0; i < swaps.size(); ++i) {
        if (!used[i]) ADD_FAILURE() << "no line " << swaps[i].first;
    }
    return out;
}

StandIns::StandIns(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::create_directories(dir_ + "/out");
    for (const char* program : kPrograms) {
        char script[2048];
        // The script is a format string: the directory fills its one %s, and each doubled percent
        // sign becomes a single one.
        snprintf(script, sizeof script, kStandInScript, dir_.c_str());
        WriteFile(dir_ + "/bin/" + program, script, 0755);
    }
    const char* path = getenv("PATH");
    savedPath_ = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    setenv("PATH", (dir_ + "/bin:" + savedPath_).c_str(), 1);
}

StandIns::~StandIns() { setenv("PATH", savedPath_.c_str(), 1); }

void StandIns::SetOutput(const std::string& key, const std::string& text) const {
    WriteFile(dir_ + "/out/" + key, text);
}

std::vector<std::string> StandIns::Commands() const {
    std::vector<std::string> lines;
    std::istringstream records(ReadFile(dir_ + "/commands.log"));
    for (std::string record; std::getline(records, record, '\035');) {
        const size_t own = record.find('\036');
        std::vector<std::string> parentArgv;
        std::istringstream args(record.substr(0, own));
        for (std::string arg; std::getline(args, arg, '\0');) parentArgv.push_back(arg);
        const bool fromShell = parentArgv.size() >= 3 && parentArgv[1] == "-c";
        lines.push_back(fromShell ? parentArgv[2] : record.substr(own + 1));
    }
    return lines;
}

RadioTest::RadioTest() : confDir_(dir_.Path("conf")), standIns_(dir_.path()) {
    // Readable by the unprivileged child of RunUnableToSpawn.
    chmod(dir_.path().c_str(), 0755);
    std::filesystem::create_directories(confDir_);
    chmod(confDir_.c_str(), 0755);
    std::memcpy(savedConfPath_, g_conf_path, sizeof g_conf_path);
    // Clearing the buffer first and copying at most one byte less than its size keeps the path
    // terminated.
    std::memset(g_conf_path, 0, sizeof g_conf_path);
    EXPECT_LT(confDir_.size(), sizeof g_conf_path);
    std::strncpy(g_conf_path, confDir_.c_str(), sizeof g_conf_path - 1);
    clock_->SetSleepHook([this](uint64_t now) {
        // The hook receives the current virtual time, so the difference from the previous call is
        // the length of this sleep: calls at 100 and 350 record 100 and 250. The test's own check
        // runs last and already sees the new entry.
        sleeps_.push_back(now - lastSleepEnd_);
        lastSleepEnd_ = now;
        if (onSleep_) onSleep_();
    });
}

RadioTest::~RadioTest() { std::memcpy(g_conf_path, savedConfPath_, sizeof g_conf_path); }

bool RadioTest::RadioLockFree() {
    // Tried from a new thread because calling try_lock on a std::mutex the calling thread already
    // holds is undefined.
    return std::async(std::launch::async, [] {
               if (!quorl::mutex.try_lock()) return false;
               quorl::mutex.unlock();
               return true;
           })
        .get();
}

void RadioTest::InstallFixture(const std::string& fixture, const std::string& as) const {
    WriteFile(ConfPath(as), Fixture(fixture));
}

ChildOutcome RadioTest::RunUnableToSpawn(const std::function<int()>& op) {
    int fds[2];
    if (pipe(fds) != 0) return {-100, {}};
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Clears only the child's copy, so that just the sleeps of `op` are sent back.
        sleeps_.clear();
        const struct rlimit none = {0, 0};
        bool ready = setrlimit(RLIMIT_NPROC, &none) == 0;
        // Root is exempt from the process limit, so it has to be given up as well. The group goes
        // first, since after the user change the process may no longer alter it.
        if (geteuid() == 0) ready = ready && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
        const int result = ready ? op() : -100;
        // _exit does not flush stdio, so output of `op` would be lost without this.
        fflush(nullptr);
        WriteAllTo(fds[1], &result, sizeof result);
        WriteAllTo(fds[1], sleeps_.data(), sleeps_.size() * sizeof(uint64_t));
        _exit(0);
    }
    // With its own write end open, the parent would never see end of file.
    close(fds[1]);
    // Read before waiting: a child with more data than the pipe holds blocks until someone reads,
    // and waiting first would hang both.
    const std::string data = ReadAllFrom(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The -100 stands when the child ended before sending a result.
    ChildOutcome outcome{-100, {}};
    if (data.size() >= sizeof(int)) std::memcpy(&outcome.result, data.data(), sizeof(int));
    // The sleeps follow the result directly: with a 4-byte int, 20 bytes hold the result and
    // sleeps at offsets 4 and 12. An incomplete last value is dropped, and memcpy copes with the
    // unaligned offsets.
    for (size_t at = sizeof(int); at + sizeof(uint64_t) <= data.size(); at += sizeof(uint64_t)) {
        uint64_t ms;
        std::memcpy(&ms, data.data() + at, sizeof ms);
        outcome.sleeps.push_back(ms);
    }
    return outcome;
}

}  // namespace conftest
