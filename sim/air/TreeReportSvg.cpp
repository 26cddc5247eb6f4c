// The tree drawn on the world's map (run --svg).
#include <algorithm>
#include <sstream>

#include "TreeReport.h"

namespace airsim {

namespace {

const char* RoleColour(Role role) {
    if (role == Role::Recorder) return "#c0392b";
    if (role == Role::Camera) return "#2471a3";
    if (role == Role::Router) return "#229954";
    return "#7f8c8d";
}

}  // namespace

std::string TreeReport::Svg(const std::string& world, const std::vector<NodeView>& views) const {
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const auto& n : views) {
        minX = std::min(minX, n.x), maxX = std::max(maxX, n.x);
        minY = std::min(minY, n.y), maxY = std::max(maxY, n.y);
    }
    const double w = 800, h = 600, margin = 60;
    double scale = std::min((w - 2 * margin) / std::max(1.0, maxX - minX), (h - 2 * margin) / std::max(1.0, maxY - minY));
    auto px = [&](size_t i) { return margin + (views[i].x - minX) * scale; };
    auto py = [&](size_t i) { return margin + (views[i].y - minY) * scale; };
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"10\" y=\"20\" font-size=\"14\">" << world << (convergedAt_ ? " (converged)" : "") << "</text>\n";
    for (size_t i = 0; i < views.size(); ++i) {
        if (!views[i].place.parent) continue;
        size_t p = *views[i].place.parent;
        svg << "<line x1=\"" << px(i) << "\" y1=\"" << py(i) << "\" x2=\"" << px(p) << "\" y2=\"" << py(p)
            << "\" stroke=\"#555\" stroke-width=\"2\"/>\n<text x=\"" << (px(i) + px(p)) / 2 + 4 << "\" y=\""
            << (py(i) + py(p)) / 2 - 4 << "\" fill=\"#555\">" << views[i].rssi.value_or(0) << " dBm</text>\n";
    }
    for (size_t i = 0; i < views.size(); ++i) {
        const auto& v = views[i];
        svg << "<circle cx=\"" << px(i) << "\" cy=\"" << py(i) << "\" r=\"16\" fill=\""
            << (v.place.powered ? RoleColour(v.place.role) : "white") << "\" stroke=\"" << RoleColour(v.place.role)
            << "\"/>\n"
            << "<text x=\"" << px(i) << "\" y=\"" << py(i) + 4 << "\" text-anchor=\"middle\" fill=\"white\">"
            << (v.place.level ? std::to_string(*v.place.level) : "") << "</text>\n<text x=\"" << px(i) << "\" y=\""
            << py(i) + 32 << "\" text-anchor=\"middle\">" << v.name << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

}  // namespace airsim
