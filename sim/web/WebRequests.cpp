/*
 * Decides what an HTTP request means without touching a socket or the world: Route returns a
 * WebOutcome for the caller to carry out, and CommandReply turns the answer to a command back into
 * a reply. Route checks the Host header before anything else, then picks by path and method;
 * Action goes on through headers, body, fields and the node's power before it builds the command
 * words. The verdict depends on the port and power states set from outside, so both must be
 * current when Route runs.
 */
#include "WebRequests.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "WebPage.h"

namespace airsim {

namespace {

constexpr double kMaxMetres = 10000;
constexpr int kWeakestRssi = -120;
constexpr const char* kNodesPrefix = "/api/nodes/";
constexpr const char* kLogSuffix = "/log";

WebOutcome Refuse(int status, const std::string& text) {
    WebOutcome o;
    o.reply.status = status;
    o.reply.body = text + "\n";
    return o;
}

WebOutcome Run(std::vector<std::string> command) {
    WebOutcome o;
    o.kind = WebOutcome::Command;
    o.command = std::move(command);
    return o;
}

// The actions the page offers, and the fields each takes besides "node" and "action".
const std::map<std::string, std::set<std::string>>& Actions() {
    // An entry added here is accepted at once and, unless Action gets a branch for it, ends as an
    // "event" command. The field sets serve twice: a key outside them is refused, and a key in
    // them is required.
    static const std::map<std::string, std::set<std::string>> actions = {
        {"power-off", {}},    {"power-on", {}},           {"unplug-eth", {}},
        {"plug-eth", {}},     {"kill-hostapd", {}},       {"kill-wpa_supplicant", {}},
        {"move", {"x", "y"}}, {"link", {"peer", "rssi"}},
    };
    return actions;
}

// power-on is absent because Action checks it the other way round. The Ethernet actions, move and
// link are accepted whatever the node's power.
bool NeedsRunningNode(const std::string& action) {
    return action == "power-off" || action == "kill-hostapd" || action == "kill-wpa_supplicant";
}

std::string ActionList() {
    std::string list;
    for (const auto& [name, fields] : Actions()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

bool Metres(const nlohmann::json& v, std::string& word) {
    if (!v.is_number()) return false;
    double d = v.get<double>();
    // NaN would pass the range check, as it compares false with any number, hence isfinite. The
    // word gets two decimals: 12.5 becomes 12.50.
    if (!std::isfinite(d) || std::fabs(d) > kMaxMetres) return false;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", d);
    word = text;
    return true;
}

bool Rssi(const nlohmann::json& v, std::string& word) {
    if (v.is_string() && v.get<std::string>() == "model") {
        word = "model";
        return true;
    }
    // The JSON type decides: -60 is accepted, while -60.0 is a floating-point number to the parser
    // and is refused.
    if (!v.is_number_integer()) return false;
    long long dbm = v.get<long long>();
    if (dbm < kWeakestRssi || dbm > -1) return false;
    word = std::to_string(dbm);
    return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

WebRequests::WebRequests(std::vector<std::string> nodes, int port) : nodes_(std::move(nodes)), port_(port) {}

bool WebRequests::Known(const std::string& node) const {
    return std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end();
}

// Only an address or localhost, with our port: a page of another site that got a name of its own
// pointed at this server (DNS rebinding) is refused.
bool WebRequests::HostAllowed(const std::string& host) const {
    const std::string port = ":" + std::to_string(port_);
    if (!EndsWith(host, port)) return false;
    const std::string name = host.substr(0, host.size() - port.size());
    if (name == "localhost") return true;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        // The closing bracket is not in the set, so in a good address it is the first character
        // found: in [::1] that is index 4, the last of 5. An earlier find is a foreign character.
        return name.find_first_not_of("0123456789abcdefABCDEF:.", 1) == name.size() - 1;
    }
    return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

WebOutcome WebRequests::Route(const WebRequest& r) const {
    if (!HostAllowed(r.host)) return Refuse(403, "this page answers only under its address and port, not " + r.host);
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (r.path == "/api/action") return r.method == "POST" ? Action(r) : Refuse(405, "actions are POSTed");
    if (!get) return Refuse(405, r.method + " is not served here");
    if (r.path == "/api/events") {
        WebOutcome o;
        o.kind = WebOutcome::Events;
        return o;
    }
    if (r.path.compare(0, std::string(kNodesPrefix).size(), kNodesPrefix) == 0 && EndsWith(r.path, kLogSuffix)) {
        const size_t from = std::string(kNodesPrefix).size();
        const size_t length = r.path.size() - from - std::string(kLogSuffix).size();
        // For /api/nodes/cam1/log the name has 19 - 11 - 4 = 4 characters. In /api/nodes/log the
        // prefix and suffix share a slash: the path has 14 characters where 15 are needed, length
        // wraps round to a huge value, and this test keeps it from being used.
        std::string node = r.path.size() >= from + std::string(kLogSuffix).size() ? r.path.substr(from, length) : "";
        if (!Known(node)) return Refuse(404, "no node " + node);
        WebOutcome o;
        o.kind = WebOutcome::NodeLog;
        o.node = node;
        return o;
    }
    for (const auto& file : PageFiles()) {
        if (file.path != r.path) continue;
        WebOutcome o;
        o.reply.contentType = file.contentType;
        o.reply.body = file.body;
        return o;
    }
    return Refuse(404, "nothing at " + r.path);
}

WebOutcome WebRequests::Action(const WebRequest& r) const {
    // A form of another site cannot send JSON without the browser asking first, which this
    // server never allows; nor can it pass as our origin.
    if (r.contentType.compare(0, 16, "application/json") != 0)
        return Refuse(415, "actions are sent as application/json");
    if (!r.origin.empty() && r.origin != "http://" + r.host) return Refuse(403, "actions come only from this page");
    if (r.body.size() > kMaxBody) return Refuse(413, "request too large");
    // The last argument turns exceptions off: bad JSON gives a discarded value, which the next
    // line catches.
    nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Refuse(400, "the request is not a JSON object");
    if (!j.contains("node") || !j["node"].is_string()) return Refuse(400, "the request names no node");
    if (!j.contains("action") || !j["action"].is_string()) return Refuse(400, "the request names no action");
    const std::string node = j["node"], action = j["action"];
    auto known = Actions().find(action);
    if (known == Actions().end()) return Refuse(400, "unknown action " + action + " (one of " + ActionList() + ")");
    for (const auto& [key, value] : j.items()) {
        if (key != "node" && key != "action" && !known->second.count(key)) {
            return Refuse(400, "action " + action + " takes no " + key);
        }
    }
    // The lookups of x, y, peer and rssi below rely on this, because operator[] would add a
    // missing key with a null value.
    for (const auto& field : known->second) {
        if (!j.contains(field)) return Refuse(400, "action " + action + " needs " + field);
    }
    if (!Known(node)) return Refuse(404, "no node " + node);
    auto power = powered_.find(node);
    // A node missing from powered_ counts as off, so until SetPowered has run, power-on is
    // possible and power-off is refused with 409.
    const bool on = power != powered_.end() && power->second;
    if (NeedsRunningNode(action) && !on) return Refuse(409, node + " is powered off");
    if (action == "power-on" && on) return Refuse(409, node + " is already on");
    if (action == "move") {
        std::string x, y;
        if (!Metres(j["x"], x) || !Metres(j["y"], y)) {
            return Refuse(400, "x and y are numbers of metres within +-" + std::to_string(int(kMaxMetres)));
        }
        return Run({"move", node, x, y});
    }
    if (action == "link") {
        if (!j["peer"].is_string()) return Refuse(400, "peer is a node name");
        const std::string peer = j["peer"];
        if (!Known(peer)) return Refuse(404, "no node " + peer);
        if (peer == node) return Refuse(400, "a link joins two different nodes");
        std::string rssi;
        if (!Rssi(j["rssi"], rssi)) return Refuse(400, "rssi is a whole dBm value from -120 to -1, or \"model\"");
        return Run({"link", node, peer, rssi});
    }
    // kill-hostapd on cam1 becomes the words kill, cam1, hostapd. An action without a branch of
    // its own, such as power-off, becomes event, cam1, power-off.
    if (action.compare(0, 5, "kill-") == 0) return Run({"kill", node, action.substr(5)});
    return Run({"event", node, action});
}

// An empty answer gives 503. One that does not start with "ok" gives 409 with its second word as
// the reason, or "refused" if there is none.
WebReply WebRequests::CommandReply(const std::vector<std::string>& answer) {
    WebReply reply;
    if (answer.empty()) {
        reply.status = 503;
        reply.body = "the world does not answer\n";
    } else if (answer[0] == "ok") {
        reply.body = "done\n";
    } else {
        reply.status = 409;
        reply.body = (answer.size() > 1 ? answer[1] : std::string("refused")) + "\n";
    }
    return reply;
}

}  // namespace airsim
