// The tree drawn on the world's map (run --svg and the live page): the report's judgement handed
// to the one renderer.
#include "TreeReport.h"

namespace airsim {

TreeState PictureState(const NodeView& v) {
    const TreePlace& p = v.place;
    const bool camera = p.role == Role::Camera;
    if (!p.powered) return TreeState::Off;
    if (v.rooted && p.parent) return TreeState::Attached;
    if (v.rooted) return camera ? TreeState::WiredRoot : TreeState::Root;
    // Associated, or advertising a level, without a way to the recorder: an island or a circle.
    if (camera && (p.parent || p.level)) return TreeState::Broken;
    if (v.station) return TreeState::Searching;
    return TreeState::Outside;
}

std::string TreeReport::Svg(const std::string& world, const std::vector<NodeView>& views,
                            const RadioReach& reach) const {
    TreePicture picture;
    picture.title = world + (convergedAt_ ? " (converged)" : "");
    auto radio = [&](size_t i) { return views[i].place.powered && views[i].place.role != Role::Host; };
    for (size_t i = 0; i < views.size(); ++i) {
        const NodeView& v = views[i];
        picture.nodes.push_back(
            {v.name, RoleName(v.place.role), v.x, v.y, PictureState(v), v.place.level, v.place.parent, v.rssi});
        for (size_t j = 0; j < i; ++j) {
            if (radio(i) && radio(j) && reach(j, i)) picture.inReach.emplace_back(j, i);
        }
    }
    return RenderSvg(picture);
}

}  // namespace airsim
