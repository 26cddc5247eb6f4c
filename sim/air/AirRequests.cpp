// Requests of the stand-in programs inside the nodes and of the airbond-sim commands outside.
#include <signal.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

#include "Air.h"
#include "NodeFiles.h"
#include "Wire.h"

namespace airsim {

namespace {

// Reads a leading decimal number and ignores what follows: "11g" gives 11. Text with no number at
// its start, such as "abc" or an empty string, gives the fallback.
int ParseInt(const std::string& text, int fallback = 0) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    return end == text.c_str() ? fallback : static_cast<int>(v);
}

std::string Basename(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the last path component counts, so a module may be named bare or by its full path.
bool IsChipModule(const std::string& name) {
    std::string base = Basename(name);
    return base == kChipModule || base == "vkt330m_wifi_usb";
}

// Channels 1 to 13 lie 5 MHz apart, so 6 gives 2437; 14 sits off that grid. Other numbers are
// taken as 5 GHz channels: 36 gives 5180.
int Frequency(int channel) {
    if (channel == 14) return 2484;
    if (channel >= 1 && channel <= 13) return 2407 + 5 * channel;
    return 5000 + 5 * channel;
}

}  // namespace

// Carries out a request from a program inside a node, identified by the connection's node and not
// by anything in the request. Each branch checks that its request can be met before it changes the
// node, and a verb with the wrong number of arguments falls through to the error at the end.
void Air::HandleNodeRequest(int fd, Conn& c, const std::vector<std::string>& req) {
    const int n = c.node;
    NodeRuntime& node = nodes_[n];
    const std::string& verb = req[0];
    if (verb == "insmod" && req.size() == 2) {
        // Other modules are acknowledged without any effect.
        if (!IsChipModule(req[1])) return Reply(fd, {"ok"});
        // The wlan0 tap stands for the loaded chip module, both here and in rmmod.
        if (node.taps.count("wlan0")) return Reply(fd, {"err", "File exists"});
        return Reply(fd, {PlugChip(n) ? "ok" : "err", "chip did not appear"});
    }
    if (verb == "rmmod" && req.size() == 2) {
        if (!IsChipModule(req[1])) return Reply(fd, {"ok"});
        if (!node.taps.count("wlan0")) return Reply(fd, {"err", "Module is not currently loaded"});
        UnplugChip(n);
        return Reply(fd, {"ok"});
    }
    if (verb == "hostapd") {
        std::string iface = WordValue(req, "iface");
        // A node runs at most one access point at a time, so a second request is refused,
        // whichever interface it names.
        if (node.ap) return Reply(fd, {"err", "another hostapd is running on this node"});
        if (!node.taps.count(iface)) return Reply(fd, {"err", "Could not read interface " + iface + " flags: No such device"});
        AccessPoint ap;
        ap.connFd = fd;
        ap.pid = c.pid;
        ap.iface = iface;
        ap.ssid = WordValue(req, "ssid");
        ap.passphrase = WordValue(req, "pass");
        ap.channel = ParseInt(WordValue(req, "channel"));
        ap.wpa = ParseInt(WordValue(req, "wpa")) != 0;
        ap.hidden = ParseInt(WordValue(req, "hidden"));
        node.ap = ap;
        // Only this node's carrier changes now; stations find the new access point at a later
        // radio update.
        UpdateCarriers(n);
        RecordTreeChanges();
        return Reply(fd, {"ok"}, true);
    }
    if (verb == "supplicant") {
        std::string iface = WordValue(req, "iface", "wlan0");
        if (node.sta) return Reply(fd, {"err", "ctrl_iface exists and seems to be in use"});
        if (!node.taps.count(iface)) return Reply(fd, {"err", "Could not read interface " + iface + " flags: No such device"});
        Station sta;
        sta.connFd = fd;
        sta.pid = c.pid;
        sta.iface = iface;
        sta.ctrl = WordValue(req, "ctrl");
        sta.ssid = WordValue(req, "ssid");
        sta.psk = WordValue(req, "psk");
        sta.open = WordValue(req, "open") == "1";
        node.sta = sta;
        // May associate the station at once, and sets its state and carrier before the program
        // gets its answer.
        UpdateStation(n);
        RecordTreeChanges();
        return Reply(fd, {"ok"}, true);
    }
    // Four words are the verb plus the control path, interface and command that WpaCli reads
    // without checking.
    if (verb == "wpacli" && req.size() >= 4) {
        bool ok = false;
        std::string text = WpaCli(n, std::vector<std::string>(req.begin() + 1, req.end()), ok);
        return Reply(fd, {ok ? "ok" : "err", text});
    }
    if (verb == "iwconfig" && req.size() >= 2) {
        if (!node.taps.count(req[1])) return Reply(fd, {"err", req[1] + "     No such device"});
        // Arguments are read as pairs of keyword and value; unknown keywords are skipped, and so
        // is a last keyword without a value.
        for (size_t i = 2; i + 1 < req.size(); i += 2) {
            if (req[i] == "mode") {
                node.monitor = req[i + 1] == "monitor" || req[i + 1] == "Monitor";
            } else if (req[i] == "channel") {
                node.monitorChannel = ParseInt(req[i + 1]);
            }
        }
        UpdateStation(n);
        // UpdateStation returns early on a node without a station, so the carrier for monitor mode
        // has to be set separately.
        UpdateCarriers(n);
        char text[256];
        std::snprintf(text, sizeof text, "%-9s IEEE 802.11  Mode:%s  Channel:%d\n", req[1].c_str(),
                      node.monitor ? "Monitor" : "Managed", node.monitorChannel);
        return Reply(fd, {"ok", text});
    }
    Reply(fd, {"err", "unknown request " + verb});
}

// Answers one wpa_cli command for the node's station. ok tells only whether the control path and
// interface match a running supplicant; a command answered with FAIL still leaves it true.
std::string Air::WpaCli(int n, const std::vector<std::string>& args, bool& ok) {
    NodeRuntime& node = nodes_[n];
    const std::string &ctrl = args[0], &iface = args[1], &cmd = args[2];
    ok = node.sta && node.sta->ctrl == ctrl && node.sta->iface == iface;
    if (!ok) return "Failed to connect to non-global ctrl_ifname: " + iface + "  error: No such file or directory\n";
    Station& sta = *node.sta;
    const Mac& own = world_.nodes[n].mac;
    // A missing or unreadable id becomes -1, which the range check below rejects.
    auto networkArg = [&]() { return args.size() > 3 ? ParseInt(args[3], -1) : -1; };
    if (cmd == "status") {
        // Each status query is recorded as a link check, which the JSON output and the live page
        // list per node.
        beats_[n].linkChecks.push_back(Now());
        std::string text;
        // The network lines appear only while associated; the state and address lines are given in
        // either case.
        if (sta.ap >= 0) {
            const AccessPoint& ap = *nodes_[sta.ap].ap;
            text += "bssid=" + MacText(world_.nodes[sta.ap].mac, true) + "\n";
            text += "freq=" + std::to_string(Frequency(ap.channel)) + "\n";
            text += "ssid=" + ap.ssid + "\nid=0\nmode=station\n";
            text += sta.open ? "key_mgmt=NONE\n" : "pairwise_cipher=CCMP\ngroup_cipher=CCMP\nkey_mgmt=WPA2-PSK\n";
        }
        text += "wpa_state=" + sta.state + "\n";
        text += "address=" + MacText(own, true) + "\n";
        return text;
    }
    // Acknowledged without doing anything: scan results are computed when asked for, and
    // associating is left to UpdateStation.
    if (cmd == "scan" || cmd == "reconnect" || cmd == "reassociate") return "OK\n";
    if (cmd == "scan_result" || cmd == "scan_results") {
        std::string text = "bssid / frequency / signal level / flags / ssid\n";
        for (int j : Scan(n, 0, {})) {
            const AccessPoint& ap = *nodes_[j].ap;
            char line[160];
            std::snprintf(line, sizeof line, "%s\t%d\t%d\t%s\t", MacText(world_.nodes[j].mac, true).c_str(),
                          Frequency(ap.channel), static_cast<int>(radio_.Rssi(n, j)),
                          ap.wpa ? "[WPA2-PSK-CCMP][ESS]" : "[ESS]");
            // The name is appended outside the fixed buffer, so its length can't cut the line
            // short. A hidden network is listed with an empty name.
            text += line + (ap.hidden ? std::string() : ap.ssid) + "\n";
        }
        return text;
    }
    if (cmd == "add_network") return std::to_string(sta.nextNetworkId++) + "\n";
    if (cmd == "disable_network" || cmd == "remove_network" || cmd == "enable_network") {
        int id = networkArg();
        // Ids handed out so far are valid: with nextNetworkId at 2, ids 0 and 1 pass and 2 fails.
        if (id < 0 || id >= sta.nextNetworkId) return "FAIL\n";
        // Only network 0 switches the station; disabling and removing it have the same effect, and
        // enabling it afterwards brings the station back. Other ids are accepted without effect.
        if (id == 0) sta.enabled = cmd == "enable_network";
        UpdateStation(n);
        return "OK\n";
    }
    return "UNKNOWN COMMAND\n";
}

// Applies one event from the timeline or a control command and returns an empty string, or the
// reason it failed. Failures return before the event is logged, so events_ lists only events that
// took effect.
std::string Air::ApplyEvent(const EventConfig& e, bool fromTimeline) {
    int n = world_.IndexOf(e.node);
    if (n < 0) return "no node " + e.node;
    std::string label = e.event;
    if (e.event == "power-off") {
        if (nodes_[n].pid <= 0) return e.node + " is already off";
        PowerOff(n, nullptr);
    } else if (e.event == "power-on") {
        if (nodes_[n].pid > 0) return e.node + " is already on";
        if (!PowerOn(n)) return e.node + " did not start";
    } else if (e.event == "unplug-eth" || e.event == "plug-eth") {
        nodes_[n].plugged = e.event == "plug-eth";
        UpdateCarriers(n);
    } else if (e.event == "move") {
        radio_.Move(n, {e.x, e.y});
        label += " " + std::to_string(static_cast<int>(e.x)) + "," + std::to_string(static_cast<int>(e.y));
    } else if (e.event == "link") {
        if (world_.IndexOf(e.peer) < 0) return "no node " + e.peer;
        // A negative value fixes the link's signal; zero or more passes no value, which the label
        // shows as model.
        radio_.SetLink(e.node, e.peer, e.rssi < 0 ? std::optional<double>(e.rssi) : std::nullopt);
        label += " " + e.peer + " " + (e.rssi < 0 ? std::to_string(static_cast<int>(e.rssi)) : "model");
    } else if (e.event == "kill-daemon") {
        NodeRuntime& node = nodes_[n];
        // An unknown daemon name, or a daemon the node doesn't run, gives 0 and is refused below.
        pid_t pid = e.daemon == "hostapd" && node.ap ? node.ap->pid
                  : e.daemon == "wpa_supplicant" && node.sta ? node.sta->pid : 0;
        // Only ever a process of that node, even if its number was reused meanwhile.
        if (pid <= 0 || NetnsInode(pid) != node.netns) return e.daemon + " is not running on " + e.node;
        kill(pid, SIGKILL);
        label += " " + e.daemon;
    } else {
        return "unknown event " + e.event;
    }
    events_.push_back({Now(), e.node, label});
    // On a terminal the status screen is redrawn, so timeline events are not printed there; events
    // from commands are printed in both cases.
    if (!tty_ || !fromTimeline) {
        std::printf("[%7.1f] event %s %s\n", Now(), e.node.c_str(), label.c_str());
        std::fflush(stdout);
    }
    // Updates the stations right away, so the caller sees the event's effect without waiting for
    // the next timer tick.
    RadioTick();
    return "";
}

// Handles a command from outside the nodes. Queries are answered directly; the others are turned
// into an EventConfig and go through ApplyEvent, the same path the timeline takes.
void Air::HandleControl(int fd, const std::vector<std::string>& req) {
    const std::string& verb = req[0];
    if (verb == "status") return Reply(fd, {"ok", report_.StatusText(worldId_, Now(), Snapshot())});
    if (verb == "status-json") return Reply(fd, {"ok", report_.StatusJson(worldId_, Now(), Snapshot())});
    if (verb == "node" && req.size() == 2) {
        int n = world_.IndexOf(req[1]);
        if (n < 0) return Reply(fd, {"err", "no node " + req[1]});
        if (nodes_[n].pid <= 0) return Reply(fd, {"err", req[1] + " is powered off"});
        // The answer is the process id followed by the node's environment entries, one word each.
        std::vector<std::string> answer = {"ok", std::to_string(nodes_[n].pid)};
        for (auto& e : NodeEnv(n)) answer.push_back(e);
        return Reply(fd, answer);
    }
    EventConfig e;
    if (verb == "event" && req.size() == 3) {
        e.node = req[1];
        e.event = req[2];
        // Only events without further arguments are allowed here; link, move and kill have verbs
        // of their own that fill in the extra fields.
        static const char* allowed[] = {"power-off", "power-on", "unplug-eth", "plug-eth"};
        if (std::find(std::begin(allowed), std::end(allowed), e.event) == std::end(allowed)) {
            return Reply(fd, {"err", "events: power-off power-on unplug-eth plug-eth"});
        }
    } else if (verb == "link" && req.size() == 4) {
        e.node = req[1];
        e.event = "link";
        e.peer = req[2];
        // "model" becomes 0, which ApplyEvent reads as no fixed value. atof also gives 0 for text
        // that is no number, and the next line refuses that.
        e.rssi = req[3] == "model" ? 0 : std::atof(req[3].c_str());
        if (req[3] != "model" && e.rssi >= 0) return Reply(fd, {"err", "RSSI is a negative dBm value, or model"});
    } else if (verb == "move" && req.size() == 4) {
        e.node = req[1];
        e.event = "move";
        e.x = std::atof(req[2].c_str());
        e.y = std::atof(req[3].c_str());
    } else if (verb == "kill" && req.size() == 3) {
        e.node = req[1];
        e.event = "kill-daemon";
        e.daemon = req[2];
    } else {
        return Reply(fd, {"err", "unknown command " + verb});
    }
    std::string error = ApplyEvent(e, false);
    if (web_) PublishWeb();  // the page sees a command's effect before its next request
    Reply(fd, {error.empty() ? "ok" : "err", error});
}

}  // namespace airsim
