// When an attached camera changes its parent. It re-evaluates its parent every 15 passes and
// switches only once the evidence exceeds its switch_times setting:
// - a working parent is kept although a better one appears: the passing parent check wipes the
//   evidence at every re-evaluation;
// - a parent that is not among the first eight paired MACs adds 100 to the evidence, so the camera
//   moves to the better candidate at its next re-evaluation;
// - a parent that says at two parent checks in a row that it has no place in the tree (a wired root
//   whose cable is out) is left, and the camera finds its way back below the recorder.
// Nodes stand far apart: the listed links are the only radio contact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "KitNode.h"
#include "SimWorld.h"
#include "camera_metric.h"
#include "recorder_world.h"
#include "shared_world.h"

namespace {

using e2e::Link;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kSwitchLine[] = "Find best node,disconnect, and connect new node.";
constexpr char kParentCheckLine[] = "ScanningFather Result rssi";
constexpr char kFailedCheckLine[] = "WIFI_LVL ERROR, delay_times++.";
constexpr double kParentBonus = 0.08;  // the camera program's default

json Camera(const std::string& name, int x, const json& settings = json::object()) {
    return {{"name", name}, {"role", "camera"}, {"x", x}, {"y", 1000}, {"settings", settings}};
}

// What a camera logged after `from` bytes of its log.
std::string LogSince(const simtest::SimWorld& w, const std::string& node, size_t from) {
    const std::string log = w.NodeLog(node);
    return from < log.size() ? log.substr(from) : "";
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// ---------------------------------------------------------------------------------------------
// camP and camQ hang below the recorder; camX1 and camX2 below camP. Then camQ, much better,
// comes into range of both. camX2's paired list names camP ninth; camX1's names it second.

const std::vector<Link> kBelowRecorder = {{"nvr", "camP", -65}, {"nvr", "camQ", -50}};
const std::vector<Link> kBelowP = {{"camX1", "camP", -65}, {"camX2", "camP", -65}};
const std::vector<Link> kQInRange = {{"camX1", "camQ", -50}, {"camX2", "camQ", -50}};

json BetterParentWorld() {
    json nodes = json::array({{{"name", "nvr"}, {"role", "recorder"}, {"x", 0}, {"y", 0}}});
    nodes.push_back(Camera("camP", 500));
    nodes.push_back(Camera("camQ", 1000));
    // switch_times 1: evidence carried from one re-evaluation to the next would move camX1.
    nodes.push_back(Camera("camX1", 1500, {{"switch_times", "1"}, {"log_level", "2"}}));
    json x2 = Camera("camX2", 2000, {{"log_level", "2"}});
    x2["paired"] = {"camQ", "nvr", "camX1", "pad1", "pad2", "pad3", "pad4", "pad5", "camP"};
    nodes.push_back(x2);
    // Paired devices that stay silent: bare machines out of everyone's reach.
    for (int k = 1; k <= 5; ++k)
        nodes.push_back({{"name", "pad" + std::to_string(k)}, {"role", "host"}, {"x", 3000 + 500 * k}, {"y", 0},
                         {"program", ""}});
    std::vector<Link> links = kBelowRecorder;
    links.insert(links.end(), kBelowP.begin(), kBelowP.end());
    return {{"name", "camswitch"}, {"radio", {{"links", e2e::LinksJson(links)}}}, {"nodes", nodes}};
}

class BetterParent : public e2e::SharedWorld<BetterParent> {
protected:
    static void SetUpTestSuite() {
        const auto start = Clock::now();
        world = new simtest::SimWorld(BetterParentWorld().dump(), 240);
        ready = world->running() && simtest::WaitFor([] {
            return e2e::AttachedAt(*world, "camP", 2) && e2e::AttachedAt(*world, "camQ", 2) &&
                   e2e::AttachedAt(*world, "camX1", 3) && e2e::AttachedAt(*world, "camX2", 3) &&
                   e2e::ParentOf(*world, "camX1") == "camP" && e2e::ParentOf(*world, "camX2") == "camP";
        }, 90000, 1000);
        if (!ready) return;
        std::printf("[ timing   ] camX1 and camX2 below camP after %.0f s\n", Seconds(start));
        x1LogAtChange = world->NodeLog("camX1").size();
        x2LogAtChange = world->NodeLog("camX2").size();
        changed = Clock::now();
        e2e::BringIntoRange(*world, kQInRange);
    }

    static size_t x1LogAtChange;
    static size_t x2LogAtChange;
    static Clock::time_point changed;
};

size_t BetterParent::x1LogAtChange = 0;
size_t BetterParent::x2LogAtChange = 0;
Clock::time_point BetterParent::changed;

TEST_F(BetterParent, QScoresAboveThePresentParentWithItsBonus) {
    const int relaP = e2e::Advertised(e2e::Relation(-65, 100));
    const int relaQ = e2e::Advertised(e2e::Relation(-50, 100));
    EXPECT_GT(e2e::Score(-50, relaQ, 2), e2e::Score(-65, relaP, 2) + kParentBonus);
}

TEST_F(BetterParent, ParentBeyondTheFirstEightPairedMovesAtTheNextEvaluation) {
    ASSERT_TRUE(simtest::WaitFor([] { return e2e::ParentOf(*world, "camX2") == "camQ"; }, 60000, 1000))
        << LogSince(*world, "camX2", x2LogAtChange);
    std::printf("[ timing   ] camX2 moved to camQ %.0f s after camQ came into range\n", Seconds(changed));
    const std::string log = LogSince(*world, "camX2", x2LogAtChange);
    const size_t switchAt = log.find(kSwitchLine);
    ASSERT_NE(switchAt, std::string::npos) << log;
    // The move came from the re-evaluation right after camQ appeared (its parent check may have run
    // just before the link changed), not from a lost link.
    EXPECT_LE(e2e::Occurrences(log.substr(0, switchAt), kParentCheckLine), 1u);
    EXPECT_EQ(log.find("WIFI WAS DISCONNECT"), std::string::npos);
    EXPECT_TRUE(simtest::WaitFor([] { return e2e::AttachedAt(*world, "camX2", 3); }, 30000, 1000));
}

TEST_F(BetterParent, WorkingParentIsKeptEvenWhenABetterOneAppears) {
    // Three re-evaluations with camQ in range: without the reset by the parent check the second
    // would already have moved camX1 (switch_times 1).
    ASSERT_TRUE(simtest::WaitFor([] {
        return e2e::Occurrences(LogSince(*world, "camX1", x1LogAtChange), kParentCheckLine) >= 3;
    }, 90000, 2000));
    const std::string log = LogSince(*world, "camX1", x1LogAtChange);
    EXPECT_EQ(e2e::ParentOf(*world, "camX1"), "camP");
    EXPECT_TRUE(e2e::AttachedAt(*world, "camX1", 3));
    EXPECT_EQ(log.find(kSwitchLine), std::string::npos);
    EXPECT_EQ(log.find(kFailedCheckLine), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// camR is a wired root (wired_repeater); camX hangs below it. camB sits at level 3 below camC, on
// the recorder's channel and in camX's reach but deeper than camX. Unplugging camR leaves its
// access point up (a wired root keeps it, and off channel 38 its notices change nothing) but
// advertising that it has no place in the tree. No evidence would move camX: no other candidate
// is on its channel. It must leave camR and find its way back below the recorder.

const std::vector<Link> kLostRootLinks = {{"nvr", "camC", -50}, {"camC", "camB", -50}, {"camX", "camR", -50}};
// Only once camB hangs below camC: from the start camB could take camX as parent just as well, and
// then the unplugging would cut off both.
const std::vector<Link> kBInReachOfX = {{"camX", "camB", -55}};
constexpr e2e::Mac kCamBMac = {0x02, 0xAB, 0x00, 0x00, 0x00, 0xB0};

json LostRootWorld() {
    json nodes = json::array({{{"name", "nvr"}, {"role", "recorder"}, {"x", 0}, {"y", 0}, {"eth", "lan"}}});
    json r = Camera("camR", 500, {{"same_passwd", "0"}, {"ap_channel", "11"}});
    r["eth"] = "lan";
    r["wired_repeater"] = true;
    nodes.push_back(r);
    nodes.push_back(Camera("camC", 1000));
    json b = Camera("camB", 1500);
    b["mac"] = kit::MacText(kCamBMac);
    nodes.push_back(b);
    nodes.push_back(Camera("camX", 2000, {{"log_level", "2"}}));
    return {{"name", "camlostroot"}, {"radio", {{"links", e2e::LinksJson(kLostRootLinks)}}}, {"nodes", nodes}};
}

// A camera scans only for the nodes in its paired list. camX learns camB from camB's broadcast
// announcements, which stop reaching it once camR is unplugged.
bool Knows(const simtest::SimWorld& w, const std::string& node, const e2e::Mac& mac) {
    const auto list = kit::PairedList(w, node);
    return std::any_of(list.begin(), list.end(), [&](const e2e::PairedEntry& e) { return e.mac == mac; });
}

class CableLessWiredRoot : public e2e::SharedWorld<CableLessWiredRoot> {
protected:
    static void SetUpTestSuite() {
        const auto start = Clock::now();
        world = new simtest::SimWorld(LostRootWorld().dump(), 240);
        ready = world->running() && simtest::WaitFor([] {
            return e2e::AttachedAt(*world, "camX", 2) && e2e::ParentOf(*world, "camX") == "camR" &&
                   e2e::AttachedAt(*world, "camB", 3) && e2e::ParentOf(*world, "camB") == "camC" &&
                   Knows(*world, "camX", kCamBMac);
        }, 90000, 1000);
        if (!ready) return;
        e2e::BringIntoRange(*world, kBInReachOfX);
        std::printf("[ timing   ] camX below camR, camB at level 3 after %.0f s\n", Seconds(start));
        xLogAtUnplug = world->NodeLog("camX").size();
        unplugged = Clock::now();
        world->Command({"event", "camR", "unplug-eth"});
        // Two parent checks in a row (15 passes apart) see camR outside the tree, and camX leaves
        // it; for one level upkeep period after that it takes no parent deeper than its former
        // level 2, then camB.
        moved = simtest::WaitFor([] { return e2e::ParentOf(*world, "camX") == "camB"; }, 120000, 1000);
        std::printf("[ timing   ] camX %s %.0f s after camR lost its cable\n", moved ? "moved to camB" : "stayed",
                    Seconds(unplugged));
    }

    static bool moved;
    static size_t xLogAtUnplug;
    static Clock::time_point unplugged;
};

bool CableLessWiredRoot::moved = false;
size_t CableLessWiredRoot::xLogAtUnplug = 0;
Clock::time_point CableLessWiredRoot::unplugged;

TEST_F(CableLessWiredRoot, ItsChildLeavesItAndEndsBelowTheRecorder) {
    ASSERT_TRUE(moved) << LogSince(*world, "camX", xLogAtUnplug);
    const std::string log = LogSince(*world, "camX", xLogAtUnplug);
    const size_t leftAt = log.find("father node is outside the tree, leaving it.");
    ASSERT_NE(leftAt, std::string::npos) << log;
    // Its station link to camR held until then: camX left on what camR advertises.
    EXPECT_EQ(log.substr(0, leftAt).find("WIFI WAS DISCONNECT"), std::string::npos);
    EXPECT_TRUE(simtest::WaitFor([] { return e2e::AttachedAt(*world, "camX", 4); }, 30000, 1000));
    EXPECT_EQ(e2e::ParentOf(*world, "camB"), "camC");
    EXPECT_EQ(e2e::ParentOf(*world, "camC"), "nvr");
}

TEST_F(CableLessWiredRoot, KeepsServingOutsideTheTree) {
    // Still an access point (its beacon is heard), advertising the level of a node without a place.
    EXPECT_TRUE(simtest::WaitFor([] { return e2e::NodeStatus(*world, "camR").value("level", json()) == 127; },
                                 30000, 1000));
}

}  // namespace
