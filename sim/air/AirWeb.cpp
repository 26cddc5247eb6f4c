// What the air publishes to the live page, and how the page reaches the world.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Air.h"
#include "NodeFiles.h"
#include "Wire.h"

namespace airsim {

namespace {

constexpr size_t kTimelineEntries = 100;  // the latest events and tree changes the page lists

template <typename T>
nlohmann::json OrNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Reduces a list of times to its count and its latest entry, which is null while the list is
// empty.
nlohmann::json Beat(const std::vector<double>& times) {
    return {{"count", times.size()}, {"last", times.empty() ? nlohmann::json(nullptr) : nlohmann::json(times.back())}};
}

// A file that can't be opened gives empty text rather than an error.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool Air::StartWeb() {
    std::vector<std::string> names;
    std::map<std::string, std::string> logs;
    for (size_t i = 0; i < world_.nodes.size(); ++i) {
        names.push_back(world_.nodes[i].name);
        logs[world_.nodes[i].name] = LogPath(static_cast<int>(i));
    }
    // The page acts through the control socket, exactly as the airbond-sim commands do.
    const std::string socket = worldDir_ + "/air.sock";
    // The socket path is captured by value because the server calls this function after StartWeb
    // has returned. A failed request gives an empty answer.
    auto ask = [socket](const std::vector<std::string>& request) {
        std::vector<std::string> answer;
        if (!Ask(socket, request, answer)) answer.clear();
        return answer;
    };
    web_ = std::make_unique<WebServer>(*opt_.web, names, logs, ask);
    std::string error;
    if (!web_->Start(error)) {
        std::fprintf(stderr, "airbond-sim: --web: %s\n", error.c_str());
        // The other methods take a set web_ to mean that the page is running, so it must be
        // cleared when the start fails.
        web_.reset();
        return false;
    }
    // Published before the address is printed, so there is something to show when the page is
    // first opened.
    PublishWeb();
    std::printf("airbond-sim: live page at %s\n", web_->Url().c_str());
    return true;
}

// Builds the page's whole state from one snapshot and one time, so its parts agree with each
// other. web_ must be set; the callers outside StartWeb test it first.
void Air::PublishWeb() {
    const std::vector<NodeView> views = Snapshot();
    const double now = Now();
    nlohmann::json j;
    j["world"] = worldId_;
    j["t"] = std::floor(now);
    j["converged_at"] = OrNull(report_.ConvergedAt());
    // Cut down, not rounded, to tenths: 12.37 becomes 123.7, then 123, then 12.3.
    j["rootless_s"] = std::floor(report_.RootlessTotal(now) * 10) / 10;
    j["svg"] = report_.Svg(worldId_, views, Reach());
    j["nodes"] = nlohmann::json::array();
    std::map<std::string, bool> powered;
    for (size_t i = 0; i < views.size(); ++i) {
        const NodeView& v = views[i];
        nlohmann::json paired = nlohmann::json::array();
        // The file is read again on every publish, so a changed pairing shows up the next time.
        for (const Mac& mac : PairedMacs(FileText(worldDir_ + "/nodes/" + v.name + "/airbond.cfg"))) {
            std::string name = MacText(mac);
            for (const auto& n : world_.nodes) {
                // A paired MAC is shown as a node's name where one matches. Rogue nodes are passed
                // over, so a MAC that only a rogue node has stays visible as an address.
                if (n.mac == mac && n.role != Role::Rogue) name = n.name;
            }
            paired.push_back(name);
        }
        j["nodes"].push_back({{"name", v.name},
                              {"role", RoleName(v.place.role)},
                              {"mac", v.mac},
                              {"powered", v.place.powered},
                              {"state", TreeStateName(PictureState(v))},
                              {"level", OrNull(v.place.level)},
                              {"parent", v.place.parent ? nlohmann::json(world_.nodes[*v.place.parent].name) : nullptr},
                              {"rssi", OrNull(v.rssi)},
                              {"rooted", v.rooted},
                              {"rootless_s", std::floor(report_.RootlessSeconds(i, now) * 10) / 10},
                              {"x", v.x},
                              {"y", v.y},
                              {"paired", paired},
                              {"link_checks", Beat(beats_[i].linkChecks)},
                              {"announcements", Beat(beats_[i].announcements)}});
        powered[v.name] = v.place.powered;
    }
    j["events"] = nlohmann::json::array();
    // Starts at the latest 100 entries: 130 events begin at 30. The size is compared first because
    // the unsigned subtraction would wrap around on a shorter list.
    for (size_t i = events_.size() > kTimelineEntries ? events_.size() - kTimelineEntries : 0; i < events_.size();
         ++i) {
        j["events"].push_back({{"t", events_[i].t}, {"node", events_[i].node}, {"event", events_[i].event}});
    }
    j["changes"] = report_.ChangesJson(kTimelineEntries);
    // The power states go along separately by node name, next to the finished JSON text.
    web_->Publish(j.dump(), powered);
}

}  // namespace airsim
