// Run-time reconfiguration on the simulator: a camera pointed at a third-party router, and a node's
// own access point moved to another channel, through the library calls an application makes.
#include <unistd.h>

#include <gtest/gtest.h>

#include "KitNode.h"
#include "SimWorld.h"

namespace {

using simtest::SimWorld;
using simtest::WaitFor;

constexpr e2e::Mac kNvrMac = {0x02, 0xAB, 0x20, 0x00, 0x00, 0x01};
constexpr e2e::Mac kRouterMac = {0x02, 0xCD, 0x20, 0x00, 0x00, 0x03};
constexpr char kRouterPass[] = "home-pass-4711";

// A camera that has the recorder in its paired list, and a router in its reach.
std::string RouterWorld() {
    nlohmann::json w = {
        {"name", "router"},
        {"nodes",
         {{{"name", "nvr"}, {"role", "recorder"}, {"mac", kit::MacText(kNvrMac)}, {"x", 0}, {"y", 0}},
          {{"name", "cam"}, {"role", "camera"}, {"x", 30}, {"y", 0}, {"program", kit::TestCamera()}},
          {{"name", "home"},
           {"role", "router"},
           {"mac", kit::MacText(kRouterMac)},
           {"ssid", "HomeNet"},
           {"passphrase", kRouterPass},
           {"channel", 6},
           {"x", 30},
           {"y", 20}}}}};
    return w.dump();
}

TEST(StationReconfiguration, ARouterInReachBecomesTheParentAndIsListedAfterTheCameras) {
    REQUIRE_ROOT();
    SimWorld w(RouterWorld());
    ASSERT_TRUE(w.running()) << w.Output();
    kit::TestHost cam(w, "cam");
    // The router is looked up in the station's scan results: the camera is in the tree first.
    ASSERT_TRUE(WaitFor([&] { return kit::AttachedTo(w, "cam", "nvr"); }, 60000)) << w.Status().dump();

    std::string answer = cam.Call("sta HomeNet " + kit::MacText(kRouterMac) + " " + kRouterPass);
    EXPECT_EQ(answer.substr(0, 2), "0 ") << answer << w.NodeLog("cam");
    auto list = kit::PairedList(w, "cam");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].mac, kNvrMac);
    EXPECT_EQ(list[0].mode, 1);
    EXPECT_EQ(list[1].mac, kRouterMac);
    EXPECT_EQ(list[1].mode, 2);
    EXPECT_EQ(list[1].channel, 6);
    EXPECT_EQ(list[1].ssid, "HomeNet");
    EXPECT_TRUE(list[1].passwd == kRouterPass) << "the router entry holds another pass phrase";

    EXPECT_TRUE(WaitFor([&] { return kit::AttachedTo(w, "cam", "home"); }, 20000)) << w.Status().dump();
    EXPECT_EQ(cam.Call("stainfo"), "mode=2 mac=" + kit::MacText(kRouterMac) + " ssid=HomeNet passwd=" +
                                       kit::Fingerprint(kRouterPass, sizeof kRouterPass));
}

TEST(StationReconfiguration, ARouterOutOfReachIsRefusedAndTheAccessPointStaysStopped) {
    REQUIRE_ROOT();
    SimWorld w(R"({"name": "farrouter", "nodes": [
        {"name": "cam", "role": "camera", "x": 0, "y": 0, "paired": [], "program": ")" +
               kit::TestCamera() + R"("},
        {"name": "far", "role": "router", "ssid": "FarNet", "passphrase": "far-pass-0815", "channel": 11,
         "x": 5000, "y": 0}]})");
    ASSERT_TRUE(w.running()) << w.Output();
    kit::TestHost cam(w, "cam");
    ASSERT_TRUE(WaitFor([&] { return cam.Call("apstate") == "up"; }, 30000)) << w.NodeLog("cam");
    // Without the loop nothing else restarts the access point behind the call's back.
    ASSERT_EQ(cam.Call("loop-stop"), "ok");
    ASSERT_EQ(cam.Call("apstate"), "up");

    EXPECT_EQ(cam.Call("sta FarNet - far-pass-0815"), "-1 ap=down");
    EXPECT_EQ(cam.Call("apstate"), "down");
    EXPECT_TRUE(kit::PairedList(w, "cam").empty());
}

TEST(AccessPointReconfiguration, Channel38WithHt40RewritesHostapdConfAndRestartsTheAccessPoint) {
    REQUIRE_ROOT();
    // A lone camera: nothing else touches its access point while it is reconfigured.
    SimWorld w(R"({"name": "apconfig", "nodes": [
        {"name": "cam", "role": "camera", "x": 0, "y": 0, "paired": [], "settings": {"ap_channel": "6"},
         "program": ")" +
               kit::TestCamera() + R"("}]})");
    ASSERT_TRUE(w.running()) << w.Output();
    kit::TestHost cam(w, "cam");
    ASSERT_TRUE(WaitFor([&] { return cam.Call("apstate") == "up"; }, 30000)) << w.NodeLog("cam");
    ASSERT_EQ(e2e::ConfValue(w.NodeFile("cam", "hostapd.conf"), "channel"), "6");
    std::string before;
    w.Exec("cam", "pidof hostapd", &before);

    EXPECT_EQ(cam.Call("ap E2E_AP 38 1"), "0 statuses=3,4") << w.NodeLog("cam");
    EXPECT_EQ(e2e::ConfValue(w.NodeFile("cam", "hostapd.conf"), "channel"), "38");
    EXPECT_EQ(e2e::ConfValue(w.NodeFile("cam", "hostapd.conf"), "ssid"), "E2E_AP");
    EXPECT_EQ(e2e::ConfValue(w.NodeFile("cam", "hostapd.conf"), "ht_capab"), "[HT40-]");
    std::string after;
    EXPECT_EQ(w.Exec("cam", "pidof hostapd", &after), 0);
    EXPECT_NE(after, before) << "hostapd was not restarted";
    EXPECT_EQ(cam.Call("apstate"), "up");
}

}  // namespace
