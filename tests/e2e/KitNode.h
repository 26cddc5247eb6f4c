// What end-to-end tests read from and ask of the kit's nodes: the host programs' command lines,
// node files and logs, the saved paired list, the simulator's view of a node, and the calls
// served by the test camera host (airbond-e2e-node) inside a node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Fingerprint.h"
#include "SimWorld.h"

namespace kit {

// Boot command of a host program from the build ("airbond-nvr", "airbond-ipc"), with arguments.
std::string Program(const std::string& name, const std::string& args = "");
// Boot command of the test camera host.
std::string TestCamera();
// Runs the test host's broadcast mode: COUNT smart-link probe datagrams to 255.255.255.255:PORT.
std::string ProbeSender(int port, int count);

std::string NodeFile(const simtest::SimWorld& w, const std::string& node, const std::string& name);
std::string NodeLog(const simtest::SimWorld& w, const std::string& node);
// The value of KEY=value in the node's hostapd.conf ("" when missing).
std::string HostapdValue(const simtest::SimWorld& w, const std::string& node, const std::string& key);

struct PairedEntry {
    std::string ssid;
    std::string mac;  // "%02X:..." text
    int channel = 0;
    int mode = 0;
    std::string passwd;  // compare only, never print
};
// The paired list saved in the node's airbond.cfg, in slot order (slots in use only).
std::vector<PairedEntry> PairedList(const simtest::SimWorld& w, const std::string& node);

// The simulator's status entry of a node (null when unknown).
nlohmann::json NodeStatus(const simtest::SimWorld& w, const std::string& node);
// True once the node is attached to `parent` as the simulator sees it.
bool AttachedTo(const simtest::SimWorld& w, const std::string& node, const std::string& parent);

// One library call served by the test camera host of `node`; "" when no answer came in time.
class TestHost {
public:
    TestHost(const simtest::SimWorld& w, std::string node) : w_(w), node_(std::move(node)) {}
    bool Ready(int ms) const;
    std::string Call(const std::string& request, int ms = 60000);

private:
    const simtest::SimWorld& w_;
    std::string node_;
    int seq_ = 0;
};

}  // namespace kit
