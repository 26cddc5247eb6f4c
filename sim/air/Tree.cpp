/*
 * Follows each node's parents to the end of the chain and judges the node by what stands there.
 */
#include "Tree.h"

namespace airsim {

namespace {

bool RecorderOnSegment(const std::vector<TreePlace>& places, const std::string& segment) {
    for (const auto& p : places) {
        // Without the empty check, an unplugged camera would match an unplugged recorder.
        if (p.role == Role::Recorder && p.powered && !segment.empty() && p.cable == segment) return true;
    }
    return false;
}

bool TreeRoot(const std::vector<TreePlace>& places, const TreePlace& p) {
    if (!p.powered || p.parent) return false;
    if (p.role == Role::Recorder) return true;
    return p.role == Role::Camera && p.level == 1 && RecorderOnSegment(places, p.cable);
}

}  // namespace

std::vector<bool> RootedNodes(const std::vector<TreePlace>& places) {
    std::vector<bool> rooted(places.size(), false);
    for (size_t i = 0; i < places.size(); ++i) {
        size_t node = i;
        // More hops than nodes: the parents run in a circle.
        for (size_t hops = 0; hops <= places.size() && node < places.size(); ++hops) {
            // Two nodes that are each other's parent use up the hops, 0 to 2, and stay false, as
            // does a parent index out of range.
            const TreePlace& p = places[node];
            if (!p.parent) {
                rooted[i] = TreeRoot(places, p);
                break;
            }
            node = *p.parent;
        }
    }
    return rooted;
}

}  // namespace airsim
