// Camera end-to-end worlds whose radio links are fixed by hand, and the relation metric as the
// tests' own oracle of which parent a camera should choose.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimWorld.h"

namespace e2e {

// A pair of nodes that hear each other at `rssi` dBm. Camera worlds place their nodes far apart,
// so these links are the only radio contact there is.
struct Link {
    const char* a;
    const char* b;
    int rssi;
};

nlohmann::json LinksJson(const std::vector<Link>& links);
// Fixes the links in the running world (a camera comes into range of others).
void BringIntoRange(const simtest::SimWorld& w, const std::vector<Link>& links);

// The relation metric and candidate score with the camera program's defaults (slope 1.7,
// scale 0.03, offset 0.7, level penalty 0.1), written out independently of the library.
double Relation(int rssi, int rela);
double Score(int rssi, int rela, int level);
// A relation as a node advertises it in its beacon: percent, truncated.
int Advertised(double relation);

// The simulator's view of one node; an empty object for an unknown one.
nlohmann::json NodeStatus(const simtest::SimWorld& w, const std::string& name);
// The node's parent by association, "" when it has none.
std::string ParentOf(const simtest::SimWorld& w, const std::string& name);
// Associated with a parent and advertising `level` in its beacon.
bool AttachedAt(const simtest::SimWorld& w, const std::string& name, int level);

}  // namespace e2e
