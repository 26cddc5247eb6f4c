// Whether a node is in the kit's tree: the one judgement the simulator, its convergence, its
// records and everything that reads them (benchmarks, soak) go by.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "World.h"

namespace airsim {

// What the judgement needs to know of one node at one moment.
struct TreePlace {
    Role role = Role::Camera;
    bool powered = false;
    std::optional<size_t> parent;  // node whose access point the station is associated with
    std::optional<int> level;      // advertised in the beacon
    std::string cable;             // wired segment its plugged-in cable reaches; empty: none
};

// Per node: its chain of parents ends at a powered recorder, or at a wired root - a camera at
// level 1 without parent whose cable reaches the segment of a powered recorder with its cable
// in. A chain that ends anywhere else (a level-1 camera without cable: an island) or runs in a
// circle is not rooted.
std::vector<bool> RootedNodes(const std::vector<TreePlace>& places);

}  // namespace airsim
