// The radio between the nodes: how loud one hears another, who is in reach, what a scan reports
// and which beacons it misses. Plain arithmetic over the world's positions and links: the air
// feeds it the cells that are up.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "World.h"

namespace airsim {

// Beacons a radio misses: each access point a scan would report is left out of that one scan
// with probability `p`, independently per scan and access point. Each scanning node draws from a
// stream of its own, so with a fixed seed a node's n-th scan misses the same beacons whatever the
// other nodes do meanwhile.
class BeaconMisses {
public:
    BeaconMisses(double p, uint64_t seed, size_t nodes);
    // Removes from `heard` (access points `scanner` would report) those this scan misses.
    void Drop(size_t scanner, std::vector<int>& heard);

private:
    double p_;
    std::vector<std::mt19937_64> streams_;
};

// Per node, the channel of the access point it serves right now; unset while it serves none.
using Cells = std::vector<std::optional<int>>;

class RadioModel {
public:
    RadioModel(const WorldConfig& world, uint64_t seed);

    // Received signal in dBm between two nodes: the pair's fixed link, else the log-distance
    // model (rounded, at least 1 m apart).
    double Rssi(int a, int b) const;
    // Whether a signal this strong is received at all (no scan result or association below).
    bool Receives(double rssi) const { return rssi >= config_.floorDbm; }
    bool InReach(int a, int b) const { return Receives(Rssi(a, b)); }

    struct Position {
        double x, y;  // metres
    };
    Position Where(int node) const { return positions_[static_cast<size_t>(node)]; }
    void Move(int node, Position to) { positions_[static_cast<size_t>(node)] = to; }
    // Fixes the signal between two nodes (by name), or with no value returns them to the model.
    void SetLink(const std::string& a, const std::string& b, std::optional<double> rssi);

    // The cells `listener` hears on `channel` (0: every channel): strongest first, or with `macs`
    // only those, in that order.
    std::vector<int> Candidates(int listener, int channel, const std::vector<Mac>& macs, const Cells& cells) const;
    // One scan by `listener`: the candidates less the beacons this scan misses.
    std::vector<int> Scan(int listener, int channel, const std::vector<Mac>& macs, const Cells& cells);

private:
    RadioConfig config_;
    std::vector<std::string> names_;
    std::vector<Mac> macs_;
    std::vector<Position> positions_;
    BeaconMisses misses_;
};

}  // namespace airsim
