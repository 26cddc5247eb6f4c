// The kit benchmarks' reading of the simulator's tree record, and their schedule floor.
#include <gtest/gtest.h>

#include "Floor.h"
#include "KitWorld.h"

namespace {

using kitbench::Change;

std::vector<Change> Record() {
    return {
        {1.0, "a", std::nullopt, 127},  // boots outside the tree
        {5.0, "a", "nvr", 127},         // associates
        {9.0, "a", "nvr", 2},           // advertises its level: no new entry
        {20.0, "a", std::nullopt, 2},   // loses its parent
        {22.0, "a", "b", 2},            // joins another
        {30.0, "a", "c", 3},            // roams to a third without a gap
        {2.0, "b", std::nullopt, 1},    // a root camera: in the tree without a parent
        {25.0, "b", std::nullopt, std::nullopt},
    };
}

TEST(KitBench, LastEntryIsTheLastJoinOrParentChangeInTheWindow) {
    const auto changes = Record();
    struct Case {
        const char* node;
        double from, to;
        std::optional<double> entry;
    } cases[] = {
        {"a", 0, 100, 30.0}, {"a", 0, 25, 22.0}, {"a", 0, 19, 5.0},        {"a", 6, 19, std::nullopt},
        {"b", 0, 100, 2.0},  {"b", 3, 100, std::nullopt}, {"zz", 0, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kitbench::LastEntry(changes, c.node, c.from, c.to), c.entry) << c.node << " " << c.from << ".." << c.to;
    }
}

TEST(KitBench, SettleSecondsCountsFromTheEventToTheLastEntry) {
    const auto changes = Record();
    EXPECT_DOUBLE_EQ(kitbench::SettleSeconds(changes, {"a", "b"}, 0, 100), 30.0);
    EXPECT_DOUBLE_EQ(kitbench::SettleSeconds(changes, {"a", "b"}, 18, 100), 12.0);
    EXPECT_DOUBLE_EQ(kitbench::SettleSeconds(changes, {"b"}, 18, 100), 0.0);  // never left after 18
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
