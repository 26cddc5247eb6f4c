/*
 * Turns the simulator's status JSON into a snapshot keyed by node name and answers questions about
 * the tree from it, next to helpers that wait, read logs and look inside a node. The tree
 * predicates see the snapshot alone, which never refreshes itself, so a condition passed to
 * `Eventually` has to take a new one on each poll. The log, channel and bridge helpers query the
 * world when called.
 */
#include "camera_world.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>

namespace camworld {

namespace {

constexpr int kPollEveryMs = 500;

}  // namespace

Tree TreeOf(const simtest::SimWorld& w) {
    Tree tree;
    for (const auto& n : w.Status().value("nodes", nlohmann::json::array())) {
        NodeView v;
        v.role = n.value("role", "");
        v.powered = n.value("powered", false);
        // A level that is not a number leaves the optional empty, so "no level" stays distinct
        // from every real one.
        if (n["level"].is_number()) v.level = n["level"].get<int>();
        if (n["parent"].is_string()) v.parent = n["parent"].get<std::string>();
        tree[n["name"].get<std::string>()] = v;
    }
    return tree;
}

std::string Describe(const Tree& tree) {
    std::string text;
    for (const auto& [name, v] : tree) {
        text += name + (v.powered ? "" : " (off)") + ": level " + (v.level ? std::to_string(*v.level) : "-") +
                ", parent " + (v.parent.empty() ? "-" : v.parent) + "\n";
    }
    return text;
}

bool AttachedBelow(const Tree& tree, const std::string& node, const std::string& parent) {
    auto n = tree.find(node), p = tree.find(parent);
    if (n == tree.end() || p == tree.end()) return false;
    const NodeView &nv = n->second, &pv = p->second;
    // The parent's name alone is not enough: if the parent moves from level 1 to 2, a child still
    // showing 2 fails until it shows 3.
    return nv.powered && pv.powered && nv.parent == parent && nv.level && pv.level && *nv.level == *pv.level + 1;
}

bool IsRoot(const Tree& tree, const std::string& node) {
    auto n = tree.find(node);
    return n != tree.end() && n->second.powered && n->second.parent.empty() && n->second.level == 1;
}

// Cameras that are off are skipped, so a tree with no powered camera passes.
bool AllCamerasAttached(const Tree& tree) {
    for (const auto& [name, v] : tree) {
        if (v.role != "camera" || !v.powered) continue;
        if (!IsRoot(tree, name) && !AttachedBelow(tree, name, v.parent)) return false;
    }
    return true;
}

// Powered-off nodes count too, and an empty `node` matches every node without a parent.
std::vector<std::string> ChildrenOf(const Tree& tree, const std::string& node) {
    std::vector<std::string> children;
    for (const auto& [name, v] : tree)
        if (v.parent == node) children.push_back(name);
    return children;
}

bool Eventually(const std::function<bool()>& done, int seconds) {
    return simtest::WaitFor(done, seconds * 1000, kPollEveryMs);
}

double SecondsSince(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string EngineLogTail(const simtest::SimWorld& w, const std::string& node, size_t lines) {
    std::istringstream in(w.NodeLog(node));
    std::deque<std::string> tail;
    for (std::string line; std::getline(in, line);) {
        // Filtering comes before counting, so dropped lines take none of the `lines` places in the
        // tail.
        if (line.find("][airbond:") == std::string::npos || line.find("[Info]loop") != std::string::npos ||
            line.find("Scanning") != std::string::npos || line.find("[Info]node[") != std::string::npos ||
            line.find(":0:0:0:0") != std::string::npos)
            continue;
        tail.push_back(line);
        if (tail.size() > lines) tail.pop_front();
    }
    std::string text = "--- " + node + " log ---\n";
    for (const auto& line : tail) text += line + "\n";
    return text;
}

std::string ApChannel(const simtest::SimWorld& w, const std::string& node) {
    return e2e::ConfValue(w.NodeFile(node, "hostapd.conf"), "channel");
}

std::vector<std::string> BridgePorts(const simtest::SimWorld& w, const std::string& node) {
    std::string out;
    w.Exec(node, "ls /sys/class/net/br0/brif", &out);
    std::istringstream in(out);
    std::vector<std::string> ports;
    for (std::string port; in >> port;) ports.push_back(port);
    // Sorted so that callers can compare with a literal list, itself in order, such as eth0, p2p0.
    std::sort(ports.begin(), ports.end());
    return ports;
}

}  // namespace camworld
