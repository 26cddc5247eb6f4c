// The one drawing of a world's tree: written by `run --svg` and pushed live to the web page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace airsim {

// Where a node stands in the tree, as the picture colours it.
enum class TreeState {
    Off,        // powered off
    Root,       // a powered recorder
    WiredRoot,  // a level-1 camera without parent whose cable reaches the recorder's segment
    Attached,   // a parent, and the chain of parents ends at the recorder
    Broken,     // a camera in the tree without a way to the recorder: an island or a circle
    Searching,  // its station runs without an association
    Outside,    // anything else: no station, a router, a plain host, a rogue
};
const char* TreeStateName(TreeState state);

struct PictureNode {
    std::string name, role;
    double x = 0, y = 0;  // metres
    TreeState state = TreeState::Outside;
    std::optional<int> level;
    std::optional<size_t> parent;  // index into the picture's nodes
    std::optional<int> rssi;       // of the link to the parent
};

struct TreePicture {
    std::string title;
    std::vector<PictureNode> nodes;
    std::vector<std::pair<size_t, size_t>> inReach;  // pairs the radio model connects
};

// SVG of the map: parent links with their signal, unused links in reach faintly, nodes coloured
// by role and state with their level. Node groups carry data-node, data-state and data-level,
// and the root the map's scale, so the page can find nodes and turn a drop into metres.
std::string RenderSvg(const TreePicture& picture);

}  // namespace airsim
