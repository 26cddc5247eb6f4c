// The roles around the kit: a third-party router with its DHCP server, plain hosts on a cable,
// and a simulator whose programs lie under the machine's /tmp. Needs root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "SimWorld.h"
#include "TempDir.h"

namespace {

using namespace simtest;
namespace fs = std::filesystem;

#define REQUIRE_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "node sandboxes need root"

// A home network (router with a wired PC) and, far away, an office (recorder with a wired
// desk). Nothing runs the host programs: the tests drive the stand-ins.
const char* kRoles = R"({"name": "roles", "radio": {"floor_dbm": -75},
  "nodes": [
    {"name": "home", "role": "router", "ssid": "HomeNet", "passphrase": "home-pass-1", "channel": 6,
     "x": 0, "y": 0, "eth": "house"},
    {"name": "pc", "role": "host", "x": 0, "y": 5, "eth": "house"},
    {"name": "cam", "role": "camera", "x": 25, "y": 0, "program": ""},
    {"name": "nvr", "role": "recorder", "x": 900, "y": 0, "eth": "office", "program": ""},
    {"name": "desk", "role": "host", "x": 900, "y": 5, "eth": "office"}]})";

class RolesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() == 0) world_ = new SimWorld(kRoles);
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }
    void SetUp() override {
        REQUIRE_ROOT();
        ASSERT_TRUE(world_->running()) << world_->Output();
    }
    static SimWorld& w() { return *world_; }

    // The IPv4 address of `ifname` in `node`, empty while it has none.
    static std::string Address(const std::string& node, const std::string& ifname) {
        std::string out;
        w().Exec(node, "ip -4 -o addr show dev " + ifname + " | awk '{print $4}' | cut -d/ -f1", &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    static SimWorld* world_;
};

SimWorld* RolesTest::world_ = nullptr;

bool InSubnet(const std::string& address, const std::string& prefix) {
    return address.rfind(prefix, 0) == 0 && address != prefix + "1";
}

TEST_F(RolesTest, StationAssociatesWithARouterTakesALeaseAndReachesItsWiredHost) {
    // The router's own DHCP server also serves its cable: the PC's boot script gets a lease (a
    // fresh boot once the router serves, not the client's retry a while later).
    ASSERT_TRUE(WaitFor([&] { return Address("home", "br0") == "192.168.1.1"; }, 10000));
    ASSERT_EQ(w().Command({"event", "pc", "power-off"}), 0);
    ASSERT_EQ(w().Command({"event", "pc", "power-on"}), 0);
    std::string pc;
    ASSERT_TRUE(WaitFor([&] { return InSubnet(pc = Address("pc", "eth0"), "192.168.1."); }, 30000)) << pc;

    std::ofstream(w().Dir() + "/nodes/cam/wpa_supplicant.conf")
        << "ctrl_interface=/tmp/wpa_supplicant\nnetwork={\nssid=\"HomeNet\"\npsk=\"home-pass-1\"\n}\n";
    ASSERT_EQ(w().Exec("cam", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko && "
                              "wpa_supplicant -i wlan0 -c /mnt/mtd/wfcfg/wpa_supplicant.conf -B"),
              0);
    ASSERT_TRUE(WaitFor([&] { return WpaState(w(), "cam") == "wpa_state=COMPLETED\n"; }, kSettleMs));
    std::string out;
    ASSERT_EQ(w().Exec("cam", "busybox udhcpc -i wlan0 -s /mnt/mtd/wfcfg/udhcpc.script -n -q -t 5 -T 1", &out), 0)
        << out;
    std::string cam = Address("cam", "wlan0");
    EXPECT_TRUE(InSubnet(cam, "192.168.1.")) << cam;
    EXPECT_NE(cam, pc);
    EXPECT_EQ(w().Exec("cam", "busybox ping -c 1 -W 2 192.168.1.1", &out), 0) << out;
    EXPECT_EQ(w().Exec("cam", "busybox ping -c 1 -W 2 " + pc, &out), 0) << out;  // across the router's bridge

    // Out of the router's range the cell is gone and so is the route to the PC.
    ASSERT_EQ(w().Command({"move", "cam", "500", "0"}), 0);
    EXPECT_TRUE(WaitFor([&] { return WpaState(w(), "cam") != "wpa_state=COMPLETED\n"; }, kSettleMs));
    EXPECT_NE(w().Exec("cam", "busybox ping -c 1 -W 1 " + pc), 0);
}

TEST_F(RolesTest, PlainHostTakesAnAddressFromTheRecorderAndReachesItOverTheCable) {
    ASSERT_EQ(w().Exec("nvr", "brctl addbr br0 && ifconfig eth0 0.0.0.0 up && brctl addif br0 eth0 && "
                              "sh /mnt/mtd/wfcfg/setip.sh"),
              0);
    // A fresh boot runs the desk's DHCP client now that the recorder serves.
    ASSERT_EQ(w().Command({"event", "desk", "power-off"}), 0);
    ASSERT_EQ(w().Command({"event", "desk", "power-on"}), 0);
    std::string desk;
    ASSERT_TRUE(WaitFor([&] { return InSubnet(desk = Address("desk", "eth0"), "192.168.147."); }, 20000)) << desk;
    std::string out;
    EXPECT_EQ(w().Exec("desk", "busybox ping -c 1 -W 2 192.168.147.1", &out), 0) << out;
    EXPECT_EQ(w().Exec("nvr", "busybox ping -c 1 -W 2 " + desk, &out), 0) << out;
    // The home network's router is another segment: its server never answered the desk.
    EXPECT_FALSE(InSubnet(Address("pc", "eth0"), "192.168.147."));
}

// Copies the simulator with its stand-ins and driver into `root`/sim as the build lays them out.
void CopySimulator(const fs::path& root) {
    fs::path built = fs::path(SimBinary()).parent_path();
    fs::create_directories(root / "sim" / "driver");
    fs::copy(built / "airbond-sim", root / "sim");
    fs::copy(built / "standins", root / "sim" / "standins", fs::copy_options::copy_symlinks | fs::copy_options::recursive);
    fs::copy(built / "driver" / "libairbond-simdriver.so", root / "sim" / "driver");
}

TEST(SimulatorUnderTmp, NodesStillSeeItsProgramsThroughTheirPrivateTmp) {
    REQUIRE_ROOT();
    testsupport::TempDir tmp;
    CopySimulator(tmp.path());
    SimWorld world(R"({"name": "undertmp", "nodes": [{"name": "a", "role": "camera", "program": ""}]})",
                   tmp.Path("sim/airbond-sim"));
    ASSERT_TRUE(world.running()) << world.Output();
    std::string out;
    ASSERT_EQ(world.Exec("a", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko && command -v hostapd && "
                              "ls /sys/class/net && echo $LD_PRELOAD",
                         &out),
              0)
        << out;
    EXPECT_NE(out.find(tmp.Path("sim/standins/hostapd")), std::string::npos) << out;
    EXPECT_NE(out.find("wlan0"), std::string::npos) << out;
    // /tmp itself stays the node's own.
    ASSERT_EQ(world.Exec("a", "touch /tmp/node-only && ls /tmp", &out), 0);
    EXPECT_FALSE(fs::exists("/tmp/node-only"));
}

TEST(SimulatorUnderTmp, RefusesClearlyWhenItLiesDirectlyInAFolderOfTmp) {
    REQUIRE_ROOT();
    testsupport::TempDir tmp;
    fs::copy(SimBinary(), tmp.Path("airbond-sim"));
    std::string out;
    int rc = RunCapture(tmp.Path("airbond-sim") + " run --timeout 5 2>&1", &out);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_NE(out.find("nodes mount a private /tmp"), std::string::npos) << out;
}

}  // namespace
