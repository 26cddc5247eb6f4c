// The tree as a picture, and what the air publishes to the live page.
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

nlohmann::json Beat(const std::vector<double>& times) {
    return {{"count", times.size()}, {"last", times.empty() ? nlohmann::json(nullptr) : nlohmann::json(times.back())}};
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HasRadio(Role role) { return role != Role::Host; }

}  // namespace

TreeState Air::StateOf(int n, const NodeView& v) const {
    const bool camera = world_.nodes[n].role == Role::Camera;
    if (!v.powered) return TreeState::Off;
    if (v.rooted && v.parent) return TreeState::Attached;
    if (v.rooted) return camera ? TreeState::WiredRoot : TreeState::Root;
    // Associated, or advertising a level, without a way to the recorder: an island or a circle.
    if (camera && (v.parent || v.level)) return TreeState::Broken;
    if (nodes_[n].sta) return TreeState::Searching;
    return TreeState::Outside;
}

TreePicture Air::Picture(const std::vector<NodeView>& views) const {
    TreePicture picture;
    picture.title = worldId_ + (convergedAt_ ? " (converged)" : "");
    for (size_t i = 0; i < views.size(); ++i) {
        const NodeView& v = views[i];
        PictureNode p;
        p.name = v.name;
        p.role = v.role;
        p.x = world_.nodes[i].x;
        p.y = world_.nodes[i].y;
        p.state = StateOf(static_cast<int>(i), v);
        p.level = v.level;
        if (v.parent) p.parent = static_cast<size_t>(world_.IndexOf(*v.parent));
        p.rssi = v.rssi;
        picture.nodes.push_back(p);
        for (size_t j = 0; j < i; ++j) {
            bool radios = HasRadio(world_.nodes[i].role) && HasRadio(world_.nodes[j].role);
            if (radios && v.powered && views[j].powered &&
                InRange(world_, Rssi(static_cast<int>(i), static_cast<int>(j)))) {
                picture.inReach.emplace_back(j, i);
            }
        }
    }
    return picture;
}

bool Air::StartWeb() {
    std::vector<std::string> names;
    std::map<std::string, std::string> logs;
    for (size_t i = 0; i < world_.nodes.size(); ++i) {
        names.push_back(world_.nodes[i].name);
        logs[world_.nodes[i].name] = LogPath(static_cast<int>(i));
    }
    // The page acts through the control socket, exactly as the airbond-sim commands do.
    const std::string socket = worldDir_ + "/air.sock";
    auto ask = [socket](const std::vector<std::string>& request) {
        std::vector<std::string> answer;
        if (!Ask(socket, request, answer)) answer.clear();
        return answer;
    };
    web_ = std::make_unique<WebServer>(*opt_.web, names, logs, ask);
    std::string error;
    if (!web_->Start(error)) {
        std::fprintf(stderr, "airbond-sim: --web: %s\n", error.c_str());
        web_.reset();
        return false;
    }
    PublishWeb();
    std::printf("airbond-sim: live page at %s\n", web_->Url().c_str());
    return true;
}

void Air::PublishWeb() {
    const std::vector<NodeView> views = Snapshot();
    nlohmann::json j;
    j["world"] = worldId_;
    j["t"] = std::floor(Now());
    j["converged_at"] = OrNull(convergedAt_);
    j["rootless_s"] = std::floor(RootlessTotal() * 10) / 10;
    j["svg"] = RenderSvg(Picture(views));
    j["nodes"] = nlohmann::json::array();
    std::map<std::string, bool> powered;
    for (size_t i = 0; i < views.size(); ++i) {
        const NodeView& v = views[i];
        nlohmann::json paired = nlohmann::json::array();
        for (const Mac& mac : PairedMacs(FileText(worldDir_ + "/nodes/" + v.name + "/airbond.cfg"))) {
            std::string name = MacText(mac);
            for (const auto& n : world_.nodes) {
                if (n.mac == mac && n.role != Role::Rogue) name = n.name;
            }
            paired.push_back(name);
        }
        j["nodes"].push_back({{"name", v.name},
                              {"role", v.role},
                              {"mac", v.mac},
                              {"powered", v.powered},
                              {"state", TreeStateName(StateOf(static_cast<int>(i), v))},
                              {"level", OrNull(v.level)},
                              {"parent", OrNull(v.parent)},
                              {"rssi", OrNull(v.rssi)},
                              {"rooted", v.rooted},
                              {"rootless_s", std::floor(RootlessSeconds(i) * 10) / 10},
                              {"x", world_.nodes[i].x},
                              {"y", world_.nodes[i].y},
                              {"paired", paired},
                              {"link_checks", Beat(beats_[i].linkChecks)},
                              {"announcements", Beat(beats_[i].announcements)}});
        powered[v.name] = v.powered;
    }
    j["events"] = nlohmann::json::array();
    for (size_t i = events_.size() > kTimelineEntries ? events_.size() - kTimelineEntries : 0; i < events_.size(); ++i) {
        j["events"].push_back({{"t", events_[i].t}, {"node", events_[i].node}, {"event", events_[i].event}});
    }
    j["changes"] = ChangesJson(kTimelineEntries);
    web_->Publish(j.dump(), powered);
}

}  // namespace airsim
