/*
 * Computes which parent a camera should prefer and reads from the simulator which one it has.
 * Relation turns signal strength and a parent's advertised percentage into a quality, Score takes
 * off the level penalty, and Advertised gives the percentage to pass on as the next rela.
 */
#include "camera_metric.h"

#include <algorithm>
#include <cmath>

namespace e2e {

using nlohmann::json;

json LinksJson(const std::vector<Link>& links) {
    json out = json::array();
    for (const Link& l : links) out.push_back({{"a", l.a}, {"b", l.b}, {"rssi", l.rssi}});
    return out;
}

void BringIntoRange(const simtest::SimWorld& w, const std::vector<Link>& links) {
    for (const Link& l : links) w.Command({"link", l.a, l.b, std::to_string(l.rssi)});
}

double Relation(int rssi, int rela) {
    double a = rela;
    if (a > 1 && a < 50) a = 50;
    const double x = (rssi + 100) * 0.03;
    // At -65 dBm x is 1.05 and q about 0.736, so with rela 100 Advertised gives 73. At -100 dBm or
    // below the logarithm is skipped and q ends at 0.01.
    double q = x > 0 ? 1.7 * std::log10(x) + 0.7 : 0.0;
    if (q > 1) q = 1;
    if (q <= 0) q = 0.01;
    return q * a / 100;
}

double Score(int rssi, int rela, int level) {
    // The cap comes before the penalty: a relation of 1 at level 2 scores 0.89, not 0.9.
    return std::max(std::min(Relation(rssi, rela), 0.99) - (level - 1) * 0.1, 0.0);
}

int Advertised(double relation) { return static_cast<int>(static_cast<unsigned>(relation * 100)); }

json NodeStatus(const simtest::SimWorld& w, const std::string& name) {
    for (const auto& n : w.Status().value("nodes", json::array()))
        if (n.value("name", "") == name) return n;
    return json::object();
}

std::string ParentOf(const simtest::SimWorld& w, const std::string& name) {
    const json parent = NodeStatus(w, name).value("parent", json());
    return parent.is_string() ? parent.get<std::string>() : "";
}

bool AttachedAt(const simtest::SimWorld& w, const std::string& name, int level) {
    const json n = NodeStatus(w, name);
    return n.value("level", json()) == level && n.value("parent", json()).is_string();
}

}  // namespace e2e
