/*
 * Turns JSON text into a WorldConfig that has passed its checks. ParseWorld fills the structure
 * section by section, with ParseNode and ParseEvent testing what a single entry can show, and then
 * hands it to Validate for the rules that need the whole world, such as names pointing at other
 * nodes. LoadWorld and DefaultWorld both go through ParseWorld, so a file and the built-in world
 * meet the same rules. Errors of the JSON library are rethrown as WorldError, which leaves callers
 * one type to catch.
 */
#include "World.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/MacText.h"

namespace airsim {

using nlohmann::json;

std::string MacText(const Mac& mac, bool lower) {
    return libzet::MacText(mac.data(), lower ? libzet::MacStyle::Lower : libzet::MacStyle::Upper);
}

// The final %c is there to catch trailing text: "02:AB:00:00:00:01" converts six fields and
// passes, while "02:AB:00:00:00:01x" converts seven and fails. On failure out keeps its old value.
bool ParseMac(const std::string& text, Mac& out) {
    unsigned v[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &tail) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v[i]);
    return true;
}

const char* RoleName(Role role) {
    switch (role) {
        case Role::Recorder: return "recorder";
        case Role::Camera: return "camera";
        case Role::Router: return "router";
        case Role::Host: return "host";
        case Role::Rogue: return "rogue";
    }
    return "?";
}

// A linear, case-sensitive search giving the position in the world's node list. Validate refuses
// duplicate names, so in a validated world at most one node can match.
int WorldConfig::IndexOf(const std::string& node) const {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name == node) return static_cast<int>(i);
    }
    return -1;
}

namespace {

Role ParseRole(const std::string& text) {
    if (text == "recorder") return Role::Recorder;
    if (text == "camera") return Role::Camera;
    if (text == "router") return Role::Router;
    if (text == "host") return Role::Host;
    if (text == "rogue") return Role::Rogue;
    throw WorldError("unknown role \"" + text + "\" (recorder, camera, router, host, rogue)");
}

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name) {
        // The cast matters for bytes above 127: where char is signed they are negative, and
        // isalnum is undefined for negative values other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return true;
}

// A missing key and an explicit null both give the fallback. A value of the wrong type throws a
// json exception, which ParseWorld turns into WorldError.
template <typename T>
T Get(const json& j, const char* key, T fallback) {
    return j.contains(key) && !j.at(key).is_null() ? j.at(key).get<T>() : fallback;
}

NodeConfig ParseNode(const json& j, size_t index) {
    NodeConfig n;
    n.name = j.at("name").get<std::string>();
    if (!ValidName(n.name)) throw WorldError("node name \"" + n.name + "\": use 1-32 of A-Z a-z 0-9 - _");
    n.role = ParseRole(j.at("role").get<std::string>());
    std::string mac = Get<std::string>(j, "mac", "");
    if (mac.empty()) {
        // The default address comes from the node's place in the list: index 0 gives
        // 02:AB:00:00:00:01, index 5 ends in 06. The first byte 02 marks a locally administered
        // unicast address. Validate's limit of 32 nodes keeps the last byte from wrapping in an
        // accepted world.
        n.mac = {0x02, 0xAB, 0x00, 0x00, 0x00, static_cast<uint8_t>(index + 1)};
    } else if (!ParseMac(mac, n.mac) || (n.mac[0] & 1)) {
        // The lowest bit of the first byte marks a group address, so 01:... is refused here and
        // 02:... passes.
        throw WorldError("node " + n.name + ": bad unicast MAC \"" + mac + "\"");
    }
    n.x = Get<double>(j, "x", 0);
    n.y = Get<double>(j, "y", 0);
    n.segment = Get<std::string>(j, "eth", "");
    n.bridgeEth = Get<bool>(j, "bridge_eth", false);
    if (n.bridgeEth && n.role != Role::Recorder) throw WorldError("node " + n.name + ": only a recorder bridges eth0");
    // These fields are set only when the key is present, so that "not given" stays distinct from
    // false or an empty list. Unlike with Get, a null here is a type error.
    if (j.contains("repeater")) n.repeater = j.at("repeater").get<bool>();
    if (j.contains("wired_repeater")) n.wiredRepeater = j.at("wired_repeater").get<bool>();
    if (j.contains("paired")) n.paired = j.at("paired").get<std::vector<std::string>>();
    if (j.contains("program")) {
        // Three cases stay apart: no key leaves program unset, null gives an empty command, and a
        // string gives that command.
        n.program = j.at("program").is_null() ? std::string() : j.at("program").get<std::string>();
    }
    n.args = Get<std::string>(j, "args", "");
    if (j.contains("settings")) {
        // Strings are stored bare, since dump would wrap them in quotes. Other values become their
        // JSON text: 5 turns into "5" and true into "true".
        for (auto& [k, v] : j.at("settings").items()) n.settings[k] = v.is_string() ? v.get<std::string>() : v.dump();
    }
    n.ssid = Get<std::string>(j, "ssid", "");
    n.passphrase = Get<std::string>(j, "passphrase", "");
    n.channel = Get<int>(j, "channel", 0);
    if (n.role == Role::Rogue) {
        n.beaconFrom = Get<std::string>(j, "beacon_from", "");
        // The defaults go in first so that the file's edits overwrite them. Their keys also serve
        // as the list of accepted names; apstatus is accepted too but has no default, so it is
        // present only when the file gives it.
        n.beaconEdits = {{"level", 1}, {"rela", 100}, {"wpa", 0}};
        const json& edits = j.contains("beacon_edits") ? j.at("beacon_edits") : json::object();
        for (auto& [k, v] : edits.items()) {
            if (!n.beaconEdits.count(k) && k != "apstatus") throw WorldError("rogue " + n.name + ": no record byte " + k);
            // The type test comes first because get<int> alone would cut 1.5 down to 1.
            if (!v.is_number_integer() || v.get<int>() < 0 || v.get<int>() > 255)
                throw WorldError("rogue " + n.name + ": " + k + " is a byte value 0..255");
            n.beaconEdits[k] = v.get<int>();
        }
    }
    return n;
}

EventConfig ParseEvent(const json& j) {
    EventConfig e;
    e.t = j.at("t").get<double>();
    e.node = j.at("node").get<std::string>();
    e.event = j.at("event").get<std::string>();
    e.peer = Get<std::string>(j, "peer", "");
    e.rssi = Get<double>(j, "rssi", 0);
    e.x = Get<double>(j, "x", 0);
    e.y = Get<double>(j, "y", 0);
    e.daemon = Get<std::string>(j, "daemon", "");
    static const std::set<std::string> known = {"power-off", "power-on", "unplug-eth", "plug-eth",
                                                "move", "link", "kill-daemon"};
    if (!known.count(e.event)) throw WorldError("unknown event \"" + e.event + "\"");
    return e;
}

// Runs after everything is parsed because references may point forward: the first node may pair
// with the last. The first broken rule throws.
void Validate(const WorldConfig& w) {
    if (w.nodes.empty()) throw WorldError("the world has no nodes");
    if (w.nodes.size() > 32) throw WorldError("at most 32 nodes");
    std::set<std::string> names;
    std::set<Mac> macs;
    for (const auto& n : w.nodes) {
        if (!names.insert(n.name).second) throw WorldError("duplicate node name " + n.name);
        // A rogue may pose under a kit node's MAC, as a stranger can.
        if (!macs.insert(n.mac).second && n.role != Role::Rogue) throw WorldError("duplicate MAC of node " + n.name);
        if (n.paired) {
            for (const auto& p : *n.paired) {
                if (w.IndexOf(p) < 0) throw WorldError("node " + n.name + " pairs with unknown " + p);
            }
        }
        if ((n.role == Role::Router || n.role == Role::Rogue) && (n.ssid.empty() || n.channel <= 0)) {
            throw WorldError(std::string(RoleName(n.role)) + " " + n.name + " needs ssid and channel");
        }
        if (n.role == Role::Rogue) {
            // Node names are never empty, so a missing beacon_from finds nothing and gives -1.
            // That case must be tested before the index is used on nodes.
            int from = w.IndexOf(n.beaconFrom);
            if (from < 0 || (w.nodes[from].role != Role::Recorder && w.nodes[from].role != Role::Camera))
                throw WorldError("rogue " + n.name + ": beacon_from names no recorder or camera");
            if (!n.passphrase.empty() && (n.passphrase.size() < 8 || n.passphrase.size() > 63))
                throw WorldError("rogue " + n.name + ": passphrase must be 8 to 63 characters (none: open)");
        }
    }
    auto known = [&](const std::string& name) { return w.IndexOf(name) >= 0; };
    for (const auto& l : w.radio.links) {
        if (!known(l.a) || !known(l.b)) throw WorldError("link names an unknown node");
    }
    for (const auto& e : w.events) {
        // The peer is checked for link events only; the other events may leave it empty.
        if (!known(e.node) || (e.event == "link" && !known(e.peer))) {
            throw WorldError("event names an unknown node");
        }
    }
    if (!w.kit.aesKeyHex.empty() &&
        (w.kit.aesKeyHex.size() != 32 || w.kit.aesKeyHex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
        throw WorldError("kit aes_key must be 32 hex digits");
    }
    if (!w.kit.apPassphrase.empty() && (w.kit.apPassphrase.size() < 8 || w.kit.apPassphrase.size() > 31)) {
        throw WorldError("kit ap_passphrase must be 8 to 31 characters");
    }
    if (!(w.radio.scanMiss >= 0 && w.radio.scanMiss < 1)) {
        throw WorldError("radio scan_miss is a probability from 0 up to (not including) 1");
    }
}

}  // namespace

WorldConfig ParseWorld(const std::string& text) {
    WorldConfig w;
    // A WorldError thrown inside this block is not a json::exception, so it passes the handler
    // with its own message unchanged.
    try {
        json j = json::parse(text);
        w.name = Get<std::string>(j, "name", "world");
        if (!ValidName(w.name)) throw WorldError("world name: use 1-32 of A-Z a-z 0-9 - _");
        if (j.contains("kit")) {
            const json& k = j.at("kit");
            w.kit.aesKeyHex = Get<std::string>(k, "aes_key", "");
            w.kit.apPassphrase = Get<std::string>(k, "ap_passphrase", "");
            w.kit.channel = Get<int>(k, "channel", 38);
        }
        if (j.contains("radio")) {
            const json& r = j.at("radio");
            // The fallback is the field's present value, which keeps the radio defaults in one
            // place, RadioConfig.
            w.radio.txPowerDbm = Get<double>(r, "tx_power_dbm", w.radio.txPowerDbm);
            w.radio.refLossDb = Get<double>(r, "ref_loss_db", w.radio.refLossDb);
            w.radio.exponent = Get<double>(r, "exponent", w.radio.exponent);
            w.radio.floorDbm = Get<double>(r, "floor_dbm", w.radio.floorDbm);
            w.radio.scanMiss = Get<double>(r, "scan_miss", w.radio.scanMiss);
            for (const auto& l : Get<json>(r, "links", json::array())) {
                w.radio.links.push_back({l.at("a").get<std::string>(), l.at("b").get<std::string>(),
                                         l.at("rssi").get<double>()});
            }
        }
        if (j.contains("seed") && !j.at("seed").is_null()) {
            // The parser stores whole numbers from 0 up as unsigned, so -1 and 1.5 are both
            // refused. A null seed counts as unset.
            if (!j.at("seed").is_number_unsigned()) throw WorldError("seed must be a whole number from 0");
            w.seed = j.at("seed").get<uint64_t>();
        }
        size_t index = 0;
        for (const auto& n : j.at("nodes")) w.nodes.push_back(ParseNode(n, index++));
        for (const auto& e : Get<json>(j, "events", json::array())) w.events.push_back(ParseEvent(e));
    } catch (const json::exception& e) {
        throw WorldError(std::string("world file: ") + e.what());
    }
    Validate(w);
    return w;
}

// An empty file opens normally but is not valid JSON, so it too ends in a WorldError.
WorldConfig LoadWorld(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw WorldError("cannot read world file " + path);
    std::stringstream text;
    text << in.rdbuf();
    return ParseWorld(text.str());
}

// By the usual log-distance formula and the RadioConfig defaults, 40 m gives 20 - 40 -
// 30*log10(40), about -68 dBm and above the -75 floor, while 90 m gives about -79 and is not
// heard. Changing those defaults or these positions can change the levels of the tree.
WorldConfig DefaultWorld() {
    // A recorder and five cameras over three levels: two cameras hear the recorder, three only
    // hear those two.
    return ParseWorld(R"({
      "name": "default",
      "nodes": [
        {"name": "nvr",  "role": "recorder", "x": 0,  "y": 0},
        {"name": "cam1", "role": "camera",   "x": 40, "y": 0},
        {"name": "cam2", "role": "camera",   "x": 0,  "y": 40},
        {"name": "cam3", "role": "camera",   "x": 90, "y": 0},
        {"name": "cam4", "role": "camera",   "x": 60, "y": 50},
        {"name": "cam5", "role": "camera",   "x": 0,  "y": 90}
      ]
    })");
}

}  // namespace airsim
