// The radio model: signal between positions and fixed links, who is in reach, what a scan
// reports and which beacons it misses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RadioModel.h"

namespace {

using namespace airsim;

TEST(RadioModel, LogDistanceModelWithFloorAndOverrides) {
    WorldConfig w = ParseWorld(R"({"radio": {"tx_power_dbm": 20, "ref_loss_db": 40, "exponent": 3, "floor_dbm": -75,
        "links": [{"a": "a", "b": "c", "rssi": -50}]},
      "nodes": [{"name": "a", "role": "recorder", "x": 0, "y": 0},
                {"name": "b", "role": "camera", "x": 10, "y": 0},
                {"name": "c", "role": "camera", "x": 1000, "y": 0},
                {"name": "d", "role": "camera", "x": 0.5, "y": 0}]})");
    RadioModel radio(w, 0);
    EXPECT_EQ(radio.Rssi(0, 1), -50);   // 20 - 40 - 30 log10(10)
    EXPECT_EQ(radio.Rssi(1, 0), -50);
    EXPECT_EQ(radio.Rssi(1, 2), -110);  // 20 - 40 - 30 log10(990), rounded
    EXPECT_FALSE(radio.InReach(1, 2));
    EXPECT_EQ(radio.Rssi(2, 0), -50);   // the override wins over distance
    EXPECT_TRUE(radio.InReach(2, 0));
    EXPECT_EQ(radio.Rssi(0, 3), -20);   // closer than a metre counts as one
    EXPECT_TRUE(radio.Receives(-75));
    EXPECT_FALSE(radio.Receives(-76));
}

WorldConfig Line() {
    // Default model: 10 m -50 dBm, 40 m -68, 70 m -75 (the floor), 80 m -77.
    return ParseWorld(R"({"nodes": [{"name": "a", "role": "recorder", "x": 0, "y": 0},
        {"name": "b", "role": "camera", "x": 10, "y": 0}, {"name": "c", "role": "camera", "x": 40, "y": 0},
        {"name": "d", "role": "camera", "x": 70, "y": 0}, {"name": "e", "role": "camera", "x": 80, "y": 0}]})");
}

TEST(RadioModel, MovesAndLinksChangeTheSignalUntilReturnedToTheModel) {
    WorldConfig w = Line();
    w.radio.links.push_back({"a", "c", -55});
    RadioModel radio(w, 0);
    EXPECT_EQ(radio.Rssi(0, 2), -55);
    radio.SetLink("c", "a", std::nullopt);  // either order names the pair
    EXPECT_EQ(radio.Rssi(0, 2), -68);
    radio.SetLink("a", "e", -60);
    radio.SetLink("e", "a", -70);  // the latest value holds, not the first
    EXPECT_EQ(radio.Rssi(4, 0), -70);
    EXPECT_TRUE(radio.InReach(0, 4));
    radio.SetLink("a", "e", std::nullopt);
    EXPECT_FALSE(radio.InReach(0, 4));
    radio.Move(4, {0, 10});
    EXPECT_EQ(radio.Rssi(0, 4), -50);
    EXPECT_EQ(radio.Where(4).x, 0);
    EXPECT_EQ(radio.Where(4).y, 10);
    EXPECT_EQ(w.nodes[4].x, 80);  // the world as configured stays as it was
}

TEST(RadioModel, CandidatesAreTheServingCellsInReachOnTheChannelStrongestFirstOrInTheOrderAsked) {
    const WorldConfig w = Line();
    const Mac a = w.nodes[0].mac, b = w.nodes[1].mac, c = w.nodes[2].mac, d = w.nodes[3].mac, e = w.nodes[4].mac;
    const Cells all = {38, 38, 38, 38, 38};
    struct Case {
        const char* what;
        int listener;
        int channel;
        std::vector<Mac> macs;
        Cells cells;
        std::vector<int> heard;
    };
    const Case cases[] = {
        {"every channel, strongest first, not itself, not below the floor", 0, 0, {}, all, {1, 2, 3}},
        {"from the middle: equal signals in node order", 2, 0, {}, all, {1, 3, 0, 4}},
        {"a node that serves no cell is not heard", 0, 0, {}, {38, std::nullopt, 38, std::nullopt, 38}, {2}},
        {"only the channel asked for", 0, 6, {}, {38, 6, 38, 6, 6}, {1, 3}},
        {"only the MACs asked for, in their order", 0, 0, {d, e, b}, all, {3, 1}},
        {"a MAC list that names only itself", 0, 0, {a}, all, {}},
        {"MACs and channel together", 0, 38, {c, b}, {38, 6, 38, 38, 38}, {2}},
        {"nobody serves", 0, 0, {}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}},
    };
    RadioModel radio(w, 0);
    for (const auto& t : cases) EXPECT_EQ(radio.Candidates(t.listener, t.channel, t.macs, t.cells), t.heard) << t.what;
}

TEST(RadioModel, AScanIsTheCandidatesLessWhatItMissesRepeatablePerSeed) {
    WorldConfig w = Line();
    const Cells all = {38, 38, 38, 38, 38};
    RadioModel sure(w, 1);
    for (int s = 0; s < 200; ++s) ASSERT_EQ(sure.Scan(2, 0, {}, all), (std::vector<int>{1, 3, 0, 4}));
    w.radio.scanMiss = 0.5;
    RadioModel one(w, 9), two(w, 9);
    const std::vector<int> candidates = one.Candidates(2, 0, {}, all);
    int shorter = 0;
    for (int s = 0; s < 200; ++s) {
        std::vector<int> heard = one.Scan(2, 0, {}, all);
        EXPECT_EQ(two.Scan(2, 0, {}, all), heard);
        // What is left keeps the candidates' order.
        EXPECT_TRUE(std::includes(candidates.begin(), candidates.end(), heard.begin(), heard.end(),
                                  [&](int x, int y) {
                                      return std::find(candidates.begin(), candidates.end(), x) <
                                             std::find(candidates.begin(), candidates.end(), y);
                                  }));
        shorter += heard.size() < candidates.size();
    }
    EXPECT_GT(shorter, 100);  // 15 of 16 scans miss something at one half
}

// Which access points of {0..5} each of `scans` scans by `scanner` keeps.
std::vector<std::vector<int>> Scans(BeaconMisses& misses, size_t scanner, int scans) {
    std::vector<std::vector<int>> kept;
    for (int s = 0; s < scans; ++s) {
        std::vector<int> heard = {0, 1, 2, 3, 4, 5};
        misses.Drop(scanner, heard);
        kept.push_back(heard);
    }
    return kept;
}

TEST(BeaconMisses, WithoutAChanceNothingIsEverMissed) {
    BeaconMisses misses(0.0, 1, 3);
    for (const auto& heard : Scans(misses, 1, 2000)) ASSERT_EQ(heard, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(BeaconMisses, EachBeaconIsMissedOnItsOwnAtAboutTheChance) {
    BeaconMisses misses(0.3, 42, 2);
    const int scans = 2000;
    int missed = 0, complete = 0, partial = 0;
    std::vector<int> missedPerAp(6, 0);
    for (const auto& heard : Scans(misses, 0, scans)) {
        missed += 6 - static_cast<int>(heard.size());
        complete += heard.size() == 6;
        partial += !heard.empty() && heard.size() < 6;
        for (int ap = 0; ap < 6; ++ap) missedPerAp[ap] += std::count(heard.begin(), heard.end(), ap) == 0;
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));  // what is left keeps its order
    }
    // 12,000 draws at 0.3: 3,600 expected, 50 standard deviations apart from the bounds.
    EXPECT_GT(missed, 3300);
    EXPECT_LT(missed, 3900);
    for (int ap = 0; ap < 6; ++ap) EXPECT_GT(missedPerAp[ap], 450) << ap;  // every beacon, not one
    // Independent per scan and access point: scans that miss nothing, and scans that miss a part.
    EXPECT_GT(complete, 0);
    EXPECT_GT(partial, 0);
}

TEST(BeaconMisses, ASeedRepeatsEachNodesScansWhateverTheOthersDo) {
    BeaconMisses one(0.5, 7, 3), two(0.5, 7, 3), other(0.5, 8, 3);
    auto first = Scans(one, 2, 50);
    Scans(two, 0, 13);  // another node scanning meanwhile changes nothing for node 2
    EXPECT_EQ(Scans(two, 2, 50), first);
    EXPECT_NE(Scans(other, 2, 50), first);
    EXPECT_NE(Scans(one, 1, 50), first);  // each node draws from its own stream
}

}  // namespace
