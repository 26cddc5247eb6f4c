// Wired roots: a camera with Ethernet becomes a level-1 root that the cameras below it follow,
// and a wired repeater that loses its cable warns its neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "KitNode.h"
#include "camera_metric.h"
#include "camera_world.h"

namespace {

using namespace camworld;
using simtest::SimWorld;
using Clock = std::chrono::steady_clock;
using Ports = std::vector<std::string>;

constexpr int kWorldSeconds = 300;

// cama has a cable and reaches the recorder, weakly; camb reaches only cama, which it hears well.
// Nodes stand far apart: the listed links are the only radio contact. Without its cable cama hears
// its former child camb far better than the recorder, and camb's beacon still says level 2.
const std::vector<e2e::Link> kEthernetRootLinks = {{"nvr", "cama", -72}, {"cama", "camb", -45}};
constexpr e2e::Mac kCamBMac = {0x02, 0xAB, 0x00, 0x00, 0x00, 0xB1};

std::string EthernetRootWorld() {
    using nlohmann::json;
    json b = {{"name", "camb"}, {"role", "camera"}, {"x", 1000}, {"y", 1000}, {"mac", kit::MacText(kCamBMac)}};
    json nodes = json::array({{{"name", "nvr"}, {"role", "recorder"}, {"x", 0}, {"y", 0}},
                              {{"name", "cama"}, {"role", "camera"}, {"x", 500}, {"y", 1000}, {"eth", "lan"}}, b});
    return json{{"name", "ethroot"}, {"radio", {{"links", e2e::LinksJson(kEthernetRootLinks)}}}, {"nodes", nodes}}
        .dump();
}

// Waits for `done`, printing how long the phase took.
testing::AssertionResult Phase(const char* what, const std::function<bool()>& done,
                               const std::function<std::string()>& explain) {
    const auto start = Clock::now();
    if (!Eventually(done, 120)) return testing::AssertionFailure() << what << "\n" << explain();
    std::printf("[ info     ] %s after %.0f s\n", what, SecondsSince(start));
    return testing::AssertionSuccess();
}

bool Has(const Ports& ports, const char* port) { return std::find(ports.begin(), ports.end(), port) != ports.end(); }

TEST(CameraWired, EthernetMakesARootThatTheCamerasBelowFollow) {
    REQUIRE_ROOT();
    SimWorld w(EthernetRootWorld(), kWorldSeconds);
    ASSERT_TRUE(w.running()) << w.Output();
    auto explain = [&] { return Describe(TreeOf(w)) + EngineLogTail(w, "cama"); };
    // A root bridges its repeater access point with the cable; a station bridges its radio
    // uplink (and the access point once br0 has an address) and no cable.
    auto wiredRoot = [&] {
        Tree t = TreeOf(w);
        return IsRoot(t, "cama") && AttachedBelow(t, "camb", "cama") && BridgePorts(w, "cama") == Ports{"eth0", "p2p0"};
    };
    auto wirelessStation = [&] {
        const Ports ports = BridgePorts(w, "cama");
        return AttachedBelow(TreeOf(w), "cama", "nvr") && Has(ports, "wlan0") && !Has(ports, "eth0");
    };
    ASSERT_TRUE(Phase("cama a wired root at boot, camb below it", wiredRoot, explain));

    // Without its cable cama leaves the tree and its children with it; it never takes its former
    // child for a parent, and camb follows it below the recorder.
    const size_t logAtUnplug = w.NodeLog("cama").size();
    ASSERT_EQ(w.Command({"event", "cama", "unplug-eth"}), 0);
    ASSERT_TRUE(Phase("cama back in the tree below the recorder, camb below it",
                      [&] { return wirelessStation() && AttachedBelow(TreeOf(w), "camb", "cama"); }, explain));
    EXPECT_EQ(w.NodeLog("cama").find("mac = " + kit::MacText(kCamBMac), logAtUnplug), std::string::npos)
        << EngineLogTail(w, "cama", 80);

    ASSERT_EQ(w.Command({"event", "cama", "plug-eth"}), 0);
    ASSERT_TRUE(Phase("cama a wired root again, camb following", wiredRoot, explain));
}

// A recorder whose LAN port is the kit's wired segment, a wired root on it far out of the
// recorder's radio range, and a camera that hears only the wired root.
const char* const kWiredSegmentWorld = R"({"name": "wiredseg",
  "nodes": [
    {"name": "nvr", "role": "recorder", "x": 0, "y": 0, "eth": "lan", "bridge_eth": true},
    {"name": "rep", "role": "camera", "x": 1000, "y": 0, "eth": "lan", "wired_repeater": true},
    {"name": "cam", "role": "camera", "x": 1040, "y": 0}]})";

// The camera below the wired root takes its address from the recorder's DHCP server across the
// wired segment, as a camera in the recorder's own radio range does.
TEST(CameraWired, CameraBelowAWiredRootIsAddressedByTheRecorder) {
    REQUIRE_ROOT();
    SimWorld w(kWiredSegmentWorld, kWorldSeconds);
    ASSERT_TRUE(w.running()) << w.Output();
    auto bridgeAddress = [&](const std::string& node) {
        std::string out;
        w.Exec(node, "ip -4 -o addr show br0", &out);
        return out;
    };
    auto explain = [&] {
        return Describe(TreeOf(w)) + "rep br0: " + bridgeAddress("rep") + "cam br0: " + bridgeAddress("cam") +
               EngineLogTail(w, "cam");
    };
    ASSERT_TRUE(Phase("cam below the wired root", [&] { return AttachedBelow(TreeOf(w), "cam", "rep"); }, explain));
    EXPECT_TRUE(Eventually([&] { return bridgeAddress("cam").find("inet 192.168.147.") != std::string::npos; }, 60))
        << explain();
    EXPECT_NE(bridgeAddress("rep").find("inet 192.168.147."), std::string::npos) << explain();
}

constexpr uint16_t kOfflinePort = 10102;
constexpr size_t kNoticeBytes = 1500;
const std::string kNoticeText = "RepeaterOFFLINE";

// rep: a wired repeater configured for channel 11, root on channel 38 while its cable is in.
// cam: a camera configured for channel 6 that joins rep and so serves on channel 38.
// ear: a bare station on rep's network that only listens.
const char* const kWiredRepeaterWorld = R"({"name": "wiredrep",
  "nodes": [
    {"name": "rep", "role": "camera", "x": 0, "y": 0, "eth": "lan", "wired_repeater": true,
     "settings": {"ap_channel": "11"}},
    {"name": "cam", "role": "camera", "x": 40, "y": 0, "settings": {"ap_channel": "6", "log_level": "2"}},
    {"name": "ear", "role": "camera", "x": 0, "y": 40, "program": ""}]})";

TEST(CameraWired, RepeaterLosingItsCableWarnsNeighboursAndTheyLeaveChannel38) {
    REQUIRE_ROOT();
    SimWorld w(kWiredRepeaterWorld, kWorldSeconds);
    ASSERT_TRUE(w.running()) << w.Output();
    auto explain = [&] { return Describe(TreeOf(w)) + EngineLogTail(w, "rep") + EngineLogTail(w, "cam"); };
    ASSERT_TRUE(Phase("rep a root on channel 38, cam below it on channel 38",
                      [&] {
                          Tree t = TreeOf(w);
                          return IsRoot(t, "rep") && ApChannel(w, "rep") == "38" && AttachedBelow(t, "cam", "rep") &&
                                 ApChannel(w, "cam") == "38";
                      },
                      explain));
    simtest::StartStation(w, "ear", "rep");
    ASSERT_TRUE(Eventually([&] { return TreeOf(w)["ear"].parent == "rep"; }, 30)) << explain();
    e2e::Socket ear(simtest::BroadcastReceiver(w, "ear", kOfflinePort));
    ASSERT_GE(ear.fd, 0);

    ASSERT_EQ(w.Command({"event", "rep", "unplug-eth"}), 0);
    const auto unplugged = Clock::now();
    const auto notices = e2e::Collect(ear.fd, 5, 30000, [](const std::string&) { return true; });
    ASSERT_EQ(notices.size(), 5u) << explain();
    for (const auto& n : notices) {
        EXPECT_EQ(n.bytes.size(), kNoticeBytes);
        EXPECT_EQ(n.bytes.substr(0, kNoticeText.size()), kNoticeText);
        EXPECT_EQ(n.bytes.find_first_not_of('\0', kNoticeText.size()), std::string::npos);
    }
    std::printf("[ info     ] five notices heard %.1f s after the cable was pulled\n", SecondsSince(unplugged));

    // cam served on 38 and returns to its configured access point, for a while at least: it goes
    // back to rep's channel once it attaches again.
    EXPECT_TRUE(Eventually([&] { return ApChannel(w, "cam") == "6"; }, 30)) << explain();
    EXPECT_NE(w.NodeLog("cam").find("buf2:" + kNoticeText), std::string::npos);
    // rep leaves channel 38 for the access point it was configured with and keeps serving it
    // without a parent, but without its cable it offers no path to the recorder: its beacon says
    // it has no place in the tree, so no camera settles below it.
    EXPECT_TRUE(Eventually([&] { return ApChannel(w, "rep") == "11"; }, 30)) << explain();
    EXPECT_EQ(e2e::Occurrences(w.NodeLog("rep"), "data:" + kNoticeText), 5u);
    EXPECT_TRUE(Eventually(
        [&] {
            const Tree t = TreeOf(w);
            return t.at("rep").level == 127 && t.at("rep").parent.empty();
        },
        30))
        << explain();
}

}  // namespace
