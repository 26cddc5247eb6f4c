/*
 * Turns snapshots of the nodes into a judged tree and keeps its history over the run. Judge adds
 * rootedness to the states; Record then logs changes and rootless spells, Settle watches for
 * convergence, and the text and JSON builders read what those two stored. Nodes are known by index
 * throughout, so each call needs the same nodes in the same order. Times are seconds on one clock
 * that must not run backwards between calls.
 */
#include "TreeReport.h"

#include <cstdio>
#include <deque>

#include "support/WireFormats.h"

namespace airsim {

namespace {

constexpr int kMaxLevel = 126;

template <typename T>
nlohmann::json OrNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// A parent is an index into the same views, so it must be in range; nothing here checks it.
std::optional<std::string> ParentName(const std::vector<NodeView>& views, const NodeView& v) {
    if (!v.place.parent) return std::nullopt;
    return views[*v.place.parent].name;
}

// ChangeLines compares this text to detect a change, so whatever is added here also triggers new
// lines. A signal going from -68 to -69 dBm is enough.
std::string Describe(const std::vector<NodeView>& views, const NodeView& v) {
    if (!v.place.powered) return "off";
    std::string text = "level " + (v.place.level ? std::to_string(*v.place.level) : std::string("-"));
    text += ", parent " + ParentName(views, v).value_or("-");
    if (v.rssi) text += ", rssi " + std::to_string(*v.rssi) + " dBm";
    if (v.Rootless()) text += ", rootless";
    return text;
}

// What must hold still for the tree to count as settled (not the signal strengths).
std::string Signature(const std::vector<NodeView>& views) {
    std::string signature;
    for (const auto& v : views) {
        signature += v.name + (v.place.powered ? " on " : " off ") +
                     (v.place.level ? std::to_string(*v.place.level) : "-") + " " +
                     ParentName(views, v).value_or("-") + (v.rooted ? " rooted;" : ";");
    }
    return signature;
}

bool KitNode(const NodeView& v) {
    return v.place.powered && (v.place.role == Role::Recorder || v.place.role == Role::Camera);
}

// Searches breadth first from the powered recorders over radio and cable links between powered kit
// nodes. This finds what could be attached, whatever the present parents are; the cameras found
// must then really be rooted.
bool AllReachableAttached(const std::vector<NodeView>& views, const RadioReach& radio) {
    auto linked = [&](size_t a, size_t b) {
        const std::string &ca = views[a].place.cable, &cb = views[b].place.cable;
        // Two empty cable names are two unplugged nodes, not a shared segment.
        return (!ca.empty() && ca == cb) || radio(a, b);
    };
    std::vector<bool> reach(views.size(), false);
    std::deque<size_t> queue;
    bool anyRecorder = false;
    for (size_t i = 0; i < views.size(); ++i) {
        if (KitNode(views[i]) && views[i].place.role == Role::Recorder) {
            if (views[i].place.level != 1) return false;  // the recorder does not advertise the tree yet
            reach[i] = anyRecorder = true;
            queue.push_back(i);
        }
    }
    while (!queue.empty()) {
        size_t a = queue.front();
        queue.pop_front();
        for (size_t b = 0; b < views.size(); ++b) {
            // Marking a node as it is queued keeps it from being queued twice, so the search ends
            // even where links form loops.
            if (!reach[b] && KitNode(views[b]) && linked(a, b)) {
                reach[b] = true;
                queue.push_back(b);
            }
        }
    }
    for (size_t i = 0; i < views.size(); ++i) {
        const NodeView& v = views[i];
        // Cameras that are off or beyond every link do not hold up convergence.
        if (!reach[i] || v.place.role != Role::Camera) continue;
        if (!v.rooted || !v.place.level || *v.place.level > kMaxLevel) return false;
    }
    // Without a powered recorder the search is empty and no camera could fail the test, so that
    // case has to be refused here.
    return anyRecorder;
}

}  // namespace

std::optional<int> BeaconLevel(const std::string& userData) {
    return wire::BeaconLevel(userData.data(), userData.size());
}

// Rootedness depends on the whole set of places, so they are gathered first and judged together.
// The views keep the order of the states, which keeps parent indices valid.
std::vector<NodeView> Judge(const std::vector<NodeState>& states) {
    std::vector<TreePlace> places;
    for (const auto& s : states) places.push_back(s.place);
    std::vector<bool> rooted = RootedNodes(places);
    std::vector<NodeView> views;
    for (size_t i = 0; i < states.size(); ++i) {
        views.push_back(NodeView{states[i]});
        views[i].rooted = rooted[i];
    }
    return views;
}

TreeReport::TreeReport(size_t nodes) : lastPlace_(nodes), rootlessDone_(nodes, 0.0), rootlessSince_(nodes) {}

void TreeReport::Record(double now, const std::vector<NodeView>& views) {
    for (size_t i = 0; i < views.size(); ++i) {
        const NodeView& v = views[i];
        // A spell opens at the first rootless snapshot and closes at the first one that is not.
        // Seen rootless at 10 and 12 and rooted at 15, a node gains 5 seconds.
        if (v.Rootless() && !rootlessSince_[i]) rootlessSince_[i] = now;
        if (!v.Rootless() && rootlessSince_[i]) {
            rootlessDone_[i] += now - *rootlessSince_[i];
            rootlessSince_[i].reset();
        }
        const auto& last = lastPlace_[i];
        std::optional<std::string> parent = ParentName(views, v);
        // Signal strength is not compared, so it adds no entries. On the first call there is no
        // last place, and every node gets its starting entry.
        if (last && last->parent == parent && last->level == v.place.level && last->rooted == v.rooted) continue;
        lastPlace_[i] = TreeChange{now, v.name, parent, v.place.level, v.rooted};
        changes_.push_back(*lastPlace_[i]);
    }
}

// Must be called regularly, since a change is dated by the call that first sees it. The still
// period restarts with each new signature.
bool TreeReport::Settle(double now, const std::vector<NodeView>& views, double stableSeconds,
                        const RadioReach& reach) {
    std::string signature = Signature(views);
    if (signature != lastSignature_) {
        lastSignature_ = signature;
        stableSince_ = now;
    }
    // The reachability search runs last, only once the tree has been still long enough.
    if (convergedAt_ || now - stableSince_ < stableSeconds || !AllReachableAttached(views, reach)) return false;
    // Convergence is dated to the start of the still period, not its end: with a last change at 42
    // and stableSeconds 10, the call at 52 returns true and stores 42. Later changes do not clear
    // it.
    convergedAt_ = stableSince_;
    return true;
}

// Adds the open spell up to `now` without closing it, so reports can ask at any moment without
// disturbing Record.
double TreeReport::RootlessSeconds(size_t i, double now) const {
    return rootlessDone_[i] + (rootlessSince_[i] ? now - *rootlessSince_[i] : 0.0);
}

double TreeReport::RootlessTotal(double now) const {
    double total = 0;
    for (size_t i = 0; i < rootlessDone_.size(); ++i) total += RootlessSeconds(i, now);
    return total;
}

std::string TreeReport::ChangeLines(double now, const std::vector<NodeView>& views) {
    std::string text;
    // New entries are empty and no description is, so the first call prints a line for every node.
    lastLines_.resize(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        std::string line = Describe(views, views[i]);
        if (line == lastLines_[i]) continue;
        lastLines_[i] = line;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%7.1f] ", now);
        text += stamp + views[i].name + ": " + line + "\n";
    }
    return text;
}

std::string TreeReport::StatusText(const std::string& world, double now, const std::vector<NodeView>& views) const {
    char line[256];
    // The c_str() pointers come from temporaries that live until the end of the full expression,
    // so they hold for the snprintf call. Convergence is cut to whole seconds: 42.7 prints as 42.
    std::snprintf(line, sizeof line, "world %s  t=%.0f s  %s  rootless %.1f s\n", world.c_str(), now,
                  convergedAt_ ? ("converged at " + std::to_string(static_cast<int>(*convergedAt_)) + " s").c_str()
                               : "not converged",
                  RootlessTotal(now));
    std::string text = line;
    std::snprintf(line, sizeof line, "%-12s %-9s %-18s %-5s %-5s %-12s %-6s %s\n", "NODE", "ROLE", "MAC", "POWER",
                  "LEVEL", "PARENT", "ROOTED", "RSSI");
    text += line;
    for (const auto& v : views) {
        std::snprintf(line, sizeof line, "%-12s %-9s %-18s %-5s %-5s %-12s %-6s %s\n", v.name.c_str(),
                      RoleName(v.place.role), v.mac.c_str(), v.place.powered ? "on" : "off",
                      v.place.level ? std::to_string(*v.place.level).c_str() : "-",
                      ParentName(views, v).value_or("-").c_str(), v.rooted ? "yes" : "no",
                      v.rssi ? std::to_string(*v.rssi).c_str() : "-");
        text += line;
    }
    return text;
}

std::string TreeReport::Summary(double now) const {
    char line[160];
    std::snprintf(line, sizeof line, "rootless %.1f s (summed over cameras associated without a path to the recorder)\n",
                  RootlessTotal(now));
    return line;
}

nlohmann::json TreeReport::ChangesJson(size_t latest) const {
    nlohmann::json list = nlohmann::json::array();
    // Starts at the tail: with 50 changes and latest 20, at index 30. The comparison comes first
    // because the unsigned difference would wrap when fewer are stored.
    for (size_t i = changes_.size() > latest ? changes_.size() - latest : 0; i < changes_.size(); ++i) {
        const TreeChange& c = changes_[i];
        list.push_back({{"t", c.t}, {"node", c.node}, {"parent", OrNull(c.parent)}, {"level", OrNull(c.level)},
                        {"rooted", c.rooted}});
    }
    return list;
}

nlohmann::json TreeReport::NodeJson(size_t i, const std::vector<NodeView>& views, double now) const {
    const NodeView& v = views[i];
    return {{"name", v.name},
            {"role", RoleName(v.place.role)},
            {"mac", v.mac},
            {"level", OrNull(v.place.level)},
            {"parent", OrNull(ParentName(views, v))},
            {"rssi", OrNull(v.rssi)},
            {"rooted", v.rooted},
            {"rootless_s", RootlessSeconds(i, now)}};
}

nlohmann::json TreeReport::RecordJson(double now, const std::vector<NodeView>& views) const {
    nlohmann::json j;
    j["converged_at"] = OrNull(convergedAt_);
    j["nodes"] = nlohmann::json::array();
    for (size_t i = 0; i < views.size(); ++i) j["nodes"].push_back(NodeJson(i, views, now));
    j["rootless_s"] = RootlessTotal(now);
    j["changes"] = ChangesJson();
    return j;
}

std::string TreeReport::StatusJson(const std::string& world, double now, const std::vector<NodeView>& views) const {
    // Extends the run's record with live fields. RecordJson pushes nodes in view order, so index i
    // below meets the same node.
    nlohmann::json j = RecordJson(now, views);
    j["world"] = world;
    j["t"] = now;
    for (size_t i = 0; i < views.size(); ++i) {
        j["nodes"][i]["powered"] = views[i].place.powered;
        j["nodes"][i]["pid"] = views[i].pid;
    }
    return j.dump();
}

}  // namespace airsim
