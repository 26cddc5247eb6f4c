// The camera program on a simulated camera: TERM ends its loop and the program cleanly, leaves
// the radio serving, and a restarted program takes the camera back into the tree. Beside it the
// shipped minimal example runs on a second camera and ends the same way. Neither blocks a signal
// in any of its threads: a blocked mask would pass to every daemon they start, and a real
// hostapd or udhcpc that starts with SIGTERM blocked can never be stopped.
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
const char* const kExample = "e2e_minimal_camera";

// The cameras' boot records the program's exit status, as a supervisor would see it.
std::string ProgramWorld() {
    auto world = nlohmann::json::parse(R"({"name": "ipcterm", "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0},
        {"name": "cam", "role": "camera", "x": 30, "y": 0},
        {"name": "cam2", "role": "camera", "x": -30, "y": 0}]})");
    const std::string recordExit = std::string(" ; echo \"exit=$?\" > /mnt/mtd/wfcfg/") + kExitFile;
    world["nodes"][1]["program"] = e2e::AppProgram("airbond-ipc") + recordExit;
    world["nodes"][2]["program"] = std::string(E2E_MINIMAL_CAMERA) + recordExit;
    return world.dump();
}

// The signal masks of every thread of `program` in `node` that are not empty.
std::string BlockedSignals(const SimWorld& w, const std::string& node, const std::string& program) {
    std::string out;
    w.Exec(node, "grep -h SigBlk /proc/$(pidof " + program + ")/task/*/status", &out);
    if (out.find("SigBlk:") == std::string::npos) return "no threads found: " + out;
    std::string blocked;
    for (size_t at = 0; (at = out.find("SigBlk:", at)) != std::string::npos; ++at) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        if (line.find_first_not_of("0\t ", 7) != std::string::npos) blocked += line + "\n";
    }
    return blocked;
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
    EXPECT_TRUE(Eventually([&] { return AttachedBelow(TreeOf(w), "cam2", "nvr"); }, 90))
        << explain() << EngineLogTail(w, "cam2");
    EXPECT_EQ(BlockedSignals(w, "cam", "airbond-ipc"), "");
    EXPECT_EQ(BlockedSignals(w, "cam2", kExample), "");

    ASSERT_EQ(w.Exec("cam", "kill -TERM $(pidof airbond-ipc)"), 0);
    ASSERT_EQ(w.Exec("cam2", std::string("kill -TERM $(pidof ") + kExample + ")"), 0);
    const auto term = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return w.NodeFile("cam", kExitFile) == "exit=0\n"; }, 40))
        << w.NodeFile("cam", kExitFile) << explain();
    std::printf("[ info     ] airbond-ipc ended %.1f s after TERM\n", SecondsSince(term));
    EXPECT_TRUE(Eventually([&] { return w.NodeFile("cam2", kExitFile) == "exit=0\n"; }, 40))
        << "the minimal example: " << w.NodeFile("cam2", kExitFile) << EngineLogTail(w, "cam2");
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

