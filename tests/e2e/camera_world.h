// Shared pieces of the camera end-to-end tests: the tree as the simulator reports it, and what
// the cameras write (hostapd.conf, bridge ports, the link library's log).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SimWorld.h"
#include "recorder_world.h"

namespace camworld {

// One node as `airbond-sim status` sees it: the level its beacon advertises (none while its
// access point is down) and the node it is associated with.
struct NodeView {
    std::string role;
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
bool AllCamerasAttached(const Tree& tree);
std::vector<std::string> ChildrenOf(const Tree& tree, const std::string& node);

// Polls `done` twice a second for at most `seconds` (each poll asks the simulator).
bool Eventually(const std::function<bool()>& done, int seconds);
double SecondsSince(const std::chrono::steady_clock::time_point& start);

// The last `lines` lines of the link library's log in `node`'s program output, for failure reports.
std::string EngineLogTail(const simtest::SimWorld& w, const std::string& node, size_t lines = 40);
// The channel the node's access point is configured with in its hostapd.conf.
std::string ApChannel(const simtest::SimWorld& w, const std::string& node);
// The ports of br0 inside `node`, sorted.
std::vector<std::string> BridgePorts(const simtest::SimWorld& w, const std::string& node);

}  // namespace camworld
