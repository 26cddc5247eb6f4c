/*
 * Turns placed nodes into one SVG string of 800 by 600. RenderSvg first derives a Frame from the
 * node positions, and links and circles are then placed through that same Frame, so that they
 * meet. The helpers append to one string, and as SVG paints in document order, the order of the
 * calls decides what covers what: legend and faint links first, parent links next, nodes last.
 * State chooses the outline, while role chooses the fill of a node that is not off.
 */
#include "TreePicture.h"

#include <algorithm>
#include <cstdio>

namespace airsim {

namespace {

constexpr double kWidth = 800, kHeight = 600, kMargin = 60, kRadius = 16;

const char* RoleColour(const std::string& role) {
    if (role == "recorder") return "#c0392b";
    if (role == "camera") return "#2471a3";
    if (role == "router") return "#229954";
    if (role == "rogue") return "#7d3c98";
    return "#7f8c8d";
}

// dash must not be null: the callers read its first character to decide whether to write a
// stroke-dasharray.
struct Ring {
    const char* colour;
    double width;
    const char* dash;  // empty: solid
};

Ring RingOf(TreeState state) {
    switch (state) {
        case TreeState::Off: return {"#95a5a6", 2, "4 3"};
        case TreeState::Root:
        case TreeState::WiredRoot:
        case TreeState::Attached: return {"#1b2631", 2, ""};
        case TreeState::Broken: return {"#e91e63", 4, ""};
        case TreeState::Searching: return {"#f39c12", 3, "5 3"};
        case TreeState::Outside: return {"#95a5a6", 1, ""};
    }
    return {"#95a5a6", 1, ""};
}

// One decimal keeps the markup short: 16 becomes 16.0. A position can be off by 0.05 units, so the
// scale and origin meant for the page are written with std::to_string instead.
std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Node and world names are restricted to letters, digits, - and _, but the picture escapes anyway.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Maps metres to picture units: subtract the smallest coordinate, scale, then shift by the margin.
// y is not flipped, so a node with a larger y stands lower in the picture.
struct Frame {
    double minX = 0, minY = 0, scale = 1;
    double X(const PictureNode& n) const { return kMargin + (n.x - minX) * scale; }
    double Y(const PictureNode& n) const { return kMargin + (n.y - minY) * scale; }
};

Frame FrameOf(const std::vector<PictureNode>& nodes) {
    Frame f;
    if (nodes.empty()) return f;
    double maxX = nodes[0].x, maxY = nodes[0].y;
    f.minX = nodes[0].x, f.minY = nodes[0].y;
    for (const auto& n : nodes) {
        f.minX = std::min(f.minX, n.x), maxX = std::max(maxX, n.x);
        f.minY = std::min(f.minY, n.y), maxY = std::max(maxY, n.y);
    }
    // One scale for both axes keeps distances in proportion, and the tighter axis decides. For
    // nodes spread over 10 by 4 metres it is min(680 / 10, 480 / 4) = 68, so the rightmost node
    // lands at 60 + 10 * 68 = 740. The floor of 1 metre avoids a division by zero for a single
    // node or nodes in one row.
    f.scale = std::min((kWidth - 2 * kMargin) / std::max(1.0, maxX - f.minX),
                       (kHeight - 2 * kMargin) / std::max(1.0, maxY - f.minY));
    return f;
}

void Line(std::string& svg, const Frame& f, const PictureNode& a, const PictureNode& b, const char* attrs) {
    svg += "<line x1=\"" + Num(f.X(a)) + "\" y1=\"" + Num(f.Y(a)) + "\" x2=\"" + Num(f.X(b)) + "\" y2=\"" +
           Num(f.Y(b)) + "\" " + attrs + "/>\n";
}

void Legend(std::string& svg) {
    static const TreeState states[] = {TreeState::Root,      TreeState::Attached, TreeState::WiredRoot,
                                       TreeState::Searching, TreeState::Broken,   TreeState::Outside,
                                       TreeState::Off};
    double x = 230;
    for (TreeState s : states) {
        Ring r = RingOf(s);
        svg += "<circle cx=\"" + Num(x) + "\" cy=\"16\" r=\"6\" fill=\"white\" stroke=\"" + r.colour +
               "\" stroke-width=\"" + Num(r.width) + "\"" +
               (*r.dash ? std::string(" stroke-dasharray=\"") + r.dash + "\"" : "") + "/>\n<text x=\"" + Num(x + 9) +
               "\" y=\"20\" font-size=\"11\">" + TreeStateName(s) + "</text>\n";
        // The text width is estimated at 6.5 units a character: "root" moves the next entry by 24
        // + 26 = 50, from 230 to 280.
        x += 24 + 6.5 * std::string(TreeStateName(s)).size();
    }
}

void Node(std::string& svg, const Frame& f, const PictureNode& n) {
    const std::string x = Num(f.X(n)), y = Num(f.Y(n));
    const Ring ring = RingOf(n.state);
    const bool off = n.state == TreeState::Off;
    svg += "<g class=\"node\" data-node=\"" + Escaped(n.name) + "\" data-role=\"" + Escaped(n.role) +
           "\" data-state=\"" + TreeStateName(n.state) + "\" data-level=\"" +
           (n.level ? std::to_string(*n.level) : "") + "\">\n";
    if (n.state == TreeState::WiredRoot) {
        svg += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"" + Num(kRadius + 5) +
               "\" fill=\"none\" stroke=\"#1b2631\" stroke-width=\"2\"/>\n";
    }
    svg += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"" + Num(kRadius) + "\" fill=\"" +
           (off ? "white" : RoleColour(n.role)) + "\" stroke=\"" + ring.colour + "\" stroke-width=\"" +
           Num(ring.width) + "\"" + (*ring.dash ? std::string(" stroke-dasharray=\"") + ring.dash + "\"" : "") + "/>\n";
    svg += "<text x=\"" + x + "\" y=\"" + Num(f.Y(n) + 4) +
           "\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"white\">" +
           (n.level ? std::to_string(*n.level) : "") + "</text>\n";
    svg += "<text x=\"" + x + "\" y=\"" + Num(f.Y(n) + kRadius + 16) + "\" text-anchor=\"middle\">" + Escaped(n.name) +
           (n.state == TreeState::Broken ? " !" : "") + "</text>\n</g>\n";
}

}  // namespace

// The texts are both legend labels and data-state values, so a script that matches data-state
// depends on their exact wording.
const char* TreeStateName(TreeState state) {
    switch (state) {
        case TreeState::Off: return "off";
        case TreeState::Root: return "root";
        case TreeState::WiredRoot: return "wired root";
        case TreeState::Attached: return "attached";
        case TreeState::Broken: return "no recorder";
        case TreeState::Searching: return "searching";
        case TreeState::Outside: return "outside";
    }
    return "outside";
}

std::string RenderSvg(const TreePicture& picture) {
    const Frame f = FrameOf(picture.nodes);
    // The data attributes allow the mapping to be inverted: metres = (units - margin) / scale +
    // minimum. With scale 68 and minimum 0, x = 400 is (400 - 60) / 68 = 5 metres.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" +
                      Num(kHeight) + "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(kHeight) +
                      "\" font-family=\"sans-serif\" font-size=\"12\" data-scale=\"" + std::to_string(f.scale) +
                      "\" data-min-x=\"" + std::to_string(f.minX) + "\" data-min-y=\"" + std::to_string(f.minY) +
                      "\" data-margin=\"" + Num(kMargin) +
                      "\">\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"10\" y=\"20\" font-size=\"14\">" + Escaped(picture.title) + "</text>\n";
    Legend(svg);
    const auto& nodes = picture.nodes;
    for (auto [a, b] : picture.inReach) {
        // An empty parent compares unequal to an index, so a pair without a parent link counts as
        // unused. Parent and child pairs are left to the next loop, which draws them stronger. The
        // indexes are used unchecked and must lie within nodes.
        bool used = nodes[a].parent == b || nodes[b].parent == a;
        if (!used) Line(svg, f, nodes[a], nodes[b], "stroke=\"#d5d8dc\" stroke-width=\"1\" stroke-dasharray=\"3 3\"");
    }
    for (const auto& n : nodes) {
        if (!n.parent) continue;
        const PictureNode& p = nodes[*n.parent];
        Line(svg, f, n, p,
             n.state == TreeState::Broken ? "stroke=\"#e91e63\" stroke-width=\"2\""
                                          : "stroke=\"#555\" stroke-width=\"2\"");
        svg += "<text x=\"" + Num((f.X(n) + f.X(p)) / 2 + 4) + "\" y=\"" + Num((f.Y(n) + f.Y(p)) / 2 - 4) +
               "\" fill=\"#555\">" + (n.rssi ? std::to_string(*n.rssi) + " dBm" : std::string()) + "</text>\n";
    }
    for (const auto& n : nodes) Node(svg, f, n);
    svg += "</svg>\n";
    return svg;
}

}  // namespace airsim
