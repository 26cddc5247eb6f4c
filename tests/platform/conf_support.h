// Fixtures of the access-point and station tests: a configuration directory that g_conf_path
// names, recording stand-ins for every program the operations start, and virtual time.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FileText.h"
#include "TempDir.h"
#include "VirtualClock.h"

namespace conftest {

using testsupport::ReadFile;
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string Fixture(const std::string& name);  // content of tests/platform/fixtures/<name>
std::vector<std::string> DirEntries(const std::string& dir);  // sorted

// `text` with every line equal to a swap's first replaced by its second; a swap that matches
// no line fails the test.
using LineSwaps = std::vector<std::pair<std::string, std::string>>;
std::string WithLines(const std::string& text, const LineSwaps& swaps);

// Stand-ins for hostapd, wpa_supplicant, wpa_cli, ifconfig, busybox and ps, first on PATH, so
// nothing real is ever started. Each logs the exact command line the shell ran (the "sh -c"
// text of its parent) and prints out/<name>.<last argument> or out/<name> when present.
class StandIns {
public:
    explicit StandIns(const std::string& dir);
    ~StandIns();
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // `key` is "<program>" or "<program>.<last argument>", e.g. "wpa_cli.status".
    void SetOutput(const std::string& key, const std::string& text) const;
    std::vector<std::string> Commands() const;

private:
    std::string dir_;
    std::string savedPath_;
};

struct ChildOutcome {
    int result;
    std::vector<uint64_t> sleeps;
};

class RadioTest : public ::testing::Test {
protected:
    RadioTest();
    ~RadioTest() override;

    std::string ConfPath(const std::string& name) const { return confDir_ + "/" + name; }
    void InstallFixture(const std::string& fixture, const std::string& as) const;
    // Sleeps since the test began, in ms, in order.
    const std::vector<uint64_t>& Sleeps() const { return sleeps_; }
    // Runs `op` in a child process that can start no process at all (system_cmd and popen
    // fail there), as an unprivileged user when the test runs as root.
    ChildOutcome RunUnableToSpawn(const std::function<int()>& op);
    // `check` runs after every sleep of the operation under test.
    void OnSleep(std::function<void()> check) { onSleep_ = std::move(check); }
    // True when another thread could take the radio lock right now.
    static bool RadioLockFree();

    testsupport::TempDir dir_;
    std::string confDir_;
    StandIns standIns_;

private:
    testsupport::ScopedVirtualClock clock_;
    std::vector<uint64_t> sleeps_;
    uint64_t lastSleepEnd_ = 0;
    std::function<void()> onSleep_;
    char savedConfPath_[64];
};

}  // namespace conftest
