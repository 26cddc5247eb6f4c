// Status and address queries inside a simulated camera: they report what the node's kernel and
// the air say about its interfaces, bridge, level and signals.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "KitNode.h"
#include "SimWorld.h"

namespace {

using simtest::SimWorld;
using simtest::WaitFor;

// cam1 hangs below the recorder, which serves DHCP on its bridge; cam2 hears only cam1, so it
// hangs below cam1. cam1's MAC has bytes below 0x10, which the MAC query prints blank-padded
// before parsing them back.
constexpr char kCam1Mac[] = "02:0A:30:0B:00:01";
constexpr char kCam2Mac[] = "02:AB:30:00:00:03";

std::string World() {
    nlohmann::json w = {
        {"name", "queries"},
        {"radio", {{"links", {{{"a", "cam2"}, {"b", "nvr"}, {"rssi", -95}}}}}},
        {"nodes",
         {{{"name", "nvr"}, {"role", "recorder"}, {"x", 0}, {"y", 0},
           {"program", e2e::RecorderBoot(e2e::AppProgram("airbond-nvr"))}},
          {{"name", "cam1"}, {"role", "camera"}, {"mac", kCam1Mac}, {"x", 30}, {"y", 0},
           {"program", kit::TestCamera()}},
          {{"name", "cam2"}, {"role", "camera"}, {"mac", kCam2Mac}, {"x", 60}, {"y", 0}}}}};
    return w.dump();
}

// The command's output without trailing blanks; "" when it fails.
std::string Shell(const SimWorld& w, const std::string& node, const std::string& command) {
    std::string out;
    if (w.Exec(node, command, &out) != 0) return "";
    out.erase(std::find_if(out.rbegin(), out.rend(), [](unsigned char c) { return !std::isspace(c); }).base(),
              out.end());
    return out;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string KernelAddress(const SimWorld& w, const std::string& ifname) {
    return Shell(w, "cam1", "ip -4 -o addr show " + ifname + " | awk '{print $4}' | cut -d/ -f1 | head -n1");
}

TEST(StatusQueries, ReportTheNodesRealAddressesBridgeLevelAndSignals) {
    REQUIRE_ROOT();
    SimWorld w(World());
    ASSERT_TRUE(w.running()) << w.Output();
    kit::TestHost cam(w, "cam1");
    ASSERT_TRUE(WaitFor([&] { return kit::AttachedTo(w, "cam1", "nvr") && kit::AttachedTo(w, "cam2", "cam1"); },
                        80000))
        << w.Status().dump();
    // br0 is addressed by DHCP through the tree; the client retries in the background.
    ASSERT_TRUE(WaitFor([&] { return !KernelAddress(w, "br0").empty(); }, 40000)) << w.NodeLog("cam1");

    EXPECT_EQ(cam.Call("level"), "2");

    // Hardware addresses, also bytes below 0x10; a name that does not fit an interface request.
    EXPECT_EQ(cam.Call("mac wlan0"), std::string("0 ") + kCam1Mac);
    EXPECT_EQ(cam.Call("mac p2p0"), "0 " + Upper(Shell(w, "cam1", "cat /sys/class/net/p2p0/address")));
    EXPECT_EQ(cam.Call("mac abcdefghijklmnopq").substr(0, 3), "-1 ");

    // IPv4 addresses: the bridge's from DHCP, none on a bridge port, a static one set and read back.
    EXPECT_EQ(cam.Call("ip br0"), "0 " + KernelAddress(w, "br0"));
    EXPECT_EQ(cam.Call("ip wlan0"), "-1 -");
    EXPECT_EQ(cam.Call("ip abcdefghijklmnopq"), "-1 -");
    EXPECT_EQ(cam.Call("setip 10.77.0.5 eth0"), "0");
    EXPECT_EQ(KernelAddress(w, "eth0"), "10.77.0.5");
    EXPECT_EQ(cam.Call("ip eth0"), "0 10.77.0.5");
    EXPECT_EQ(cam.Call("setip 10.77.0.999 eth0"), "-1");
    EXPECT_EQ(cam.Call("setip 10.77.0.6 nosuch0"), "-1");
    EXPECT_EQ(KernelAddress(w, "eth0"), "10.77.0.5");

    // Bridge membership as brctl lists it.
    std::string listing = Shell(w, "cam1", "brctl show");
    for (const char* name : {"wlan0", "p2p0", "eth0"}) {
        std::string expected = listing.find(name) != std::string::npos ? "0" : "-1";
        EXPECT_EQ(cam.Call(std::string("bridge ") + name), expected) << name << "\n" << listing;
    }
    EXPECT_EQ(cam.Call("bridge wlan0"), "0");

    // Signals: the link to the recorder, and cam2 as a station of cam1's access point.
    auto rssiOf = [&](const char* node) { return kit::NodeStatus(w, node)["rssi"].get<int>(); };
    EXPECT_EQ(cam.Call("rssi"), "0 ap=" + std::to_string(rssiOf("cam1")) + " " + kCam2Mac + "=" +
                                    std::to_string(rssiOf("cam2")));
}

}  // namespace
