// The camera program on a simulated camera: TERM ends its loop and the program cleanly, leaves
// the radio serving, and a restarted program takes the camera back into the tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "camera_world.h"

namespace {

using namespace camworld;
using simtest::SimWorld;

constexpr int kWorldSeconds = 240;
const char* const kExitFile = "ipc.exit";
const char* const kRestartLog = "restart.log";

// The camera's boot records the program's exit status, as a supervisor would see it.
std::string ProgramWorld() {
    auto world = nlohmann::json::parse(R"({"name": "ipcterm", "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0},
        {"name": "cam", "role": "camera", "x": 30, "y": 0}]})");
    world["nodes"][1]["program"] =
        e2e::AppProgram("airbond-ipc") + " ; echo \"exit=$?\" > /mnt/mtd/wfcfg/" + std::string(kExitFile);
    return world.dump();
}

std::string Count(const SimWorld& w, const std::string& node, const std::string& program) {
    std::string out;
    w.Exec(node, "pidof " + program + " | wc -w", &out);
    return out;
}

TEST(CameraProgram, TermEndsTheLoopCleanlyAndARestartRejoinsTheTree) {
    REQUIRE_ROOT();
    SimWorld w(ProgramWorld(), kWorldSeconds);
    ASSERT_TRUE(w.running()) << w.Output();
    auto explain = [&] { return Describe(TreeOf(w)) + EngineLogTail(w, "cam"); };
    ASSERT_TRUE(Eventually([&] { return AttachedBelow(TreeOf(w), "cam", "nvr"); }, 90)) << explain();

    ASSERT_EQ(w.Exec("cam", "kill -TERM $(pidof airbond-ipc)"), 0);
    const auto term = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return w.NodeFile("cam", kExitFile) == "exit=0\n"; }, 40))
        << w.NodeFile("cam", kExitFile) << explain();
    std::printf("[ info     ] airbond-ipc ended %.1f s after TERM\n", SecondsSince(term));
    const std::string log = w.NodeLog("cam");
    EXPECT_NE(log.find("Loop Stop"), std::string::npos);
    EXPECT_NE(log.find("airbond-ipc stopped"), std::string::npos);

    // The radio is left as it was: still associated, the access point still serving.
    EXPECT_TRUE(AttachedBelow(TreeOf(w), "cam", "nvr")) << explain();
    EXPECT_EQ(Count(w, "cam", "hostapd"), "1\n");
    EXPECT_EQ(Count(w, "cam", "wpa_supplicant"), "1\n");

    ASSERT_EQ(w.Exec("cam", e2e::AppProgram("airbond-ipc") + " > /mnt/mtd/wfcfg/" + kRestartLog + " 2>&1 < /dev/null &"), 0);
    // Its loop has run a pass (the first one reports the cable state) and the camera is in the tree.
    ASSERT_TRUE(Eventually(
        [&] {
            return w.NodeFile("cam", kRestartLog).find("ETH0 OFFLINE") != std::string::npos &&
                   AttachedBelow(TreeOf(w), "cam", "nvr");
        },
        90))
        << explain() << w.NodeFile("cam", kRestartLog);
    EXPECT_EQ(Count(w, "cam", "airbond-ipc"), "1\n");
    EXPECT_EQ(Count(w, "cam", "hostapd"), "1\n");
    EXPECT_EQ(Count(w, "cam", "wpa_supplicant"), "1\n");
}

}  // namespace
