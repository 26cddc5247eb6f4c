// What the air shows of the tree: it feeds the nodes' states to the tree report, and prints,
// answers and writes what the report makes of them.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Air.h"
#include "support/WireFormats.h"

namespace airsim {

namespace {

constexpr double kDefaultConvergeTimeout = 600.0;

}  // namespace

// Collects what the report needs to know about one node. Level, parent and signal are set only
// when they apply, so an unset field means there is none, not zero.
NodeState Air::StateOf(int n) const {
    const NodeRuntime& node = nodes_[n];
    const NodeConfig& config = world_.nodes[n];
    NodeState s;
    s.name = config.name;
    s.mac = MacText(config.mac);
    s.x = radio_.Where(n).x;
    s.y = radio_.Where(n).y;
    s.pid = node.pid;
    s.place.role = config.role;
    s.place.powered = node.pid > 0;
    // The level is read from the node's user data, but only while its access point serves, since
    // nobody could receive it otherwise.
    if (ApServing(n)) s.place.level = BeaconLevel(node.userData);
    if (node.sta && node.sta->ap >= 0) {
        s.place.parent = static_cast<size_t>(node.sta->ap);
        s.rssi = static_cast<int>(radio_.Rssi(n, node.sta->ap));
    }
    if (node.plugged) s.place.cable = config.segment;
    s.station = node.sta.has_value();
    return s;
}

RadioReach Air::Reach() const {
    // The function captures this, so it must not be used after the Air object is gone.
    return [this](size_t a, size_t b) { return radio_.InReach(static_cast<int>(a), static_cast<int>(b)); };
}

// States are gathered for all nodes in index order before they are judged together.
std::vector<NodeView> Air::Snapshot() const {
    std::vector<NodeState> states;
    for (size_t i = 0; i < nodes_.size(); ++i) states.push_back(StateOf(static_cast<int>(i)));
    return Judge(states);
}

void Air::RecordTreeChanges() { report_.Record(Now(), Snapshot()); }

void Air::NoteAnnouncement(int n, const uint8_t* frame, size_t len) {
    // IPv4 UDP to the announcement port: the tag, then the announcing node's own MAC (bridges
    // pass their neighbours' announcements on). A broadcast leaves by every port of the node's
    // bridge, so copies within half a second count once.
    constexpr size_t kEth = 14;
    // The Ethernet and minimal IPv4 headers must be there (34 bytes) before the fields are read.
    // The type must be IPv4 directly after the addresses, so a VLAN-tagged frame is not counted.
    if (len < kEth + 20 || frame[12] != 0x08 || frame[13] != 0x00 || frame[kEth + 9] != 17) return;
    // The IP header length is given in 4-byte words: 0x45 means 5 words or 20 bytes, so UDP starts
    // at 34 and its payload at 42.
    size_t ihl = static_cast<size_t>(frame[kEth] & 0x0F) * 4;
    size_t udp = kEth + ihl;
    // The node MAC must have been sent whole.
    if (len < udp + 8 + wire::kAnnounceParentAt || ((frame[udp + 2] << 8) | frame[udp + 3]) != wire::kAnnouncePort)
        return;
    const auto a = wire::DecodeAnnouncement(frame + udp + 8, len - udp - 8);
    // Announcements that this node merely passes on carry another node's MAC and are left out.
    if (!a || std::memcmp(a->node, world_.nodes[n].mac.data(), sizeof a->node) != 0) return;
    auto& seen = beats_[n].announcements;
    double now = Now();
    // The gap is measured from the last copy counted: of copies at 10.0, 10.1 and 10.6 s, the
    // first and third are recorded.
    if (seen.empty() || now - seen.back() > 0.5) seen.push_back(now);
}

void Air::OnTimer() {
    // Stops at the first event still to come, so the events must be sorted by time. The index
    // moves on before the event is applied, so a failed event is reported once and not retried.
    while (nextEvent_ < world_.events.size() && world_.events[nextEvent_].t <= Now()) {
        const EventConfig& e = world_.events[nextEvent_++];
        std::string error = ApplyEvent(e, true);
        if (!error.empty()) std::fprintf(stderr, "airbond-sim: timeline event at %g s: %s\n", e.t, error.c_str());
    }
    // Associations are renewed before the report and the page are made, so both show the state
    // after this tick's events.
    RadioTick();
    if (++ticks_ % kTicksPerReport == 0) ReportTick();
    if (web_) PublishWeb();
}

void Air::ReportTick() {
    std::vector<NodeView> views = Snapshot();
    const double now = Now();
    if (tty_) {
        // The escape codes move the cursor home and clear the screen, so the status is redrawn in
        // place; without a terminal only the changes are printed.
        std::printf("\033[H\033[2J%s", report_.StatusText(worldId_, now, views).c_str());
        if (web_) std::printf("live page at %s\n", web_->Url().c_str());
    } else {
        std::fputs(report_.ChangeLines(now, views).c_str(), stdout);
    }
    if (report_.Settle(now, views, opt_.stableSeconds, Reach())) {
        std::printf("converged in %.0f s\n", *report_.ConvergedAt());
        if (opt_.untilConverged) stop_ = true;
    }
    // A timeout given in the options wins; otherwise 600 s applies if the run waits for
    // convergence, and 0 means no limit.
    double timeout = opt_.timeoutSeconds > 0 ? opt_.timeoutSeconds : (opt_.untilConverged ? kDefaultConvergeTimeout : 0);
    // Testing stop_ first keeps a run that converged on this very tick from being ended as a
    // timeout as well.
    if (!stop_ && timeout > 0 && now >= timeout) {
        stop_ = true;
        // Only a run that waits for convergence and never reached it fails with exit code 1; for
        // other runs the timeout is a normal end.
        if (opt_.untilConverged && !report_.ConvergedAt()) {
            std::printf("not converged after %.0f s\n", timeout);
            exitCode_ = 1;
        }
    }
    std::fflush(stdout);
}

void Air::WriteOutputs() {
    std::vector<NodeView> views = Snapshot();
    if (!opt_.jsonPath.empty()) {
        nlohmann::json j = report_.RecordJson(Now(), views);
        j["seed"] = seed_;
        j["wall_clock_at_start"] = startWallClock_;
        j["events"] = nlohmann::json::array();
        for (const auto& e : events_) j["events"].push_back({{"t", e.t}, {"node", e.node}, {"event", e.event}});
        j["beats"] = nlohmann::json::object();
        for (size_t i = 0; i < beats_.size(); ++i) {
            // beats_ and world_.nodes share the node index, which is how each record finds its
            // name.
            j["beats"][world_.nodes[i].name] = {{"link_checks", beats_[i].linkChecks},
                                                {"announcements", beats_[i].announcements}};
        }
        std::ofstream(opt_.jsonPath) << j.dump(2) << "\n";
    }
    if (!opt_.svgPath.empty()) std::ofstream(opt_.svgPath) << report_.Svg(worldId_, views, Reach());
}

}  // namespace airsim
