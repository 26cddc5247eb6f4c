// Shared pieces of the camera end-to-end tests: the tree as the simulator reports it, the
// cameras' own files and logs, and the simulator's events.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SimWorld.h"

#define REQUIRE_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "node sandboxes need root"

namespace camworld {

// One node as `airbond-sim status` sees it: the level its beacon advertises (none while its
// access point is down) and the node it is associated with.
struct NodeView {
    bool powered = false;
    std::optional<int> level;
    std::string parent;  // "" when not associated
};
using Tree = std::map<std::string, NodeView>;

Tree TreeOf(const simtest::SimWorld& w);
std::string Describe(const Tree& tree);

// `node` is associated with `parent` and advertises the level below the one `parent` advertises.
bool AttachedBelow(const Tree& tree, const std::string& node, const std::string& parent);
// `node` advertises level 1 and has no parent.
bool IsRoot(const Tree& tree, const std::string& node);
// Every powered camera is a root or attached below a powered node.
bool AllCamerasAttached(const simtest::SimWorld& w, const Tree& tree);
std::vector<std::string> ChildrenOf(const Tree& tree, const std::string& node);

// Polls `done` twice a second for at most `seconds` (each poll asks the simulator).
bool Eventually(const std::function<bool()>& done, int seconds);
double SecondsSince(const std::chrono::steady_clock::time_point& start);

// A file of `node`'s configuration folder (/mnt/mtd/wfcfg), read from outside; "" when missing.
std::string NodeFile(const simtest::SimWorld& w, const std::string& node, const std::string& name);
// What `node`'s boot program has printed so far.
std::string NodeLog(const simtest::SimWorld& w, const std::string& node);
// The last `lines` lines of the link library's log in `node`'s program output, for failure reports.
std::string EngineLogTail(const simtest::SimWorld& w, const std::string& node, size_t lines = 40);
// The value of the first "key=" line of a daemon configuration file; "" when there is none.
std::string ConfValue(const std::string& text, const std::string& key);
// The channel the node's access point is configured with in its hostapd.conf.
std::string ApChannel(const simtest::SimWorld& w, const std::string& node);
size_t Occurrences(const std::string& text, const std::string& needle);
// The ports of br0 inside `node`, sorted.
std::vector<std::string> BridgePorts(const simtest::SimWorld& w, const std::string& node);

// A host program of the build (airbond-ipc, ...), as the simulator boots it.
std::string AppProgram(const std::string& name);
std::string ReadFile(const std::string& path);

// A UDP socket inside `node`'s network namespace bound to 255.255.255.255:`port` with
// SO_REUSEADDR, beside any listener of the node's own program; -1 on failure.
int BroadcastReceiver(const simtest::SimWorld& w, const std::string& node, uint16_t port);
// The datagrams received on `fd` until `count` have come or `seconds` have passed.
std::vector<std::string> ReceiveDatagrams(int fd, size_t count, int seconds);

}  // namespace camworld
