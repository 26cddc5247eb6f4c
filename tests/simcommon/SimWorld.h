// A running kit simulator for end-to-end tests: starts `airbond-sim run` on a world, runs
// commands inside its nodes, and stops it.
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileText.h"
#include "TempDir.h"
#include "platform/quorl_types.h"

namespace simtest {

// Polls `done` every `everyMs` milliseconds, at most ms / everyMs + 1 times: the deadline counts
// polls, so each slow `done` (a command run into a node) adds its own time to it, and `ms` is the
// least real time waited. Callers' deadlines are tuned to this (a command per poll under load).
bool WaitFor(const std::function<bool()>& done, int ms, int everyMs = 50);

// Deadline for what a test expects to come about soon: generous, since a loaded machine can
// starve the simulator for seconds, and free, since waits end as soon as it holds.
constexpr int kSettleMs = 30000;

class SimWorld {
public:
    // The world ends by itself after `timeoutSeconds`, should a test forget it.
    explicit SimWorld(const std::string& worldJson, int timeoutSeconds = 120);
    // Runs the world with another copy of the simulator (its stand-ins and driver beside it).
    SimWorld(const std::string& worldJson, const std::string& simBinary, int timeoutSeconds = 120);
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;

    bool running() const { return runPid_ > 0 && ready_; }
    const std::string& id() const { return id_; }
    pid_t runPid() const { return runPid_; }
    std::string Dir() const { return "/run/airbond-sim/" + id_; }

    // Runs `shell` with sh -c inside `node`; returns the exit code, fills `out` with stdout.
    int Exec(const std::string& node, const std::string& shell, std::string* out = nullptr) const;
    // airbond-sim COMMAND ARGS... against this world; the exit code.
    int Command(const std::vector<std::string>& args, std::string* out = nullptr) const;
    nlohmann::json Status() const;
    pid_t NodePid(const std::string& node) const;
    // Sends TERM and waits for the simulator; its exit code.
    int Stop(int signal = 15);
    std::string Output() const;  // what `airbond-sim run` printed
    // A socket of `type` (SOCK_DGRAM, ...) opened inside `node`'s network namespace; -1 on failure.
    int NodeSocket(const std::string& node, int type) const;
    // Where a node's program output goes (the boot command's, and what StartProgram appends).
    std::string LogPath(const std::string& node) const { return Dir() + "/nodes/" + node + ".log"; }
    // Starts `commandLine` detached inside `node`, its output appended to the node's log.
    int StartProgram(const std::string& node, const std::string& commandLine) const;

    // A file of `node`'s configuration folder (/mnt/mtd/wfcfg), read from outside; "" when missing.
    std::string NodeFile(const std::string& node, const std::string& name) const;
    bool NodeFileExists(const std::string& node, const std::string& name) const;
    // What `node`'s boot program has printed so far.
    std::string NodeLog(const std::string& node) const;

private:
    testsupport::TempDir tmp_;
    std::string binary_;
    std::string id_;
    pid_t runPid_ = -1;
    bool ready_ = false;
};

std::string SimBinary();
using testsupport::ReadFile;
int RunCapture(const std::string& command, std::string* out);

// Loads the chip and starts an access point on wlan0 of `node` (the world's hostapd.conf).
void StartAccessPoint(const SimWorld& w, const std::string& node);
// Points `node`'s supplicant at `apNode`'s network and starts it.
void StartStation(const SimWorld& w, const std::string& node, const std::string& apNode);
std::string WpaState(const SimWorld& w, const std::string& node);

// One driver request from inside the node whose init is `node`, as its preloaded interceptor
// would send it; `get` receives the reply. True when the driver answered without an error.
bool DriverRequest(const SimWorld& w, pid_t node, uint32_t cmd, const std::vector<uint8_t>& set,
                   std::vector<uint8_t>& get);

// A driver scan made from `node` (its chip must be loaded): the access points it hears on
// `channel` (0: every channel), as the driver reports them, beacon user data still encoded;
// with `macs`, only those, in that order. Nothing when the driver did not answer.
std::optional<std::vector<_Wifi_Recv_Info>> DriverScan(const SimWorld& w, const std::string& node, uint16_t channel,
                                                       const std::vector<std::array<uint8_t, 6>>& macs = {});

// A UDP socket inside `node`'s network namespace bound to 255.255.255.255:`port` with
// SO_REUSEADDR, beside any listener of the node's own program; -1 on failure.
int BroadcastReceiver(const SimWorld& w, const std::string& node, uint16_t port);

}  // namespace simtest
