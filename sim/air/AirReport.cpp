// What the tree looks like: live view, change lines, convergence, status, JSON and SVG.
#include <cmath>
#include <cstring>
#include <cstdio>
#include <deque>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Air.h"
#include "WireFormats.h"

namespace airsim {

namespace {

constexpr double kDefaultConvergeTimeout = 600.0;
constexpr int kMaxLevel = 126;

template <typename T>
nlohmann::json OrNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

std::string Describe(const NodeView& v) {
    if (!v.powered) return "off";
    std::string text = "level " + (v.level ? std::to_string(*v.level) : std::string("-"));
    text += ", parent " + v.parent.value_or("-");
    if (v.rssi) text += ", rssi " + std::to_string(*v.rssi) + " dBm";
    if (v.Rootless()) text += ", rootless";
    return text;
}

// What must hold still for the tree to count as settled (not the signal strengths).
std::string Signature(const std::vector<NodeView>& views) {
    std::string signature;
    for (const auto& v : views) {
        signature += v.name + (v.powered ? " on " : " off ") + (v.level ? std::to_string(*v.level) : "-") + " " +
                     v.parent.value_or("-") + (v.rooted ? " rooted;" : ";");
    }
    return signature;
}

const char* RoleColour(const std::string& role) {
    if (role == "recorder") return "#c0392b";
    if (role == "camera") return "#2471a3";
    if (role == "router") return "#229954";
    return "#7f8c8d";
}

}  // namespace

std::optional<int> Air::BeaconLevel(const std::string& userData) {
    return wire::BeaconLevel(userData.data(), userData.size());
}

NodeView Air::ViewOf(int n) const {
    const NodeRuntime& node = nodes_[n];
    NodeView v;
    v.name = world_.nodes[n].name;
    v.role = RoleName(world_.nodes[n].role);
    v.mac = MacText(world_.nodes[n].mac);
    v.powered = node.pid > 0;
    if (ApServing(n)) v.level = BeaconLevel(node.userData);
    if (node.sta && node.sta->ap >= 0) {
        v.parent = world_.nodes[node.sta->ap].name;
        v.rssi = static_cast<int>(Rssi(n, node.sta->ap));
    }
    return v;
}

std::vector<NodeView> Air::Snapshot() const {
    std::vector<NodeView> views;
    std::vector<TreePlace> places;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        views.push_back(ViewOf(static_cast<int>(i)));
        const NodeRuntime& node = nodes_[i];
        TreePlace p;
        p.role = world_.nodes[i].role;
        p.powered = views[i].powered;
        if (node.sta && node.sta->ap >= 0) p.parent = static_cast<size_t>(node.sta->ap);
        p.level = views[i].level;
        if (node.plugged) p.cable = world_.nodes[i].segment;
        places.push_back(p);
    }
    std::vector<bool> rooted = RootedNodes(places);
    for (size_t i = 0; i < views.size(); ++i) views[i].rooted = rooted[i];
    return views;
}

void Air::RecordTreeChanges() {
    const double now = Now();
    std::vector<NodeView> views = Snapshot();
    for (size_t i = 0; i < views.size(); ++i) {
        const NodeView& v = views[i];
        if (v.Rootless() && !rootlessSince_[i]) rootlessSince_[i] = now;
        if (!v.Rootless() && rootlessSince_[i]) {
            rootlessDone_[i] += now - *rootlessSince_[i];
            rootlessSince_[i].reset();
        }
        const auto& last = lastPlace_[i];
        if (last && last->parent == v.parent && last->level == v.level && last->rooted == v.rooted) continue;
        lastPlace_[i] = TreeChange{now, v.name, v.parent, v.level, v.rooted};
        changes_.push_back(*lastPlace_[i]);
    }
}

double Air::RootlessSeconds(size_t i) const {
    return rootlessDone_[i] + (rootlessSince_[i] ? Now() - *rootlessSince_[i] : 0.0);
}

double Air::RootlessTotal() const {
    double total = 0;
    for (size_t i = 0; i < nodes_.size(); ++i) total += RootlessSeconds(i);
    return total;
}

void Air::NoteAnnouncement(int n, const uint8_t* frame, size_t len) {
    // IPv4 UDP to the announcement port: the tag, then the announcing node's own MAC (bridges
    // pass their neighbours' announcements on). A broadcast leaves by every port of the node's
    // bridge, so copies within half a second count once.
    constexpr size_t kEth = 14;
    if (len < kEth + 20 || frame[12] != 0x08 || frame[13] != 0x00 || frame[kEth + 9] != 17) return;
    size_t ihl = static_cast<size_t>(frame[kEth] & 0x0F) * 4;
    size_t udp = kEth + ihl;
    // The node MAC must have been sent whole.
    if (len < udp + 8 + wire::kAnnounceParentAt || ((frame[udp + 2] << 8) | frame[udp + 3]) != wire::kAnnouncePort)
        return;
    const auto a = wire::DecodeAnnouncement(frame + udp + 8, len - udp - 8);
    if (!a || std::memcmp(a->node, world_.nodes[n].mac.data(), sizeof a->node) != 0) return;
    auto& seen = beats_[n].announcements;
    double now = Now();
    if (seen.empty() || now - seen.back() > 0.5) seen.push_back(now);
}

bool Air::AllReachableAttached(const std::vector<NodeView>& views) const {
    auto kit = [&](size_t i) {
        Role r = world_.nodes[i].role;
        return nodes_[i].pid > 0 && (r == Role::Recorder || r == Role::Camera);
    };
    auto linked = [&](size_t a, size_t b) {
        const auto &sa = world_.nodes[a].segment, &sb = world_.nodes[b].segment;
        bool wired = !sa.empty() && sa == sb && nodes_[a].plugged && nodes_[b].plugged;
        return wired || InRange(world_, Rssi(static_cast<int>(a), static_cast<int>(b)));
    };
    std::vector<bool> reach(nodes_.size(), false);
    std::deque<size_t> queue;
    bool anyRecorder = false;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (kit(i) && world_.nodes[i].role == Role::Recorder) {
            if (views[i].level != 1) return false;  // the recorder does not advertise the tree yet
            reach[i] = anyRecorder = true;
            queue.push_back(i);
        }
    }
    while (!queue.empty()) {
        size_t a = queue.front();
        queue.pop_front();
        for (size_t b = 0; b < nodes_.size(); ++b) {
            if (!reach[b] && kit(b) && linked(a, b)) {
                reach[b] = true;
                queue.push_back(b);
            }
        }
    }
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (!reach[i] || world_.nodes[i].role != Role::Camera) continue;
        if (!views[i].rooted || !views[i].level || *views[i].level > kMaxLevel) return false;
    }
    return anyRecorder;
}

void Air::OnTimer() {
    while (nextEvent_ < world_.events.size() && world_.events[nextEvent_].t <= Now()) {
        const EventConfig& e = world_.events[nextEvent_++];
        std::string error = ApplyEvent(e, true);
        if (!error.empty()) std::fprintf(stderr, "airbond-sim: timeline event at %g s: %s\n", e.t, error.c_str());
    }
    RadioTick();
    if (++ticks_ % kTicksPerReport == 0) ReportTick();
}

void Air::ReportTick() {
    std::vector<NodeView> views = Snapshot();
    const double now = Now();
    std::string signature = Signature(views);
    if (signature != lastSignature_) {
        lastSignature_ = signature;
        stableSince_ = now;
    }
    if (tty_) {
        std::printf("\033[H\033[2J%s", StatusText(views).c_str());
    } else {
        for (size_t i = 0; i < views.size(); ++i) {
            if (i >= lastViews_.size() || Describe(views[i]) != Describe(lastViews_[i])) {
                std::printf("[%7.1f] %s: %s\n", now, views[i].name.c_str(), Describe(views[i]).c_str());
            }
        }
    }
    lastViews_ = views;
    if (!convergedAt_ && now - stableSince_ >= opt_.stableSeconds && AllReachableAttached(views)) {
        convergedAt_ = stableSince_;
        std::printf("converged in %.0f s\n", *convergedAt_);
        if (opt_.untilConverged) stop_ = true;
    }
    double timeout = opt_.timeoutSeconds > 0 ? opt_.timeoutSeconds : (opt_.untilConverged ? kDefaultConvergeTimeout : 0);
    if (!stop_ && timeout > 0 && now >= timeout) {
        stop_ = true;
        if (opt_.untilConverged && !convergedAt_) {
            std::printf("not converged after %.0f s\n", timeout);
            exitCode_ = 1;
        }
    }
    std::fflush(stdout);
}

std::string Air::StatusText(const std::vector<NodeView>& views) const {
    char line[256];
    std::snprintf(line, sizeof line, "world %s  t=%.0f s  %s  rootless %.1f s\n", worldId_.c_str(), Now(),
                  convergedAt_ ? ("converged at " + std::to_string(static_cast<int>(*convergedAt_)) + " s").c_str()
                               : "not converged",
                  RootlessTotal());
    std::string text = line;
    std::snprintf(line, sizeof line, "%-12s %-9s %-18s %-5s %-5s %-12s %-6s %s\n", "NODE", "ROLE", "MAC", "POWER",
                  "LEVEL", "PARENT", "ROOTED", "RSSI");
    text += line;
    for (const auto& v : views) {
        std::snprintf(line, sizeof line, "%-12s %-9s %-18s %-5s %-5s %-12s %-6s %s\n", v.name.c_str(), v.role.c_str(),
                      v.mac.c_str(), v.powered ? "on" : "off", v.level ? std::to_string(*v.level).c_str() : "-",
                      v.parent.value_or("-").c_str(), v.rooted ? "yes" : "no",
                      v.rssi ? std::to_string(*v.rssi).c_str() : "-");
        text += line;
    }
    return text;
}

std::string Air::RunSummary() const {
    char line[160];
    std::snprintf(line, sizeof line, "rootless %.1f s (summed over cameras associated without a path to the recorder)\n",
                  RootlessTotal());
    return line;
}

nlohmann::json Air::ChangesJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : changes_) {
        list.push_back({{"t", c.t}, {"node", c.node}, {"parent", OrNull(c.parent)}, {"level", OrNull(c.level)},
                        {"rooted", c.rooted}});
    }
    return list;
}

nlohmann::json Air::NodeJson(size_t i, const NodeView& v) const {
    return {{"name", v.name},     {"role", v.role},         {"mac", v.mac},
            {"level", OrNull(v.level)}, {"parent", OrNull(v.parent)}, {"rssi", OrNull(v.rssi)},
            {"rooted", v.rooted}, {"rootless_s", RootlessSeconds(i)}};
}

std::string Air::StatusJson(const std::vector<NodeView>& views) const {
    nlohmann::json j;
    j["world"] = worldId_;
    j["t"] = Now();
    j["converged_at"] = OrNull(convergedAt_);
    j["nodes"] = nlohmann::json::array();
    for (size_t i = 0; i < views.size(); ++i) {
        nlohmann::json node = NodeJson(i, views[i]);
        node["powered"] = views[i].powered;
        node["pid"] = nodes_[i].pid;
        j["nodes"].push_back(node);
    }
    j["rootless_s"] = RootlessTotal();
    j["changes"] = ChangesJson();
    return j.dump();
}

void Air::WriteOutputs() {
    std::vector<NodeView> views = Snapshot();
    if (!opt_.jsonPath.empty()) {
        nlohmann::json j;
        j["converged_at"] = OrNull(convergedAt_);
        j["nodes"] = nlohmann::json::array();
        for (size_t i = 0; i < views.size(); ++i) j["nodes"].push_back(NodeJson(i, views[i]));
        j["rootless_s"] = RootlessTotal();
        j["seed"] = seed_;
        j["wall_clock_at_start"] = startWallClock_;
        j["events"] = nlohmann::json::array();
        for (const auto& e : events_) j["events"].push_back({{"t", e.t}, {"node", e.node}, {"event", e.event}});
        j["changes"] = ChangesJson();
        j["beats"] = nlohmann::json::object();
        for (size_t i = 0; i < beats_.size(); ++i) {
            j["beats"][world_.nodes[i].name] = {{"link_checks", beats_[i].linkChecks},
                                                {"announcements", beats_[i].announcements}};
        }
        std::ofstream(opt_.jsonPath) << j.dump(2) << "\n";
    }
    if (opt_.svgPath.empty()) return;
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const auto& n : world_.nodes) {
        minX = std::min(minX, n.x), maxX = std::max(maxX, n.x);
        minY = std::min(minY, n.y), maxY = std::max(maxY, n.y);
    }
    const double w = 800, h = 600, margin = 60;
    double scale = std::min((w - 2 * margin) / std::max(1.0, maxX - minX), (h - 2 * margin) / std::max(1.0, maxY - minY));
    auto px = [&](size_t i) { return margin + (world_.nodes[i].x - minX) * scale; };
    auto py = [&](size_t i) { return margin + (world_.nodes[i].y - minY) * scale; };
    std::ofstream svg(opt_.svgPath);
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"10\" y=\"20\" font-size=\"14\">" << worldId_ << (convergedAt_ ? " (converged)" : "") << "</text>\n";
    for (size_t i = 0; i < views.size(); ++i) {
        if (!views[i].parent) continue;
        size_t p = static_cast<size_t>(world_.IndexOf(*views[i].parent));
        svg << "<line x1=\"" << px(i) << "\" y1=\"" << py(i) << "\" x2=\"" << px(p) << "\" y2=\"" << py(p)
            << "\" stroke=\"#555\" stroke-width=\"2\"/>\n<text x=\"" << (px(i) + px(p)) / 2 + 4 << "\" y=\""
            << (py(i) + py(p)) / 2 - 4 << "\" fill=\"#555\">" << views[i].rssi.value_or(0) << " dBm</text>\n";
    }
    for (size_t i = 0; i < views.size(); ++i) {
        const auto& v = views[i];
        svg << "<circle cx=\"" << px(i) << "\" cy=\"" << py(i) << "\" r=\"16\" fill=\""
            << (v.powered ? RoleColour(v.role) : "white") << "\" stroke=\"" << RoleColour(v.role) << "\"/>\n"
            << "<text x=\"" << px(i) << "\" y=\"" << py(i) + 4 << "\" text-anchor=\"middle\" fill=\"white\">"
            << (v.level ? std::to_string(*v.level) : "") << "</text>\n<text x=\"" << px(i) << "\" y=\"" << py(i) + 32
            << "\" text-anchor=\"middle\">" << v.name << "</text>\n";
    }
    svg << "</svg>\n";
}

}  // namespace airsim
