// The tree report: judgement, changes, rootless seconds, convergence and what it prints, fed
// with node states as the air feeds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TreeReport.h"

namespace {

using namespace airsim;

// The parent is given as its index in the vector the node will stand in, not as a name, so the
// order of the states in a test matters. The node starts powered; a test that wants it off clears
// that afterwards.
NodeState State(const std::string& name, Role role, std::optional<size_t> parent, std::optional<int> level,
                std::optional<int> rssi = {}, const std::string& cable = "") {
    NodeState s;
    s.name = name;
    s.place = {role, true, parent, level, cable};
    s.rssi = rssi;
    return s;
}

// nvr; cam1 below it; cam2 below cam3, a level-1 camera without cable (an island); cam4 off.
std::vector<NodeState> Kit() {
    std::vector<NodeState> s = {State("nvr", Role::Recorder, {}, 1), State("cam1", Role::Camera, 0, 2, -60),
                                State("cam2", Role::Camera, 3, 127, -70), State("cam3", Role::Camera, {}, 1),
                                State("cam4", Role::Camera, {}, {})};
    // The printed table, JSON and drawing expected below repeat these values: index 2 gets the MAC
    // ending in 03, pid 102 and x 20. The MAC pattern has one digit for the node, so it holds for
    // nine nodes at most.
    for (size_t i = 0; i < s.size(); ++i) {
        s[i].mac = "02:AB:00:00:00:0" + std::to_string(i + 1);
        s[i].pid = 100 + static_cast<int>(i);
        s[i].x = 10.0 * static_cast<double>(i);
    }
    s[4].place.powered = false;
    s[4].pid = -1;
    return s;
}

// Unrooted and rootless are not the same. cam3 has no path to the recorder but no parent either,
// and cam4 is off, so both are unrooted without being rootless; cam2, whose parent is cam3, is
// unrooted and rootless.
TEST(TreeReport, OnlyACameraWithAParentButNoPathToTheRecorderIsRootless) {
    std::vector<NodeState> s = Kit();
    s.push_back(State("pc", Role::Host, 3, {}));  // a host on the island is no camera
    std::vector<NodeView> v = Judge(s);
    const std::vector<bool> rooted = {true, true, false, false, false, false};
    const std::vector<bool> rootless = {false, false, true, false, false, false};
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].rooted, rooted[i]) << v[i].name;
        EXPECT_EQ(v[i].Rootless(), rootless[i]) << v[i].name;
        EXPECT_EQ(v[i].name, s[i].name);
    }
}

// Record compares the views with those of the call before and notes the time given for each node
// that differs. The calls at 3 and 5 therefore leave no entry, while the call at 1 enters both
// nodes because nothing was recorded earlier.
TEST(TreeReport, RecordsAChangeOnlyWhenAParentLevelOrRootednessChanges) {
    TreeReport report(2);
    std::vector<NodeState> s = {State("nvr", Role::Recorder, {}, 1), State("cam", Role::Camera, {}, {})};
    report.Record(1, Judge(s));
    // The parent arrives before the level: a camera counts as rooted by its path of parents alone,
    // so rooted turns true at 2 with the level still null.
    s[1].place.parent = 0;
    s[1].rssi = -60;
    report.Record(2, Judge(s));
    s[1].rssi = -61;  // the signal alone is no change
    report.Record(3, Judge(s));
    s[1].place.level = 2;
    report.Record(4, Judge(s));
    report.Record(5, Judge(s));
    s[0].place.powered = false;  // the recorder goes: cam is no longer rooted, its place unchanged
    report.Record(6, Judge(s));
    nlohmann::json changes = report.RecordJson(7, Judge(s))["changes"];
    EXPECT_EQ(changes, nlohmann::json::parse(R"([
        {"t": 1, "node": "nvr", "parent": null, "level": 1, "rooted": true},
        {"t": 1, "node": "cam", "parent": null, "level": null, "rooted": false},
        {"t": 2, "node": "cam", "parent": "nvr", "level": null, "rooted": true},
        {"t": 4, "node": "cam", "parent": "nvr", "level": 2, "rooted": true},
        {"t": 6, "node": "nvr", "parent": null, "level": 1, "rooted": false},
        {"t": 6, "node": "cam", "parent": "nvr", "level": 2, "rooted": false}])"));
}

TEST(TreeReport, RootlessSecondsSumEachCamerasSpellsTheOpenOneUpToNow) {
    TreeReport report(3);
    std::vector<NodeState> s = {State("nvr", Role::Recorder, {}, 1), State("cam1", Role::Camera, 2, 2),
                                State("cam2", Role::Camera, {}, 1)};  // cam1 below an island
    report.Record(10, Judge(s));
    s[1].place.parent = 0;  // rooted from 15
    report.Record(15, Judge(s));
    s[1].place.parent = 2;  // rootless again from 20
    report.Record(20, Judge(s));
    s[1].place.parent.reset();  // outside the tree from 22: no longer counts
    report.Record(22, Judge(s));
    // Two closed spells, 10 to 15 and 20 to 22, give 5 + 2 = 7. The time asked for, 30, adds
    // nothing because no spell is open.
    EXPECT_DOUBLE_EQ(report.RootlessSeconds(1, 30), 7);
    s[1].place.parent = 2;
    report.Record(40, Judge(s));
    // The spell opened at 40 counts up to the time asked for: 7 + 3.5 = 10.5.
    EXPECT_DOUBLE_EQ(report.RootlessSeconds(1, 43.5), 10.5);
    EXPECT_DOUBLE_EQ(report.RootlessSeconds(0, 43.5), 0);
    EXPECT_DOUBLE_EQ(report.RootlessTotal(43.5), 10.5);
    EXPECT_EQ(report.Summary(43.5),
              "rootless 10.5 s (summed over cameras associated without a path to the recorder)\n");
}

// Settle takes the time, the views, the seconds the tree must hold still and who hears whom. It
// returns true in the one call that finds the tree converged. A powered camera that is not rooted
// blocks this only if it could reach the tree by radio or cable.
TEST(TreeReport, ConvergesOnceTheTreeHeldStillWithEveryCameraThatCanReachItRooted) {
    const auto radioAll = [](size_t, size_t) { return true; };
    const auto radioNone = [](size_t, size_t) { return false; };
    const std::vector<NodeState> settled = {State("nvr", Role::Recorder, {}, 1, {}, "lan"),
                                            State("cam1", Role::Camera, 0, 2), State("cam2", Role::Camera, 1, 3)};
    struct Case {
        const char* what;
        std::vector<NodeState> states;
        RadioReach reach;
        bool converges;
    };
    std::vector<Case> cases = {
        {"every camera rooted at a level", settled, radioAll, true},
        {"the recorder does not advertise level 1 yet", settled, radioAll, false},
        {"a camera in reach outside the tree", settled, radioAll, false},
        {"a camera out of reach of everyone does not hold it up", settled, radioNone, true},
        {"a camera out of radio reach but on the recorder's cable does", settled, radioNone, false},
        {"a camera at a level beyond the deepest", settled, radioAll, false},
        {"a powered-off camera does not hold it up", settled, radioAll, true},
        {"no recorder powered", settled, radioAll, false},
    };
    // These edits go by position in cases, so a case inserted or moved above needs its index
    // changed here too.
    cases[1].states[0].place.level = 127;
    cases[2].states[2].place.parent.reset();
    cases[3].states[2].place.parent.reset();
    cases[3].states[1].place.parent.reset();
    cases[4].states[2].place.parent.reset();
    cases[4].states[2].place.cable = "lan";
    cases[5].states[2].place.level = 127;
    cases[6].states[2].place.parent.reset();
    cases[6].states[2].place.powered = false;
    cases[7].states[0].place.powered = false;
    for (const auto& c : cases) {
        TreeReport report(c.states.size());
        const std::vector<NodeView> views = Judge(c.states);
        // The first call only starts the clock at 3, so 22.5 is 19.5 s of stillness and 23 is
        // exactly the 20 asked for, which is enough.
        EXPECT_FALSE(report.Settle(3, views, 20, c.reach)) << c.what;
        EXPECT_FALSE(report.Settle(22.5, views, 20, c.reach)) << c.what << ": not yet still for 20 s";
        EXPECT_EQ(report.Settle(23, views, 20, c.reach), c.converges) << c.what;
        EXPECT_FALSE(report.Settle(24, views, 20, c.reach)) << c.what << ": converges once";
        // The time reported is the start of the stillness, 3, not the call at 23 that established
        // it.
        EXPECT_EQ(report.ConvergedAt(), c.converges ? std::optional<double>(3) : std::nullopt) << c.what;
    }
}

TEST(TreeReport, AChangeOfParentLevelOrPowerRestartsTheStillnessButASignalDoesNot) {
    const auto radio = [](size_t, size_t) { return true; };
    std::vector<NodeState> s = {State("nvr", Role::Recorder, {}, 1), State("cam1", Role::Camera, 0, 2, -60)};
    TreeReport report(2);
    report.Settle(0, Judge(s), 20, radio);
    s[1].rssi = -65;
    EXPECT_FALSE(report.Settle(10, Judge(s), 20, radio));
    s[1].place.level = 3;
    EXPECT_FALSE(report.Settle(15, Judge(s), 20, radio));
    // The new level at 15 starts the count afresh: 34 is 19 s later, one short, and 35 completes
    // the 20.
    EXPECT_FALSE(report.Settle(34, Judge(s), 20, radio));
    EXPECT_TRUE(report.Settle(35, Judge(s), 20, radio));
    EXPECT_EQ(report.ConvergedAt(), 15);
}

TEST(TreeReport, StatusTableAndChangeLinesAsPrinted) {
    TreeReport report(5);
    std::vector<NodeView> views = Judge(Kit());
    report.Record(2, views);
    // The time is shown in whole seconds, while the rootless sum keeps a decimal: cam2 has been
    // rootless since the Record at 2, so 12.4 - 2 = 10.4.
    EXPECT_EQ(report.StatusText("kit-42", 12.4, views),
              "world kit-42  t=12 s  not converged  rootless 10.4 s\n"
              "NODE         ROLE      MAC                POWER LEVEL PARENT       ROOTED RSSI\n"
              "nvr          recorder  02:AB:00:00:00:01  on    1     -            yes    -\n"
              "cam1         camera    02:AB:00:00:00:02  on    2     nvr          yes    -60\n"
              "cam2         camera    02:AB:00:00:00:03  on    127   cam3         no     -70\n"
              "cam3         camera    02:AB:00:00:00:04  on    1     -            no     -\n"
              "cam4         camera    02:AB:00:00:00:05  off   -     -            no     -\n");
    // ChangeLines remembers what it last printed, apart from what Record has stored: the first
    // call prints a line for each node even though Record has already seen these views, and the
    // next, with the same views, prints nothing.
    EXPECT_EQ(report.ChangeLines(2, views),
              "[    2.0] nvr: level 1, parent -\n"
              "[    2.0] cam1: level 2, parent nvr, rssi -60 dBm\n"
              "[    2.0] cam2: level 127, parent cam3, rssi -70 dBm, rootless\n"
              "[    2.0] cam3: level 1, parent -\n"
              "[    2.0] cam4: off\n");
    EXPECT_EQ(report.ChangeLines(3, views), "");
    std::vector<NodeState> s = Kit();
    s[2].rssi = -71;
    s[4].place.powered = true;
    // Unlike Record, these lines treat a new signal value as a change. 12.25 prints as 12.2: the
    // value is an exact tie in binary and formatting rounds it to the even digit.
    EXPECT_EQ(report.ChangeLines(12.25, Judge(s)),
              "[   12.2] cam2: level 127, parent cam3, rssi -71 dBm, rootless\n"
              "[   12.2] cam4: level -, parent -\n");
    // With 0 seconds of stillness required, the first call can converge. The reach must deny every
    // pair, since cam2 and cam3 are powered but unrooted and would otherwise hold it up.
    report.Settle(2, views, 0, [](size_t, size_t) { return false; });  // cam2's island is out of reach
    std::string status = report.StatusText("kit-42", 30, views);
    EXPECT_EQ(status.substr(0, status.find('\n')), "world kit-42  t=30 s  converged at 2 s  rootless 28.0 s");
}

TEST(TreeReport, StatusJsonAndRunRecordCarryEachNodesPlaceAndRootlessSeconds) {
    TreeReport report(5);
    std::vector<NodeView> views = Judge(Kit());
    report.Record(2, views);
    nlohmann::json status = nlohmann::json::parse(report.StatusJson("kit-42", 12, views));
    EXPECT_EQ(status["world"], "kit-42");
    EXPECT_EQ(status["t"], 12);
    EXPECT_EQ(status["converged_at"], nullptr);
    EXPECT_EQ(status["rootless_s"], 10);
    EXPECT_EQ(status["changes"].size(), 5u);
    EXPECT_EQ(status["nodes"][2], nlohmann::json::parse(R"({"name": "cam2", "role": "camera",
        "mac": "02:AB:00:00:00:03", "level": 127, "parent": "cam3", "rssi": -70, "rooted": false, "rootless_s": 10,
        "powered": true, "pid": 102})"));
    EXPECT_EQ(status["nodes"][4], nlohmann::json::parse(R"({"name": "cam4", "role": "camera",
        "mac": "02:AB:00:00:00:05", "level": null, "parent": null, "rssi": null, "rooted": false, "rootless_s": 0,
        "powered": false, "pid": -1})"));
    nlohmann::json record = report.RecordJson(12, views);
    // The run record has the same node entries less the live details, power and pid, so these are
    // removed before comparing.
    for (auto& node : status["nodes"]) {
        node.erase("powered");
        node.erase("pid");
    }
    EXPECT_EQ(record["nodes"], status["nodes"]);
    EXPECT_EQ(record["changes"], status["changes"]);
    EXPECT_EQ(record["rootless_s"], 10);
    EXPECT_EQ(record["converged_at"], nullptr);
    EXPECT_FALSE(record.contains("world"));
}

TEST(TreeReport, DrawingShowsEachLinkWithItsSignalAndEachNodeWithItsLevelAndPlace) {
    TreeReport report(5);
    std::vector<NodeView> views = Judge(Kit());  // on a line from x 0 to 40
    // Answers yes only with the lower index first, and also for cam3 and cam4: the missing line to
    // cam4 asserted below is thus due to its being off, not to the reach.
    auto neighbours = [](size_t a, size_t b) { return a + 1 == b; };
    std::string svg = report.Svg("kit-42", views, neighbours);
    const auto npos = std::string::npos;
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800.0\" height=\"600.0\"", 0), 0u);
    EXPECT_NE(svg.find(">kit-42</text>"), npos);
    // cam1 (x 10) to nvr (x 0): 680 px over 40 m.
    EXPECT_NE(svg.find("<line x1=\"230.0\" y1=\"60.0\" x2=\"60.0\" y2=\"60.0\" stroke=\"#555\" stroke-width=\"2\"/>\n"
                       "<text x=\"149.0\" y=\"56.0\" fill=\"#555\">-60 dBm</text>"),
              npos)
        << svg;
    // cam2 to cam3, an island: marked.
    EXPECT_NE(svg.find("<line x1=\"400.0\" y1=\"60.0\" x2=\"570.0\" y2=\"60.0\" stroke=\"#e91e63\""), npos);
    // cam1 and cam2 hear each other without a link between them: faint. cam4 is off: no line at all.
    EXPECT_NE(svg.find("<line x1=\"230.0\" y1=\"60.0\" x2=\"400.0\" y2=\"60.0\" stroke=\"#d5d8dc\""), npos);
    // cam4 stands at x 40, so at 60 + 40 * 17 = 740 px; a line could begin or end there, hence
    // both checks.
    EXPECT_EQ(svg.find("x2=\"740.0\""), npos);
    EXPECT_EQ(svg.find("<line x1=\"740.0\""), npos);
    EXPECT_NE(svg.find("data-node=\"nvr\" data-role=\"recorder\" data-state=\"root\" data-level=\"1\">\n"
                       "<circle cx=\"60.0\" cy=\"60.0\" r=\"16.0\" fill=\"#c0392b\""),
              npos);
    EXPECT_NE(svg.find(">1</text>\n<text x=\"60.0\" y=\"92.0\" text-anchor=\"middle\">nvr</text>"), npos);
    EXPECT_NE(svg.find("data-node=\"cam1\" data-role=\"camera\" data-state=\"attached\" data-level=\"2\""), npos);
    EXPECT_NE(svg.find("data-node=\"cam2\" data-role=\"camera\" data-state=\"no recorder\" data-level=\"127\""), npos);
    EXPECT_NE(svg.find("data-node=\"cam3\" data-role=\"camera\" data-state=\"no recorder\" data-level=\"1\""), npos);
    EXPECT_NE(svg.find("data-node=\"cam4\" data-role=\"camera\" data-state=\"off\" data-level=\"\">\n"
                       "<circle cx=\"740.0\" cy=\"60.0\" r=\"16.0\" fill=\"white\""),
              npos);
    // The string in svg was drawn before this and keeps the plain title; a new drawing picks up
    // the convergence.
    report.Settle(0, views, 0, [](size_t, size_t) { return false; });
    EXPECT_NE(report.Svg("kit-42", views, neighbours).find(">kit-42 (converged)</text>"), npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// wired and cam3 are both level 1 cameras without a parent; sharing the recorder's cable makes the
// one a wired root, and having no cable leaves the other broken. A camera without parent or level
// is searching when station is set, and pc, a host with neither, lies outside.
TEST(TreeReport, APlaceInTheTreeForEachNode) {
    std::vector<NodeState> s = Kit();
    s.push_back(State("wired", Role::Camera, {}, 1));
    s.back().place.cable = "lan";
    s[0].place.cable = "lan";
    s.push_back(State("seeker", Role::Camera, {}, {}));
    s.back().station = true;
    s.push_back(State("pc", Role::Host, {}, {}));
    const std::vector<NodeView> v = Judge(s);
    const std::vector<TreeState> want = {TreeState::Root,   TreeState::Attached,  TreeState::Broken,
                                         TreeState::Broken, TreeState::Off,       TreeState::WiredRoot,
                                         TreeState::Searching, TreeState::Outside};
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(PictureState(v[i]), want[i]) << v[i].name;
}

TEST(TreeReport, BeaconLevelIsTheFirstByteUnderTheTextEncoding) {
    // base64 of the bytes {2, 80, ...} and {127, 0, ...} and {1, 100, ...}
    EXPECT_EQ(BeaconLevel("AlA="), 2);
    EXPECT_EQ(BeaconLevel("fwA="), 127);
    EXPECT_EQ(BeaconLevel("AWQ="), 1);
    EXPECT_FALSE(BeaconLevel(""));
    // Text that is not valid base64 gives no level at all, which a caller can tell from any
    // number.
    EXPECT_FALSE(BeaconLevel("!!"));
}

}  // namespace
