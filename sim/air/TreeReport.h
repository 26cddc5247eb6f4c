// The tree as the simulator reports it: where each node is attached, at what level, whether it
// is rooted; the changes and rootless seconds over the run; the status table and JSON, the change
// lines, the run's summary and its drawing. Fed with the nodes' states, it knows nothing of
// sockets or namespaces: the air, `status` and the live page read the same judgement.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Tree.h"
#include "TreePicture.h"

namespace airsim {

// The level a beacon's user data advertises: the record's first byte, in the clear under the
// text encoding.
std::optional<int> BeaconLevel(const std::string& userData);

// What the air sees of one node at one moment.
struct NodeState {
    std::string name, mac;
    double x = 0, y = 0;      // metres, where the node stands now
    pid_t pid = -1;           // its init; -1 while powered off
    TreePlace place;          // role, power, parent, advertised level, cable
    std::optional<int> rssi;  // of the link to its parent
    bool station = false;     // its wpa_supplicant runs
};

// A node's state with the report's judgement of it.
struct NodeView : NodeState {
    bool rooted = false;  // its parents lead to the recorder (see RootedNodes)
    // A camera associated with a parent without a path to the recorder: its video goes nowhere.
    bool Rootless() const { return place.role == Role::Camera && place.parent && !rooted; }
};

std::vector<NodeView> Judge(const std::vector<NodeState>& states);

// Where a node stands in the tree, as the drawing rings it.
TreeState PictureState(const NodeView& view);

// A node's place in the tree changed: its parent (association), its advertised level, or
// whether its parents lead to the recorder.
struct TreeChange {
    double t;
    std::string node;
    std::optional<std::string> parent;
    std::optional<int> level;
    bool rooted;
};

// Whether two nodes hear each other over the radio.
using RadioReach = std::function<bool(size_t, size_t)>;

class TreeReport {
public:
    explicit TreeReport(size_t nodes);

    // The tree as it is at `now` (seconds since start): each change of a node's place, and the
    // spells cameras spend rootless.
    void Record(double now, const std::vector<NodeView>& views);
    // Once a report: true the first time the tree has held still (parents, levels, rootedness)
    // for `stableSeconds` with the recorder at level 1 and every camera that can reach the tree,
    // over `reach` or a cable, rooted at a level.
    bool Settle(double now, const std::vector<NodeView>& views, double stableSeconds, const RadioReach& reach);
    std::optional<double> ConvergedAt() const { return convergedAt_; }

    double RootlessSeconds(size_t node, double now) const;  // so far
    double RootlessTotal(double now) const;

    // "[   12.0] cam1: level 2, parent nvr, rssi -68 dBm" for each node that changed since the last call.
    std::string ChangeLines(double now, const std::vector<NodeView>& views);
    std::string StatusText(const std::string& world, double now, const std::vector<NodeView>& views) const;
    std::string StatusJson(const std::string& world, double now, const std::vector<NodeView>& views) const;
    // The run's record: converged_at, nodes, rootless_s and changes.
    nlohmann::json RecordJson(double now, const std::vector<NodeView>& views) const;
    std::string Summary(double now) const;
    // The tree drawn on the world's map, with the unused links in `reach` between powered radios.
    std::string Svg(const std::string& world, const std::vector<NodeView>& views, const RadioReach& reach) const;
    nlohmann::json ChangesJson(size_t latest = SIZE_MAX) const;  // the latest entries

private:
    nlohmann::json NodeJson(size_t node, const std::vector<NodeView>& views, double now) const;

    std::vector<TreeChange> changes_;
    std::vector<std::optional<TreeChange>> lastPlace_;
    std::vector<double> rootlessDone_;                  // closed spells, per node
    std::vector<std::optional<double>> rootlessSince_;  // the open one
    std::string lastSignature_;
    double stableSince_ = 0;
    std::optional<double> convergedAt_;
    std::vector<std::string> lastLines_;  // each node's last change line
};

}  // namespace airsim
