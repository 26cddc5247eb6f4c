// The simulator's own life: it refuses without root, leaves nothing behind however it ends,
// runs worlds side by side, and reports convergence.
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "SimWorld.h"
#include "TempDir.h"

namespace {

using namespace simtest;

// Runs the simulator binary as a real process and checks what it leaves on the host, how it exits
// and what it records. Worlds are JSON texts: bare ones in which a test starts the access point
// and station itself, and ones whose nodes run small shell programs that advertise a level and
// join a network. Tests either drive a live SimWorld or run the tool until it converges or times
// out, then read its JSON record. GTEST_SKIP returns from the enclosing function, so this check
// has to stand in the test body, before a world is started.
#define REQUIRE_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "node sandboxes need root"

// The empty "program" boots both nodes bare, so nothing is on the air until a test starts it.
const char* kPair = R"({"name": "pair", "nodes": [
    {"name": "a", "role": "recorder", "x": 0, "y": 0, "program": "", "eth": "lan"},
    {"name": "b", "role": "camera", "x": 20, "y": 0, "program": "", "eth": "lan"}]})";

std::set<std::string> HostInterfaces() {
    std::set<std::string> names;
    struct if_nameindex* list = if_nameindex();
    // The array ends with an entry whose index is 0. The names are copied into the set because the
    // list is freed before returning.
    for (auto* i = list; i && i->if_index; ++i) names.insert(i->if_name);
    if (list) if_freenameindex(list);
    return names;
}

// Reads the mount table as this test process sees it, so a mount that leaked out of a node's
// sandbox would change the text.
std::string Mounts() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Signal 0 delivers nothing and only asks whether the process exists. A dead process that nobody
// has reaped yet still counts as alive.
bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// Processes of a world that must be gone once it ends: every node init and its daemons.
std::vector<pid_t> BusyWorld(SimWorld& w) {
    // The access point comes first so that the station has something to join.
    StartAccessPoint(w, "a");
    StartStation(w, "b", "a");
    // Runs far longer than a test does, so it is still there when the world ends.
    w.Exec("b", "sleep 600 >/dev/null 2>&1 &");
    return {w.NodePid("a"), w.NodePid("b")};
}

TEST(Lifecycle, TermLeavesNoNamespaceInterfaceMountOrProcessBehind) {
    REQUIRE_ROOT();
    // Both snapshots are taken before the world starts, so whatever it adds and does not remove
    // shows up in the comparison at the end.
    auto interfaces = HostInterfaces();
    std::string mounts = Mounts();
    SimWorld w(kPair);
    ASSERT_TRUE(w.running()) << w.Output();
    auto pids = BusyWorld(w);
    // Ending the world only after the station is associated makes the cleanup face a working radio
    // link, not a half-started one.
    ASSERT_TRUE(WaitFor([&] { return WpaState(w, "b") == "wpa_state=COMPLETED\n"; }, kSettleMs));
    std::string dir = w.Dir();
    // The tool reports the signal the way a shell does: 128 + 15 = 143. The checks after this do
    // not wait, so everything must be gone by the time the tool has exited.
    EXPECT_EQ(w.Stop(SIGTERM), 128 + SIGTERM);
    for (pid_t p : pids) EXPECT_FALSE(Alive(p)) << p;
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
    EXPECT_EQ(HostInterfaces(), interfaces);
    EXPECT_EQ(Mounts(), mounts);
}

TEST(Lifecycle, ACrashOfTheToolTakesItsNodesAlongAndTheNextRunTidiesUp) {
    REQUIRE_ROOT();
    auto interfaces = HostInterfaces();
    std::string dir;
    std::vector<pid_t> pids;
    {
        // The scope destroys this SimWorld before the next one starts; pids and dir live outside
        // it because they are needed afterwards.
        SimWorld w(kPair);
        ASSERT_TRUE(w.running()) << w.Output();
        pids = BusyWorld(w);
        dir = w.Dir();
        // SIGKILL cannot be caught, so the tool gets no chance to clean up.
        w.Stop(SIGKILL);
    }
    // Nobody is left to wait for the teardown here, so processes and interfaces are polled, unlike
    // after SIGTERM.
    EXPECT_TRUE(WaitFor([&] { return !Alive(pids[0]) && !Alive(pids[1]); }, kSettleMs));
    EXPECT_TRUE(WaitFor([&] { return HostInterfaces() == interfaces; }, kSettleMs));
    SimWorld next(kPair);
    ASSERT_TRUE(next.running());
    EXPECT_NE(access(dir.c_str(), F_OK), 0);  // the dead world's directory is gone
}

TEST(Lifecycle, TwoWorldsRunSideBySideWithoutInterfering) {
    REQUIRE_ROOT();
    SimWorld one(kPair), two(kPair);
    ASSERT_TRUE(one.running() && two.running());
    ASSERT_NE(one.id(), two.id());
    StartAccessPoint(one, "a");
    std::string out;
    // grep exits with 0 only if a line matched, so the exit code tells whether the monitor
    // interface exists.
    EXPECT_EQ(one.Exec("a", "ifconfig | grep -c mon.", &out), 0);
    EXPECT_NE(two.Exec("a", "ifconfig | grep mon.", &out), 0);  // same node name, other world
    StartStation(two, "b", "a");
    // Gives the station time to find the access point if the two worlds did share their air;
    // checking at once would prove nothing.
    usleep(800 * 1000);
    EXPECT_EQ(WpaState(two, "b"), "wpa_state=SCANNING\n");  // one's access point is not in two's air
    std::string listing;
    // Asked without naming a world while two are running, the tool has to say so instead of
    // picking one.
    RunCapture(SimBinary() + " status 2>&1", &listing);
    EXPECT_NE(listing.find("several worlds are running"), std::string::npos) << listing;
}

TEST(Lifecycle, RefusesToRunWithoutRoot) {
    // Root is needed even here: only root can switch to another user id in the child.
    REQUIRE_ROOT();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
        // The refusal is expected on stderr, so only that stream goes into the pipe.
        dup2(out[1], 2);
        // The group has to change first, because after setuid the process may no longer change it.
        // The exit codes 99 and 127 differ from the expected 2, so a failed switch or exec cannot
        // pass for a refusal.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        execl(SimBinary().c_str(), "airbond-sim", "run", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent holds the write end open, read would never report the end of the output.
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    // Waiting only after the pipe is drained keeps the child from blocking on a full pipe.
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(text.find("must run as root"), std::string::npos) << text;
}

// Host programs stand-ins for a two-node kit: the recorder advertises level 1, the camera joins
// it and advertises level 2 (the beacon record's first byte, base64 "AQ==" and "Ag==").
std::string ConvergingWorld() {
    // Inside the raw string \n and \" stay as JSON escapes, and the JSON parser turns them into
    // the newlines and quotes that printf gets. Other tests patch this text by searching for exact
    // pieces, such as "wpa_supplicant -i" or the recorder's position, so a change in wording or
    // spacing here makes their replace calls throw.
    return R"({"name": "conv", "kit": {"ap_passphrase": "kitpass123"},
      "nodes": [
        {"name": "nvr", "role": "recorder", "mac": "02:00:00:00:00:01", "x": 0, "y": 0,
         "program": "insmod vkt330m_wifi_usb.ko; sed -i s/^interface=.*/interface=wlan0/ hostapd.conf; hostapd hostapd.conf -B; iwpriv wlan0 insert_data AQ=="},
        {"name": "cam", "role": "camera", "mac": "02:00:00:00:00:02", "x": 20, "y": 0,
         "program": "insmod vkt330m_wifi_usb.ko; printf 'ctrl_interface=/tmp/w\nssid=\"NVR_000001\"\npsk=\"kitpass123\"\n' > w.conf; wpa_supplicant -i wlan0 -c w.conf -B; sleep 2; hostapd hostapd.conf -B; iwpriv wlan0 insert_data Ag=="}
      ]})";
}

TEST(Lifecycle, UntilConvergedReportsTheTreeAsJsonAndSvg) {
    REQUIRE_ROOT();
    testsupport::TempDir tmp;
    std::ofstream(tmp.Path("w.json")) << ConvergingWorld();
    std::string out;
    // The two clock readings bracket the run, so the recorded start time must lie between them.
    const auto before = std::chrono::system_clock::now();
    int rc = RunCapture(SimBinary() + " run " + tmp.Path("w.json") + " --until-converged --stable 1 --timeout 30 --json " +
                            tmp.Path("t.json") + " --svg " + tmp.Path("t.svg") + " 2>&1",
                        &out);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("converged in "), std::string::npos) << out;
    std::ifstream in(tmp.Path("t.json"));
    auto j = nlohmann::json::parse(in);
    ASSERT_TRUE(j["converged_at"].is_number());
    ASSERT_EQ(j["nodes"].size(), 2u);
    EXPECT_EQ(j["nodes"][0]["level"], 1);
    EXPECT_TRUE(j["nodes"][0]["parent"].is_null());
    EXPECT_EQ(j["nodes"][1]["name"], "cam");
    EXPECT_EQ(j["nodes"][1]["level"], 2);
    EXPECT_EQ(j["nodes"][1]["parent"], "nvr");
    // The strength follows the distance: 20 units give -59 here, while the island test expects -41
    // for 5 units.
    EXPECT_EQ(j["nodes"][1]["rssi"], -59);
    EXPECT_EQ(j["nodes"][1]["mac"], "02:00:00:00:00:02");
    EXPECT_EQ(j["nodes"][1]["rooted"], true);
    // cam needed time to join, yet the figure is zero: time before the first association is not
    // counted.
    EXPECT_EQ(j["rootless_s"], 0.0);
    EXPECT_TRUE(j["seed"].is_number_unsigned());
    auto unixSeconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    EXPECT_GE(j["wall_clock_at_start"].get<double>(), unixSeconds(before));
    EXPECT_LE(j["wall_clock_at_start"].get<double>(), unixSeconds(after));
    EXPECT_TRUE(j["events"].is_array());
    std::ifstream svg(tmp.Path("t.svg"));
    std::string drawing((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
    EXPECT_EQ(drawing.rfind("<svg", 0), 0u);
    EXPECT_NE(drawing.find(">cam<"), std::string::npos);
}

TEST(Lifecycle, UntilConvergedFailsOnTimeOutWhenACameraCannotAttach) {
    REQUIRE_ROOT();
    testsupport::TempDir tmp;
    std::string world = ConvergingWorld();
    // Both texts are 17 characters long. true ignores its arguments and the rest of the program
    // still runs, so cam advertises a level without having a parent, which must not count as
    // converged.
    world.replace(world.find("wpa_supplicant -i"), 17, "true           -i");  // the camera never joins
    // The last '}' closes the world object, so the event list becomes its final member.
    world.insert(world.rfind('}'), R"(, "events": [{"t": 1, "node": "cam", "event": "unplug-eth"}])");
    std::ofstream(tmp.Path("w.json")) << world;
    std::string out;
    int rc = RunCapture(SimBinary() + " run " + tmp.Path("w.json") + " --until-converged --stable 1 --timeout 4 --json " +
                            tmp.Path("t.json") + " 2>&1",
                        &out);
    // A timeout exits with 1, apart from the 2 for missing root, and the JSON record is written
    // all the same.
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("not converged after 4 s"), std::string::npos) << out;
    std::ifstream in(tmp.Path("t.json"));
    auto j = nlohmann::json::parse(in);
    EXPECT_TRUE(j["converged_at"].is_null());
    ASSERT_EQ(j["events"].size(), 1u);  // the timeline ran
    EXPECT_EQ(j["events"][0]["node"], "cam");
    EXPECT_EQ(j["events"][0]["event"], "unplug-eth");
    EXPECT_NEAR(j["events"][0]["t"].get<double>(), 1.0, 0.6);
}

TEST(Lifecycle, JsonRecordsTreeChangesAndWhatTheAirSawOfTheLoops) {
    REQUIRE_ROOT();
    testsupport::TempDir tmp;
    std::string world = ConvergingWorld();
    // Once associated, and before it advertises the level that ends the run, the camera checks
    // its link twice and broadcasts its own node announcement, one that carries its parent's MAC
    // (as a bridge passes it on) and other traffic.
    const std::string joined = "wpa_supplicant -i wlan0 -c w.conf -B";
    // The escapes pass three readers: C++ leaves \" for JSON, which leaves a plain quote for the
    // shell. Each announcement is the tag, six MAC bytes and seven zero bytes, 18 in all. The
    // first carries nvr's MAC and the second cam's own. Linux refuses such a broadcast without the
    // socket option, and the route gives it a way out.
    world.replace(world.find(joined), joined.size(),
                  joined + "; wpa_cli -p /tmp/w -i wlan0 status; sleep 1; wpa_cli -p /tmp/w -i wlan0 status; "
                           "ifconfig wlan0 10.9.0.2 up; route add default dev wlan0; python3 -c \\\"import socket, time; "
                           "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                           "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1); "
                           "s.sendto(b'quorl' + bytes([2, 0, 0, 0, 0, 1]) + bytes(7), ('255.255.255.255', 10101)); "
                           "time.sleep(1); "
                           "s.sendto(b'quorl' + bytes([2, 0, 0, 0, 0, 2]) + bytes(7), ('255.255.255.255', 10101)); "
                           "s.sendto(b'other', ('255.255.255.255', 10101))\\\"");
    std::ofstream(tmp.Path("w.json")) << world;
    std::string out;
    int rc = RunCapture(SimBinary() + " run " + tmp.Path("w.json") + " --until-converged --stable 2 --timeout 30 --json " +
                            tmp.Path("t.json") + " 2>&1",
                        &out);
    ASSERT_EQ(rc, 0) << out;
    auto j = nlohmann::json::parse(std::ifstream(tmp.Path("t.json")));
    // -1 means not seen yet. Only the first matching change of each kind is kept, so later entries
    // do not move the times.
    double attached = -1, level2 = -1;
    for (const auto& c : j["changes"]) {
        if (c["node"] != "cam") continue;
        if (attached < 0 && c["parent"] == "nvr") attached = c["t"];
        if (level2 < 0 && c["level"] == 2) level2 = c["t"];
    }
    ASSERT_GT(attached, 0) << j["changes"].dump();
    EXPECT_GE(level2, attached + 1.9) << j["changes"].dump();  // the program waits 2 s in between
    EXPECT_LE(level2, j["converged_at"].get<double>() + 1.0);
    const auto& beats = j["beats"]["cam"];
    ASSERT_EQ(beats["link_checks"].size(), 2u) << beats.dump();
    EXPECT_GE(beats["link_checks"][1].get<double>() - beats["link_checks"][0].get<double>(), 0.95);  // sleep 1
    // Its own tagged one only: not what it passes on for its parent, nor other traffic.
    ASSERT_EQ(beats["announcements"].size(), 1u) << beats.dump();
    // The program runs its steps one after the other, so the announcement cannot come before the
    // second link check.
    EXPECT_GE(beats["announcements"][0].get<double>(), beats["link_checks"][1].get<double>());
    // nvr runs no wpa_cli, but it still has an entry, with an empty list.
    EXPECT_TRUE(j["beats"]["nvr"]["link_checks"].empty());
}

// A camera of stand-ins: serves its own network, advertising `level` (base64 of the beacon
// record's first byte), and joins the network `joins` if given.
std::string StandInCamera(const std::string& name, const std::string& mac, int x, const std::string& level,
                          const std::string& joins = "", const std::string& eth = "") {
    // Unlike cam in ConvergingWorld, it serves and advertises before it joins. Two such cameras
    // can therefore wait for each other's network.
    std::string program = "insmod vkt330m_wifi_usb.ko; hostapd hostapd.conf -B; iwpriv wlan0 insert_data " + level;
    // Without a network to join no wpa_supplicant is started, so the camera stays without a
    // parent.
    if (!joins.empty()) {
        program += R"(; printf 'ctrl_interface=/tmp/w\nssid=\")" + joins +
                   R"(\"\npsk=\"kitpass123\"\n' > w.conf; wpa_supplicant -i wlan0 -c w.conf -B)";
    }
    return R"({"name": ")" + name + R"(", "role": "camera", "mac": ")" + mac + R"(", "x": )" + std::to_string(x) +
           R"(, "y": 0)" + (eth.empty() ? "" : R"(, "eth": ")" + eth + R"(")") + R"(, "program": ")" + program + R"("})";
}

// The recorder of ConvergingWorld (level 1, on the cable "lan") with `cameras`.
std::string StandInKit(const std::vector<std::string>& cameras) {
    std::string world = ConvergingWorld();
    // The piece replaced is 15 characters long, and its first match is the recorder's, as cam
    // stands at x 20.
    world.replace(world.find(R"("x": 0, "y": 0,)"), 15, R"("x": 0, "y": 0, "eth": "lan",)");
    std::string list;
    for (const auto& c : cameras) list += (list.empty() ? "" : ",\n") + c;
    // Cuts everything from cam to the end, so the node array and the world have to be closed
    // again. The recorder's entry keeps its trailing comma, so the list must hold at least one
    // camera.
    world.replace(world.find(R"({"name": "cam")"), std::string::npos, list + "]}");
    return world;
}

nlohmann::json NodeOf(const nlohmann::json& record, const std::string& name) {
    for (const auto& n : record["nodes"]) {
        if (n["name"] == name) return n;
    }
    // Looking up a key in the empty object gives null, so for an unknown node a comparison with a
    // name or a bool is false and WaitFor keeps polling.
    return nlohmann::json::object();
}

TEST(Lifecycle, CamerasHoldingOnToEachOtherAreNotInTheTree) {
    REQUIRE_ROOT();
    testsupport::TempDir tmp;
    // Each camera serves its own network and joins the other's: both have a parent and a level,
    // but no path to the recorder.
    std::ofstream(tmp.Path("w.json")) << StandInKit({StandInCamera("a", "02:00:00:00:00:0a", 20, "Aw==", "IPC_00000B"),
                                                     StandInCamera("b", "02:00:00:00:00:0b", 25, "BA==", "IPC_00000A")});
    std::string out;
    int rc = RunCapture(SimBinary() + " run " + tmp.Path("w.json") + " --until-converged --stable 1 --timeout 6 --json " +
                            tmp.Path("t.json") + " 2>&1",
                        &out);
    EXPECT_EQ(rc, 1) << out;
    auto j = nlohmann::json::parse(std::ifstream(tmp.Path("t.json")));
    ASSERT_EQ(j["nodes"].size(), 3u) << out;
    EXPECT_EQ(j["nodes"][1]["parent"], "b") << out;  // the loop really formed
    EXPECT_EQ(j["nodes"][2]["parent"], "a") << out;
    EXPECT_EQ(j["nodes"][0]["rooted"], true);
    EXPECT_EQ(j["nodes"][1]["rooted"], false);
    EXPECT_EQ(j["nodes"][2]["rooted"], false);
    // Both cameras lost their video from their association to the end of the run.
    EXPECT_GT(j["nodes"][1]["rootless_s"].get<double>(), 2.0) << j.dump();
    // The total is the sum over the nodes, and the recorder adds nothing to it.
    EXPECT_NEAR(j["rootless_s"].get<double>(),
                j["nodes"][1]["rootless_s"].get<double>() + j["nodes"][2]["rootless_s"].get<double>(), 1e-6);
}

TEST(Lifecycle, AnIslandBelowALevelOneCameraWithoutCableIsNotConverged) {
    REQUIRE_ROOT();
    testsupport::TempDir tmp;
    // w says level 1 as a wired root would, but has no cable: c below it has no path to the
    // recorder, however settled the tree looks.
    std::ofstream(tmp.Path("w.json")) << StandInKit({StandInCamera("w", "02:00:00:00:00:0b", 20, "AQ=="),
                                                     StandInCamera("c", "02:00:00:00:00:0c", 25, "Ag==", "IPC_00000B")});
    std::string out;
    int rc = RunCapture(SimBinary() + " run " + tmp.Path("w.json") + " --until-converged --stable 1 --timeout 4 --json " +
                            tmp.Path("t.json") + " 2>&1",
                        &out);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("not converged after 4 s"), std::string::npos) << out;
    EXPECT_NE(out.find("c: level 2, parent w, rssi -41 dBm, rootless"), std::string::npos) << out;
    auto j = nlohmann::json::parse(std::ifstream(tmp.Path("t.json")));
    EXPECT_TRUE(j["converged_at"].is_null());
    nlohmann::json c = NodeOf(j, "c");
    EXPECT_EQ(c["parent"], "w") << out;
    EXPECT_EQ(c["level"], 2);
    EXPECT_EQ(c["rooted"], false);
    EXPECT_EQ(NodeOf(j, "w")["rooted"], false);
    EXPECT_GT(j["rootless_s"].get<double>(), 1.0);
    char summary[64];
    // Formats the recorded number as the summary does, to one decimal, so that the two can be
    // compared as text.
    std::snprintf(summary, sizeof summary, "rootless %.1f s", j["rootless_s"].get<double>());
    EXPECT_NE(out.find(summary), std::string::npos) << out;
    // The final state alone would miss a moment in which w or c was wrongly taken as rooted.
    for (const auto& change : j["changes"]) {
        if (change["node"] != "nvr") {
            EXPECT_EQ(change["rooted"], false) << change.dump();
        }
    }
}

TEST(Lifecycle, AWiredRootOnTheRecordersSegmentRootsItsTreeWhileItsCableIsIn) {
    REQUIRE_ROOT();
    SimWorld w(StandInKit({StandInCamera("w", "02:00:00:00:00:0b", 20, "AQ==", "", "lan"),
                           StandInCamera("c", "02:00:00:00:00:0c", 25, "Ag==", "IPC_00000B")}));
    ASSERT_TRUE(w.running()) << w.Output();
    // Fetches a new status on each call, so two calls may see different moments. Comparisons that
    // must agree use one saved status instead.
    auto place = [&](const std::string& node) { return NodeOf(w.Status(), node); };
    // c's entries in the change record from the `from`-th on.
    auto entriesOfC = [&](const nlohmann::json& status, size_t from) {
        std::vector<nlohmann::json> mine;
        for (const auto& change : status["changes"]) {
            if (change["node"] == "c") mine.push_back(change);
        }
        // The clamp makes a start beyond the end give an empty list, not an invalid iterator.
        return std::vector<nlohmann::json>(mine.begin() + static_cast<long>(std::min(from, mine.size())), mine.end());
    };
    ASSERT_TRUE(WaitFor([&] { return place("c")["parent"] == "w" && place("c")["rooted"] == true; }, kSettleMs));
    EXPECT_EQ(place("w")["rooted"], true);
    // Taken once c is rooted, so that later differences come from the pulled cable alone.
    const nlohmann::json before = w.Status();
    const size_t known = entriesOfC(before, 0).size();

    ASSERT_EQ(w.Command({"event", "w", "unplug-eth"}), 0);
    // There is no waiting here: the event must have taken effect when the command returns.
    EXPECT_EQ(place("w")["rooted"], false);
    nlohmann::json c = place("c");
    EXPECT_EQ(c["parent"], "w");
    EXPECT_EQ(c["rooted"], false);
    // This pause is what the recorded loss of at least 2.0 seconds is checked against.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(w.Command({"event", "w", "plug-eth"}), 0);

    const nlohmann::json status = w.Status();
    EXPECT_EQ(NodeOf(status, "c")["rooted"], true);
    // The record says when c lost and regained its path though its parent and level stayed.
    auto flips = entriesOfC(status, known);
    // Exactly two entries, one for the loss and one for the return; a repeated entry for an
    // unchanged state would fail here.
    ASSERT_EQ(flips.size(), 2u) << status["changes"].dump();
    for (const auto& flip : flips) {
        EXPECT_EQ(flip["parent"], "w");
        EXPECT_EQ(flip["level"], 2);
    }
    EXPECT_EQ(flips[0]["rooted"], false);
    EXPECT_EQ(flips[1]["rooted"], true);
    const double lost = flips[1]["t"].get<double>() - flips[0]["t"].get<double>();
    EXPECT_GE(lost, 2.0);
    // c, and only c, went without a path for that time.
    EXPECT_NEAR(status["rootless_s"].get<double>() - before["rootless_s"].get<double>(), lost, 1e-6);
    // w lost its own path too but adds nothing, having no parent: both the total and c's figure
    // grow by the same time.
    EXPECT_NEAR(NodeOf(status, "c")["rootless_s"].get<double>() - NodeOf(before, "c")["rootless_s"].get<double>(),
                lost, 1e-6);
    std::string text;
    // The cable is back and c is rooted, so the total stands still and the text shows the same
    // figure as the earlier status.
    w.Command({"status"}, &text);
    char header[64];
    std::snprintf(header, sizeof header, "rootless %.1f s", status["rootless_s"].get<double>());
    EXPECT_NE(text.find(header), std::string::npos) << text;
}

}  // namespace
