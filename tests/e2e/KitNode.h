// What the pairing, reconfiguration, smart-link and query tests ask of the kit's nodes: the
// simulator's view of a node, and the calls served by the test camera host (e2e_camera_node)
// inside a node.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Fingerprint.h"
#include "SimWorld.h"
#include "recorder_world.h"

namespace kit {

// Boot command of the test camera host.
std::string TestCamera();
// The test host's broadcast mode: COUNT smart-link probe datagrams to 255.255.255.255:PORT.
std::string ProbeSender(int port, int count);

// "%02X:%02X:%02X:%02X:%02X:%02X", as worlds and the test host write MACs.
std::string MacText(const e2e::Mac& mac);
// The node's paired list as saved in its airbond.cfg.
std::vector<e2e::PairedEntry> PairedList(const simtest::SimWorld& w, const std::string& node);

// The simulator's status entry of a node (null when unknown).
nlohmann::json NodeStatus(const simtest::SimWorld& w, const std::string& node);
// True once the node is associated with `parent` as the simulator sees it.
bool AttachedTo(const simtest::SimWorld& w, const std::string& node, const std::string& parent);

// Library calls served by the test camera host of one node, one request at a time.
class TestHost {
public:
    TestHost(const simtest::SimWorld& w, std::string node) : w_(w), node_(std::move(node)) {}
    // The answer to one request ("level", "ip br0", ...); "" when none came within `ms`.
    std::string Call(const std::string& request, int ms = 60000);

private:
    std::string Path(const char* name) const;

    const simtest::SimWorld& w_;
    std::string node_;
    int seq_ = 0;
};

}  // namespace kit
