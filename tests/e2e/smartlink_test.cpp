// Smart-link on the simulator: a camera in the tree leaves it for monitor mode, hears the frames of
// a foreign cell on its monitor channel through MonitorPacketCb, and rejoins the tree afterwards.
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "KitNode.h"
#include "SimWorld.h"

namespace {

using simtest::SimWorld;
using simtest::WaitFor;

// Smart-link listens on channel 1: a third-party router serves that channel, and a machine on its
// LAN broadcasts probes that the router's cell carries over the air.
const char* kWorldHead = R"({"name": "smartlink", "nodes": [
    {"name": "nvr", "role": "recorder", "x": 0, "y": 0},
    {"name": "lan1", "role": "router", "ssid": "Shop", "passphrase": "shop-pass-2020", "channel": 1,
     "x": 30, "y": 10, "eth": "lan"},
    {"name": "pc", "role": "host", "eth": "lan"},
    {"name": "cam", "role": "camera", "x": 30, "y": 0, "program": ")";

int Field(const std::string& answer, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(answer, m, std::regex(name + "=([0-9]+)"))) return -1;
    return std::stoi(m[1]);
}

TEST(SmartLink, FramesOnTheMonitorChannelReachTheCallbackAsWholeBuffersAndTheCameraRejoins) {
    REQUIRE_ROOT();
    SimWorld w(std::string(kWorldHead) + kit::TestCamera() + R"("}]})");
    ASSERT_TRUE(w.running()) << w.Output();
    kit::TestHost cam(w, "cam");
    ASSERT_TRUE(WaitFor([&] { return kit::AttachedTo(w, "cam", "nvr"); }, 60000)) << w.Status().dump();
    ASSERT_TRUE(WaitFor([&] { return w.Exec("pc", "ip -4 addr show eth0 | grep -q inet") == 0; }, 20000));

    // Still in the tree: the probes are not heard.
    EXPECT_EQ(w.Exec("pc", kit::ProbeSender(40000, 5)), 0);
    EXPECT_EQ(Field(cam.Call("frames"), "marked"), 0);

    ASSERT_EQ(cam.Call("smartlink-start"), "ok");
    EXPECT_TRUE(WaitFor([&] { return !kit::AttachedTo(w, "cam", "nvr"); }, 10000));
    std::string frames;
    EXPECT_TRUE(WaitFor(
        [&] {
            w.Exec("pc", kit::ProbeSender(40000, 5));
            frames = cam.Call("frames");
            return Field(frames, "marked") > 0;
        },
        30000))
        << frames << w.NodeLog("cam");
    EXPECT_EQ(Field(frames, "not1024"), 0) << frames;
    EXPECT_EQ(Field(frames, "dirtytail"), 0) << frames;

    ASSERT_EQ(cam.Call("smartlink-stop"), "ok");
    EXPECT_TRUE(WaitFor([&] { return kit::AttachedTo(w, "cam", "nvr"); }, 60000)) << w.Status().dump();
}

}  // namespace
