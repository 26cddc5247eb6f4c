// The kit benchmarks' reading of the simulator's tree record, their radio setting, and their
// schedule floor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "FileText.h"
#include "Floor.h"
#include "KitBench.h"
#include "KitWorld.h"
#include "TempDir.h"

namespace {

using kitbench::Change;

// A record as the simulator writes it: "changes" entries with its judgement of who is rooted.
std::vector<Change> Record() {
    return kitbench::ParseChanges(nlohmann::json::parse(R"([
        {"t": 1.0,  "node": "a", "parent": null,  "level": 127, "rooted": false},
        {"t": 5.0,  "node": "a", "parent": "nvr", "level": 127, "rooted": true},
        {"t": 9.0,  "node": "a", "parent": "nvr", "level": 2,   "rooted": true},
        {"t": 20.0, "node": "a", "parent": null,  "level": 2,   "rooted": false},
        {"t": 22.0, "node": "a", "parent": "b",   "level": 2,   "rooted": true},
        {"t": 30.0, "node": "a", "parent": "c",   "level": 3,   "rooted": true},
        {"t": 2.0,  "node": "b", "parent": null,  "level": 1,   "rooted": true},
        {"t": 25.0, "node": "b", "parent": null,  "level": null, "rooted": false},
        {"t": 3.0,  "node": "i", "parent": "w",   "level": 2,   "rooted": false},
        {"t": 40.0, "node": "i", "parent": "w",   "level": 2,   "rooted": true},
        {"t": 50.0, "node": "i", "parent": "w",   "level": 2,   "rooted": false},
        {"t": 4.0,  "node": "x", "parent": "y",   "level": 3,   "rooted": false},
        {"t": 4.0,  "node": "y", "parent": "x",   "level": 4,   "rooted": false}
    ])"));
}

TEST(KitBench, LastEntryIsTheLastTimeTheNodeBecameRootedOrChangedParentInTheWindow) {
    const auto changes = Record();
    struct Case {
        const char* node;
        double from, to;
        std::optional<double> entry;
    } cases[] = {
        {"a", 0, 100, 30.0},          // roamed to c without a gap
        {"a", 0, 25, 22.0},           // joined b after losing nvr
        {"a", 0, 19, 5.0},            // the level in the beacon is no new entry
        {"a", 6, 19, std::nullopt},
        {"b", 0, 100, 2.0},           // a wired root: rooted without a parent
        {"b", 3, 100, std::nullopt},
        {"i", 0, 39, std::nullopt},   // associated below an island: not in the tree
        {"i", 0, 45, 40.0},           // the island's root got its cable back: same parent, now rooted
        {"x", 0, 100, std::nullopt},  // two cameras holding on to each other
        {"zz", 0, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kitbench::LastEntry(changes, c.node, c.from, c.to), c.entry) << c.node << " " << c.from << ".." << c.to;
    }
}

TEST(KitBench, SettleSecondsCountsFromTheEventToTheLastEntry) {
    const auto changes = Record();
    EXPECT_EQ(kitbench::SettleSeconds(changes, {"a", "b"}, 0, 24), 22.0);
    EXPECT_EQ(kitbench::SettleSeconds(changes, {"a"}, 18, 100), 12.0);
    EXPECT_EQ(kitbench::SettleSeconds(changes, {"a", "i"}, 18, 45), 22.0);  // i rooted at 40
    EXPECT_EQ(kitbench::SettleSeconds(changes, {"a"}, 31, 100), 0.0);       // never left after 31
}

TEST(KitBench, SettleSecondsIsNothingWhileACameraIsStillOutOfTheTree) {
    const auto changes = Record();
    EXPECT_FALSE(kitbench::SettleSeconds(changes, {"a", "b"}, 18, 100));  // b lost its level at 25
    EXPECT_FALSE(kitbench::SettleSeconds(changes, {"i"}, 0, 30));         // associated, still an island
    EXPECT_FALSE(kitbench::SettleSeconds(changes, {"i"}, 0, 60));         // rooted at 40, an island again at 50
    EXPECT_FALSE(kitbench::SettleSeconds(changes, {"x", "y"}, 0, 100));   // a circle
    EXPECT_FALSE(kitbench::SettleSeconds(changes, {"zz"}, 0, 100));       // never seen at all
}

// A wired root whose cable was pulled never searches, so the healing waits for every other camera.
TEST(KitBench, PoweredCamerasLeavesOutThoseThatMayStayOut) {
    const auto status = nlohmann::json::parse(R"({"nodes": [
        {"name": "nvr", "role": "recorder", "powered": true},
        {"name": "cam1", "role": "camera", "powered": true},
        {"name": "cam9", "role": "camera", "powered": true},
        {"name": "cam5", "role": "camera", "powered": false}]})");
    EXPECT_EQ(kitbench::PoweredCameras(status), (std::vector<std::string>{"cam1", "cam9"}));
    EXPECT_EQ(kitbench::PoweredCameras(status, {"cam9"}), std::vector<std::string>{"cam1"});
}

TEST(KitBench, RootlessSecondsAreTheSimulatorsFigure) {
    EXPECT_EQ(kitbench::RootlessSeconds(nlohmann::json::parse(R"({"rootless_s": 12.5, "nodes": []})")), 12.5);
}

TEST(KitBench, SummaryCountsRunsThatNeverHealedWithoutAveragingThemIn) {
    std::map<std::string, std::vector<kitbench::Sample>> samples;
    samples["healing/island"] = {{std::nullopt, 7.65, 2300, 1}, {10.0, 7.65, 4, 2}, {20.0, 7.65, 8, 3}};
    samples["healing/never"] = {{std::nullopt, 2.65, 50, 1}};
    const std::string text = kitbench::SummaryText(samples);
    auto line = [&](const std::string& name) {
        const size_t at = text.find(name);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    // 2 of 3 healed; median, min and max of 10 and 20 only; the never-healed run's 2300 rootless
    // seconds are not a healed run's figure.
    EXPECT_EQ(line("healing/island"),
              "healing/island                  3    2/3     20.0     10.0     20.0      7.7     2.61  8.0 8.0                  2.0 1.0 3.0");
    EXPECT_EQ(line("healing/never"),
              "healing/never                   1    0/1     none        -        -      2.6        -  - -                      1.0 1.0 1.0");
}

// AIRBOND_BENCH_CAMERA_SETTINGS goes into every camera of a copy of the world.
class CameraSettingsOverride : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("AIRBOND_BENCH_CAMERA_SETTINGS"); }
};

TEST_F(CameraSettingsOverride, EveryCameraOfACopyGetsThem) {
    setenv("AIRBOND_BENCH_CAMERA_SETTINGS", "search_period=1 switch_times=6", 1);
    testsupport::TempDir tmp;
    const std::string shipped = kitbench::WorldPath("small-kit");
    const std::string copy = kitbench::WorldForRun(shipped, tmp.path());
    ASSERT_NE(copy, shipped);
    const auto world = nlohmann::json::parse(testsupport::ReadFile(copy));
    int cameras = 0;
    for (const auto& node : world["nodes"]) {
        if (node["role"] != "camera") {
            EXPECT_FALSE(node.contains("settings") && node["settings"].contains("search_period")) << node["name"];
            continue;
        }
        ++cameras;
        EXPECT_EQ(node["settings"]["search_period"], "1") << node["name"];
        EXPECT_EQ(node["settings"]["switch_times"], "6") << node["name"];
    }
    EXPECT_EQ(cameras, 4);
}

TEST_F(CameraSettingsOverride, RefusesWhatIsNoKeyValuePair) {
    for (const char* text : {"search_period", "=1", "search_period=", "Key=1", "a;b=1"}) {
        setenv("AIRBOND_BENCH_CAMERA_SETTINGS", text, 1);
        EXPECT_THROW(kitbench::CameraSettingsOverride(), std::invalid_argument) << text;
    }
}

// AIRBOND_BENCH_SCAN_MISS goes into a copy of the world; the shipped file stays as it is.
class ScanMissSetting : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("AIRBOND_BENCH_SCAN_MISS"); }
};

TEST_F(ScanMissSetting, UnsetLeavesTheWorldAlone) {
    unsetenv("AIRBOND_BENCH_SCAN_MISS");
    EXPECT_FALSE(kitbench::ScanMissSetting());
    testsupport::TempDir tmp;
    EXPECT_EQ(kitbench::WorldForRun(kitbench::WorldPath("small-kit"), tmp.path()), kitbench::WorldPath("small-kit"));
}

TEST_F(ScanMissSetting, AProbabilityGoesIntoACopyOfTheWorld) {
    setenv("AIRBOND_BENCH_SCAN_MISS", "0.05", 1);
    EXPECT_EQ(kitbench::ScanMissSetting(), 0.05);
    testsupport::TempDir tmp;
    const std::string shipped = kitbench::WorldPath("small-kit");
    const std::string copy = kitbench::WorldForRun(shipped, tmp.path());
    ASSERT_NE(copy, shipped);
    auto original = nlohmann::json::parse(testsupport::ReadFile(shipped));
    auto changed = nlohmann::json::parse(testsupport::ReadFile(copy));
    EXPECT_EQ(changed["radio"]["scan_miss"], 0.05);
    changed["radio"].erase("scan_miss");
    if (changed["radio"].empty() && !original.contains("radio")) changed.erase("radio");
    EXPECT_EQ(changed, original);
    EXPECT_FALSE(original.contains("radio") && original["radio"].contains("scan_miss"));
}

TEST_F(ScanMissSetting, RefusesWhatIsNoProbabilityBelowOne) {
    for (const char* text : {"1", "1.5", "-0.1", "abc", "0.05x", "nan"}) {
        setenv("AIRBOND_BENCH_SCAN_MISS", text, 1);
        EXPECT_THROW(kitbench::ScanMissSetting(), std::invalid_argument) << text;
    }
}

TEST(KitBench, ScheduleFloorMatchesTheDerivation) {
    namespace fl = kitbench::floor;
    EXPECT_NEAR(fl::RecorderAdvertises(), 7.1, 1e-9);
    EXPECT_NEAR(fl::CameraPassStart(1), 1.1, 1e-9);
    EXPECT_NEAR(fl::CameraPassStart(15), 15.1, 1e-9);
    EXPECT_NEAR(fl::CameraPassStart(16), 16.2, 1e-9);  // pass 15 rewrote the beacon
    // Pass 5 comes before the recorder advertises; the counted association follows the station
    // start and the access point restart, except at the deepest level, which restarts nothing.
    EXPECT_NEAR(fl::Building(2), 12.35, 1e-9);
    EXPECT_NEAR(fl::Building(3), 17.35, 1e-9);
    EXPECT_NEAR(fl::Building(4), 22.45, 1e-9);
    EXPECT_NEAR(fl::Building(8), 40.5, 1e-9);
    EXPECT_NEAR(fl::RecorderRestart(4), 18.15, 1e-9);
    EXPECT_NEAR(fl::CameraLoss(2), 2.65, 1e-9);
    EXPECT_NEAR(fl::WiredPull(1), 7.45, 1e-9);
    EXPECT_NEAR(fl::WiredReplug(1), 2.55, 1e-9);
}

}  // namespace
