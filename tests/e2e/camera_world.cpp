#include "camera_world.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>

#include "NodeSandbox.h"

namespace camworld {

namespace {

constexpr int kPollEveryMs = 500;
constexpr size_t kDatagramMax = 2048;

std::string Dirname(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

Tree TreeOf(const simtest::SimWorld& w) {
    Tree tree;
    for (const auto& n : w.Status().value("nodes", nlohmann::json::array())) {
        NodeView v;
        v.powered = n.value("powered", false);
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
    return nv.powered && pv.powered && nv.parent == parent && nv.level && pv.level && *nv.level == *pv.level + 1;
}

bool IsRoot(const Tree& tree, const std::string& node) {
    auto n = tree.find(node);
    return n != tree.end() && n->second.powered && n->second.parent.empty() && n->second.level == 1;
}

bool AllCamerasAttached(const simtest::SimWorld& w, const Tree& tree) {
    for (const auto& n : w.Status().value("nodes", nlohmann::json::array())) {
        const std::string name = n["name"].get<std::string>();
        if (n["role"] != "camera" || !n.value("powered", false)) continue;
        auto v = tree.find(name);
        if (v == tree.end()) return false;
        if (!IsRoot(tree, name) && !AttachedBelow(tree, name, v->second.parent)) return false;
    }
    return true;
}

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

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string NodeFile(const simtest::SimWorld& w, const std::string& node, const std::string& name) {
    return ReadFile(w.Dir() + "/nodes/" + node + "/" + name);
}

std::string NodeLog(const simtest::SimWorld& w, const std::string& node) {
    return ReadFile(w.Dir() + "/nodes/" + node + ".log");
}

std::string EngineLogTail(const simtest::SimWorld& w, const std::string& node, size_t lines) {
    std::istringstream in(NodeLog(w, node));
    std::deque<std::string> tail;
    for (std::string line; std::getline(in, line);) {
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

std::string ConfValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

std::string ApChannel(const simtest::SimWorld& w, const std::string& node) {
    return ConfValue(NodeFile(w, node, "hostapd.conf"), "channel");
}

size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

std::vector<std::string> BridgePorts(const simtest::SimWorld& w, const std::string& node) {
    std::string out;
    w.Exec(node, "ls /sys/class/net/br0/brif", &out);
    std::istringstream in(out);
    std::vector<std::string> ports;
    for (std::string port; in >> port;) ports.push_back(port);
    std::sort(ports.begin(), ports.end());
    return ports;
}

std::string AppProgram(const std::string& name) { return Dirname(Dirname(simtest::SimBinary())) + "/app/" + name; }

int BroadcastReceiver(const simtest::SimWorld& w, const std::string& node, uint16_t port) {
    int fd = -1;
    {
        airsim::NetnsGuard in(w.NodePid(node));
        if (!in.ok()) return -1;
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> ReceiveDatagrams(int fd, size_t count, int seconds) {
    std::vector<std::string> got;
    const auto start = std::chrono::steady_clock::now();
    while (got.size() < count) {
        const int left = static_cast<int>(seconds * 1000 - SecondsSince(start) * 1000);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buf[kDatagramMax];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n >= 0) got.emplace_back(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace camworld
