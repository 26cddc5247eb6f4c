// The tree heals itself: cameras that lose their parent attach elsewhere, and a camera that
// finds no parent for long falls back to the access point it was configured with.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "camera_world.h"

namespace {

using namespace camworld;
using simtest::SimWorld;
using Clock = std::chrono::steady_clock;

constexpr int kWorldSeconds = 300;

// The node whose loss orphans the most cameras: a level-2 camera with children.
// In the default world cam5 hears only cam2, so only cam1's branch can heal: cam1 is the
// level-2 camera taken away, once it carries a child.
constexpr char kVictim[] = "cam1";

bool VictimCarriesABranch(const Tree& tree) {
    auto it = tree.find(kVictim);
    return it != tree.end() && it->second.level == 2 && !ChildrenOf(tree, kVictim).empty();
}

std::set<std::string> SubtreeOf(const Tree& tree, const std::string& top) {
    std::set<std::string> below;
    std::vector<std::string> todo = {top};
    while (!todo.empty()) {
        const std::string n = todo.back();
        todo.pop_back();
        for (const auto& child : ChildrenOf(tree, n))
            if (below.insert(child).second) todo.push_back(child);
    }
    return below;
}

// The shipped default world: a recorder and five cameras over three levels.
TEST(CameraHeal, ChildrenOfAPoweredOffLevelTwoCameraReattachElsewhere) {
    REQUIRE_ROOT();
    SimWorld w(testsupport::ReadFile(std::string(AIRBOND_SIM_WORLDS) + "/default.json"), kWorldSeconds);
    ASSERT_TRUE(w.running()) << w.Output();
    const auto boot = Clock::now();
    Tree before;
    ASSERT_TRUE(Eventually(
        [&] {
            before = TreeOf(w);
            return AllCamerasAttached(before) && VictimCarriesABranch(before);
        },
        150))
        << Describe(before) << w.Output();
    std::printf("[ info     ] tree formed %.0f s after boot\n", SecondsSince(boot));

    const std::string victim = kVictim;
    const std::set<std::string> orphans = SubtreeOf(before, victim);
    ASSERT_EQ(w.Command({"event", victim, "power-off"}), 0);
    const auto off = Clock::now();

    Tree after;
    const bool healed = Eventually(
        [&] {
            after = TreeOf(w);
            for (const auto& o : orphans)
                if (after[o].parent == victim || !AttachedBelow(after, o, after[o].parent)) return false;
            return true;
        },
        120);
    const double healing = SecondsSince(off);
    ASSERT_TRUE(healed) << victim << " off; orphans did not re-attach:\n" << Describe(after) << w.Output();
    std::printf("[ info     ] %zu camera(s) below %s re-attached %.1f s after it was powered off\n", orphans.size(),
                victim.c_str(), healing);
    RecordProperty("healing_seconds", static_cast<int>(healing + 0.5));

    EXPECT_TRUE(AllCamerasAttached(after)) << Describe(after);
    for (const auto& [name, v] : before) {
        if (name != victim && !orphans.count(name)) {
            EXPECT_EQ(after[name].parent, v.parent) << name << " was not below " << victim << "\n" << Describe(after);
        }
    }
}

constexpr char kChangeAp[] = "Wifi disconnect log,change AP";

// A camera configured for channel 6 that joins the recorder on channel 38: the channel in its
// hostapd.conf tells which access point it serves.
const char* const kLostTreeWorld = R"({"name": "losttree",
  "nodes": [
    {"name": "nvr", "role": "recorder", "x": 0, "y": 0},
    {"name": "cam", "role": "camera", "x": 30, "y": 0,
     "settings": {"disconnect_times": "6", "ap_channel": "6", "log_level": "2"}}]})";

TEST(CameraLostTree, RestoresTheConfiguredAccessPointOncePerArming) {
    REQUIRE_ROOT();
    SimWorld w(kLostTreeWorld, kWorldSeconds);
    ASSERT_TRUE(w.running()) << w.Output();
    // Attached on the recorder's channel, and the pass that attached has ended: its link-less
    // count has armed the restore (a link lost within that same pass would not arm it).
    auto armed = [&] {
        const std::string log = w.NodeLog("cam");
        const size_t attached = log.rfind("Connecting,LinkStatus");
        return attached != std::string::npos && log.find("][Info]loop", attached) != std::string::npos &&
               AttachedBelow(TreeOf(w), "cam", "nvr") && ApChannel(w, "cam") == "38";
    };
    const auto boot = Clock::now();
    ASSERT_TRUE(Eventually(armed, 90)) << Describe(TreeOf(w)) << ApChannel(w, "cam") << EngineLogTail(w, "cam");
    std::printf("[ info     ] in the tree %.0f s after boot\n", SecondsSince(boot));

    // Losing the tree restores the configured access point once; counting on without a parent
    // does not restore it again until a connection has re-armed the restore.
    auto loseTree = [&](size_t restoresBefore) {
        ASSERT_EQ(w.Command({"link", "cam", "nvr", "-95"}), 0);
        const auto lost = Clock::now();
        ASSERT_TRUE(Eventually(
            [&] {
                return e2e::Occurrences(w.NodeLog("cam"), kChangeAp) == restoresBefore + 1 &&
                       ApChannel(w, "cam") == "6" && TreeOf(w)["cam"].level.has_value();
            },
            60))
            << ApChannel(w, "cam") << "\n" << Describe(TreeOf(w)) << EngineLogTail(w, "cam");
        std::printf("[ info     ] configured access point back %.1f s after the tree was lost\n", SecondsSince(lost));
    };
    const size_t restores = e2e::Occurrences(w.NodeLog("cam"), kChangeAp);
    ASSERT_NO_FATAL_FAILURE(loseTree(restores));

    const size_t restoredAt = w.NodeLog("cam").rfind(kChangeAp);
    ASSERT_TRUE(Eventually(
        [&] { return w.NodeLog("cam").find("Wifi disconnect times:6:0", restoredAt) != std::string::npos; }, 60));
    EXPECT_EQ(e2e::Occurrences(w.NodeLog("cam"), kChangeAp), restores + 1);
    EXPECT_EQ(ApChannel(w, "cam"), "6");

    ASSERT_EQ(w.Command({"link", "cam", "nvr", "model"}), 0);
    const auto back = Clock::now();
    ASSERT_TRUE(Eventually(armed, 90)) << Describe(TreeOf(w)) << EngineLogTail(w, "cam");
    std::printf("[ info     ] back in the tree %.0f s after the recorder came within reach\n", SecondsSince(back));
    ASSERT_NO_FATAL_FAILURE(loseTree(restores + 1));
}

}  // namespace
