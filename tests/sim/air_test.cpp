// End to end: nodes in their sandboxes, the stand-ins, the air between them. Needs root.
#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/FieldText.h"
#include "PrivTable.h"
#include "NodeSandbox.h"
#include "SimWorld.h"
#include "platform/quorl_types.h"

namespace {

using namespace simtest;

// Has to be a macro: GTEST_SKIP returns from the function it is expanded in, which must therefore
// return void.
#define REQUIRE_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "node sandboxes need root"

// a hears b; c is far away from both. No host programs: the tests drive the stand-ins.
const char* kTrio = R"({"name": "trio", "radio": {"floor_dbm": -75},
  "nodes": [
    {"name": "a", "role": "recorder", "mac": "02:00:00:00:00:0a", "x": 0, "y": 0, "program": "", "eth": "lan"},
    {"name": "b", "role": "camera", "mac": "02:00:00:00:00:0b", "x": 20, "y": 0, "program": "", "eth": "lan"},
    {"name": "c", "role": "camera", "mac": "02:00:00:00:00:0c", "x": 900, "y": 0, "program": ""}]})";

// Each test gets its own three-node world, so daemons, link overrides and power events of one test
// do not reach the next.
class AirTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so no body calls w()
    // while world_ is still null.
    void SetUp() override {
        REQUIRE_ROOT();
        world_ = std::make_unique<SimWorld>(kTrio);
        ASSERT_TRUE(world_->running()) << world_->Output();
    }
    SimWorld& w() { return *world_; }
    std::unique_ptr<SimWorld> world_;
};

// Asks the kernel for the link state of one port as the given node sees it: 1 for link, 0 for
// none. A failed ioctl gives -1, so a missing interface is not mistaken for a pulled cable. The
// guard must be in place before the socket is created, because a socket belongs to the network
// namespace it was made in.
int EthtoolLink(pid_t node, const char* ifname) {
    airsim::NetnsGuard in(node);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ethtool_value link{};
    link.cmd = ETHTOOL_GLINK;
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", ifname);
    ifr.ifr_data = reinterpret_cast<char*>(&link);
    int rc = ioctl(s, SIOCETHTOOL, &ifr);
    close(s);
    return rc == 0 ? static_cast<int>(link.data) : -1;
}

TEST_F(AirTest, NodeBootsInItsSandboxAndTheChipAppearsAfterInsmod) {
    std::string out;
    ASSERT_EQ(w().Exec("a", "hostname; ls /sys/class/net; ls /mnt/mtd/wfcfg; ps", &out), 0) << out;
    EXPECT_EQ(out.rfind("a\n", 0), 0u);
    EXPECT_NE(out.find("eth0"), std::string::npos);
    EXPECT_EQ(out.find("wlan0"), std::string::npos);
    for (const char* file : {"hostapd.conf", "wpa_supplicant.conf", "vkt330m_wifi_usb.ko", "llc.ko", "stp.ko",
                             "bridge.ko", "setip.sh", "setethip.sh", "airbond.cfg", "airbond.install"}) {
        EXPECT_NE(out.find(file), std::string::npos) << file;
    }
    // busybox ps of the node lists its own processes only, its init first.
    EXPECT_NE(out.find("    1 root     airbond-sim __node a"), std::string::npos) << out;

    // The expected output is the MAC from the node's description followed by grep's line count.
    // Plain ifconfig lists interfaces that are up, so a count of 2 means both wlan0 and p2p0 came
    // up.
    ASSERT_EQ(w().Exec("a", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko && ifconfig wlan0 up && ifconfig p2p0 up "
                            "&& cat /sys/class/net/wlan0/address && ifconfig | grep -c -e wlan0 -e p2p0", &out), 0);
    EXPECT_EQ(out, "02:00:00:00:00:0a\n2\n");
    EXPECT_NE(w().Exec("a", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko"), 0);  // already loaded
    EXPECT_NE(w().Exec("a", "insmod /mnt/mtd/wfcfg/missing.ko"), 0);
    ASSERT_EQ(w().Exec("a", "rmmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko && ls /sys/class/net", &out), 0);
    EXPECT_EQ(out.find("wlan0"), std::string::npos);
}

TEST_F(AirTest, HostapdShowsItsMonitorInterfaceUntilKilled) {
    std::string out;
    StartAccessPoint(w(), "a");
    EXPECT_EQ(w().Exec("a", "ifconfig | grep mon.", &out), 0);
    EXPECT_EQ(out.rfind("mon.wlan0", 0), 0u) << out;
    w().Exec("a", "busybox killall hostapd");
    EXPECT_TRUE(WaitFor([&] { return w().Exec("a", "ifconfig | grep mon.") != 0; }, kSettleMs));
    // The daemon may still be on its way out when its interface goes, but it is reaped: no
    // zombie stays behind for ps to match.
    EXPECT_TRUE(WaitFor(
        [&] {
            // The first grep drops the pipeline's own processes, whose command lines also contain
            // the word hostapd. The printed count is compared instead of the exit status, since
            // grep -c exits with 1 when it counts 0.
            w().Exec("a", "ps | grep -v grep | grep -c hostapd", &out);
            return out == "0\n";
        },
        kSettleMs))
        << out;
}

// The cell has to be complete before the kill, otherwise DISCONNECTED would not prove that the
// loss of the daemon ended it. Restarting hostapd on a, with b's supplicant left running, then
// shows that the station reconnects by itself.
TEST_F(AirTest, KillingADaemonFromOutsideEndsItsCell) {
    StartAccessPoint(w(), "a");
    StartStation(w(), "b", "a");
    ASSERT_TRUE(WaitFor([&] { return WpaState(w(), "b") == "wpa_state=COMPLETED\n"; }, kSettleMs));
    ASSERT_EQ(w().Command({"kill", "a", "hostapd"}), 0);
    EXPECT_TRUE(WaitFor([&] { return WpaState(w(), "b") == "wpa_state=DISCONNECTED\n"; }, kSettleMs));
    EXPECT_NE(w().Command({"kill", "a", "hostapd"}), 0);  // nothing left to kill
    // The supplicant finds the cell again once it is back.
    w().Exec("a", "hostapd /mnt/mtd/wfcfg/hostapd.conf -B");
    EXPECT_TRUE(WaitFor([&] { return WpaState(w(), "b") == "wpa_state=COMPLETED\n"; }, kSettleMs));
}

TEST_F(AirTest, MonitorModeHearsTheCellsOfItsChannel) {
    StartAccessPoint(w(), "a");
    // The mode is switched while the interface is down and the channel is set once it is up again.
    // The && chain makes a failure of any step fail the assertion.
    ASSERT_EQ(w().Exec("b", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko && ifconfig wlan0 down && "
                            "iwconfig wlan0 mode monitor && ifconfig wlan0 up && iwconfig wlan0 channel 38"), 0);
    // The kernel's counter is cumulative, so the checks compare readings from before and after the
    // traffic rather than absolute values.
    auto heard = [&] {
        std::string out;
        w().Exec("b", "cat /sys/class/net/wlan0/statistics/rx_packets", &out);
        return std::atoi(out.c_str());
    };
    int before = heard();
    w().Exec("a", "ifconfig wlan0 10.79.0.1 up && busybox arping -c 2 -w 2 -I wlan0 10.79.0.9");
    // Two ARP requests are sent, so the counter rises by at least 2; other frames of the cell may
    // add to it.
    EXPECT_GE(heard(), before + 2);
    ASSERT_EQ(w().Exec("b", "iwconfig wlan0 channel 6"), 0);
    // Taken again after the channel change, so frames still counted on channel 38 do not spoil the
    // exact comparison below.
    before = heard();
    w().Exec("a", "busybox arping -c 2 -w 2 -I wlan0 10.79.0.9");
    EXPECT_EQ(heard(), before);  // another channel hears nothing
}

TEST_F(AirTest, StationAssociatesAndPingAndLimitedBroadcastCross) {
    StartAccessPoint(w(), "a");
    StartStation(w(), "b", "a");
    ASSERT_TRUE(WaitFor([&] { return WpaState(w(), "b") == "wpa_state=COMPLETED\n"; }, kSettleMs)) << WpaState(w(), "b");
    std::string out;
    w().Exec("b", "wpa_cli -p /tmp/wpa_supplicant -i wlan0 scan_result", &out);
    // The scan result lists frequencies, not channels: channel 38 is 5000 + 5 * 38 = 5190 MHz.
    EXPECT_NE(out.find("02:00:00:00:00:0a\t5190\t"), std::string::npos) << out;

    ASSERT_EQ(w().Exec("a", "ifconfig wlan0 10.77.0.1 netmask 255.255.255.0 && route add default dev wlan0"), 0);
    ASSERT_EQ(w().Exec("b", "ifconfig wlan0 10.77.0.2 netmask 255.255.255.0 && route add default dev wlan0"), 0);
    EXPECT_EQ(w().Exec("b", "busybox ping -c 1 -W 3 10.77.0.1", &out), 0) << out;

    int rx, tx;
    {
        // Each socket is opened inside its node's network namespace and stays bound to it after
        // the guard's scope ends, so the rest of the test can use both sockets from one process.
        airsim::NetnsGuard in(w().NodePid("a"));
        rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    {
        airsim::NetnsGuard in(w().NodePid("b"));
        tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(10101);
    addr.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    int on = 1;
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Linux refuses a send to a broadcast address with EACCES unless this option is set.
    setsockopt(tx, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ASSERT_EQ(sendto(tx, "hello", 5, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 5);
    pollfd p{rx, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    char buf[16] = {};
    EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");
    close(rx);
    close(tx);
}

// b first joins with the right passphrase, which proves that range and configuration are fine, so
// its later failure can only come from the changed psk. c runs through the whole test and has had
// even longer to associate.
TEST_F(AirTest, WrongPassphraseOrOutOfRangeNeverAssociates) {
    StartAccessPoint(w(), "a");
    StartStation(w(), "c", "a");  // right network, too far
    w().Exec("b", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko");
    StartStation(w(), "b", "a");
    EXPECT_TRUE(WaitFor([&] { return WpaState(w(), "b") == "wpa_state=COMPLETED\n"; }, kSettleMs));
    w().Exec("b", "busybox killall wpa_supplicant");
    // The air lets the old supplicant go when it dies, not when it is signalled.
    ASSERT_TRUE(WaitFor([&] { return WpaState(w(), "b").find("wpa_state=") == std::string::npos; }, kSettleMs));
    w().Exec("b", "sed -i 's/^psk=.*/psk=\"wrong-pass\"/' /mnt/mtd/wfcfg/wpa_supplicant.conf && "
                  "wpa_supplicant -i wlan0 -c /mnt/mtd/wfcfg/wpa_supplicant.conf -B");
    // That something does not happen cannot be polled for, so this is a fixed wait instead of
    // WaitFor.
    usleep(1000 * 1000);  // radio ticks in which an association would happen
    EXPECT_EQ(WpaState(w(), "b"), "wpa_state=SCANNING\n");
    EXPECT_EQ(WpaState(w(), "c"), "wpa_state=SCANNING\n");
}

// Copies the terminating zero as well: "get_rssi" becomes 9 bytes.
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.c_str(), s.c_str() + s.size() + 1); }

// What `node` hears; a driver that does not answer fails the test and hears nothing.
std::vector<_Wifi_Recv_Info> Heard(const SimWorld& w, const std::string& node, uint16_t channel,
                                   const std::vector<std::array<uint8_t, 6>>& macs = {}) {
    auto records = DriverScan(w, node, channel, macs);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(records.has_value()) << "the driver did not answer";
    return records.value_or(std::vector<_Wifi_Recv_Info>{});
}

TEST_F(AirTest, ScanReportsNeighboursUserDataWithModelledRssiAndNothingOutOfRange) {
    for (const char* n : {"a", "b", "c"}) StartAccessPoint(w(), n);
    pid_t a = w().NodePid("a"), c = w().NodePid("c");
    std::vector<uint8_t> none;
    const std::string dataA = "AWRhYmNk\r\n", dataC = "AmRjY2Nj";
    EXPECT_TRUE(DriverRequest(w(), a, simdriver::kIoctlInsertData, Text(dataA), none));
    EXPECT_TRUE(DriverRequest(w(), c, simdriver::kIoctlInsertData, Text(dataC), none));

    auto records = Heard(w(), "b", 38);
    // By the path loss formula below, c at 880 m from b would arrive at about -108 dBm, well under
    // the -75 dBm floor of the world.
    ASSERT_EQ(records.size(), 1u);  // c is out of range
    const _Wifi_Recv_Info& r = records[0];
    EXPECT_STREQ(r.data, dataA.c_str());
    EXPECT_EQ(r.rssi, -59);  // 20 dBm - 40 dB - 30 log10(20 m), rounded
    EXPECT_EQ(r.channel, 38);
    const uint8_t macA[6] = {2, 0, 0, 0, 0, 0x0a};
    EXPECT_EQ(std::memcmp(r.bssid, macA, 6), 0);
    EXPECT_EQ(libzet::FieldText(r.ssid, sizeof r.ssid).rfind("NVR_", 0), 0u);

    EXPECT_TRUE(Heard(w(), "b", 36).empty());  // nobody on that channel
    EXPECT_TRUE(Heard(w(), "b", 38, {{2, 0, 0, 0, 0, 0x0c}}).empty());  // not asked for a
    EXPECT_EQ(Heard(w(), "b", 38, {{2, 0, 0, 0, 0, 0x0a}}).size(), 1u);
    EXPECT_EQ(Heard(w(), "b", 0).size(), 1u);  // every channel

    // A modelled link override changes what the scan measures.
    ASSERT_EQ(w().Command({"link", "a", "b", "-70"}), 0);
    records = Heard(w(), "b", 38);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rssi, -70);
}

TEST_F(AirTest, DriverAnswersStateRateRssiAndBestChannel) {
    StartAccessPoint(w(), "a");
    StartStation(w(), "b", "a");
    ASSERT_TRUE(WaitFor([&] { return WpaState(w(), "b") == "wpa_state=COMPLETED\n"; }, kSettleMs));
    pid_t a = w().NodePid("a"), b = w().NodePid("b");
    std::vector<uint8_t> none, word(4);
    EXPECT_TRUE(DriverRequest(w(), b, simdriver::kIoctlGetState, none, word));
    EXPECT_EQ(word[0], 1);
    EXPECT_TRUE(DriverRequest(w(), b, simdriver::kIoctlGetTpRate, none, word));
    // The rate is read as a 16-bit little-endian number from the first two bytes of the reply.
    EXPECT_GT(word[0] | (word[1] << 8), 0);

    std::vector<uint8_t> rssiArea(quorl::kRssiReplyBytes, 0), cmd = Text("get_rssi");
    EXPECT_TRUE(DriverRequest(w(), a, simdriver::kIoctlCommon, cmd, rssiArea));
    int32_t staRssi;
    // The two sides fill different places of the reply: the access point has its station's RSSI at
    // byte 8 and that station's MAC from byte 12, while the station has its own RSSI at byte 4.
    // memcpy reads them from the byte buffer without alignment or aliasing trouble.
    std::memcpy(&staRssi, &rssiArea[8], 4);
    EXPECT_EQ(staRssi, -59);
    EXPECT_EQ(rssiArea[12 + 5], 0x0b);  // b's MAC, last byte
    EXPECT_TRUE(DriverRequest(w(), b, simdriver::kIoctlCommon, cmd, rssiArea));
    std::memcpy(&staRssi, &rssiArea[4], 4);
    EXPECT_EQ(staRssi, -59);

    std::vector<uint8_t> best(sizeof(BestChannelRequest), 0);
    best[0] = 1;
    best[1] = 11;
    // One buffer is both request and reply, so it is sized for the whole request structure and the
    // answer is picked out at its offset afterwards.
    EXPECT_TRUE(DriverRequest(w(), b, simdriver::kIoctlBestChScan, best, best));
    EXPECT_EQ(best[quorl::kBestChannelReplyOffset], 1);  // a serves channel 38, so channel 1 is free
}

TEST_F(AirTest, PowerOffDropsTheLinkAndPowerOnBootsAgain) {
    StartAccessPoint(w(), "a");
    StartStation(w(), "b", "a");
    ASSERT_TRUE(WaitFor([&] { return WpaState(w(), "b") == "wpa_state=COMPLETED\n"; }, kSettleMs));
    // Reading carrier fails while an interface is down, so this success shows that wlan0 is up.
    // The later "0" therefore means a lost link on an interface that is still up.
    EXPECT_EQ(w().Exec("b", "cat /sys/class/net/wlan0/carrier"), 0);
    ASSERT_EQ(w().Command({"event", "a", "power-off"}), 0);
    EXPECT_TRUE(WaitFor([&] { return WpaState(w(), "b") == "wpa_state=DISCONNECTED\n"; }, kSettleMs)) << WpaState(w(), "b");
    std::string out;
    w().Exec("b", "cat /sys/class/net/wlan0/carrier", &out);
    EXPECT_EQ(out, "0\n");
    EXPECT_NE(w().Exec("a", "true"), 0);  // powered off
    ASSERT_EQ(w().Command({"event", "a", "power-on"}), 0);
    EXPECT_EQ(w().Exec("a", "ls /sys/class/net", &out), 0);
    EXPECT_EQ(out, "eth0\nlo\n");  // a fresh boot: the chip is not loaded yet
}

TEST_F(AirTest, CablePullFlipsTheEthtoolLinkReport) {
    pid_t a = w().NodePid("a");
    EXPECT_EQ(EthtoolLink(a, "eth0"), 0);  // a port that is down has no link, as with any NIC
    ASSERT_EQ(w().Exec("a", "ifconfig eth0 up"), 0);
    ASSERT_EQ(w().Exec("c", "ifconfig eth0 up"), 0);
    EXPECT_EQ(EthtoolLink(a, "eth0"), 1);
    EXPECT_EQ(EthtoolLink(w().NodePid("c"), "eth0"), 0);  // no cable at all
    ASSERT_EQ(w().Command({"event", "a", "unplug-eth"}), 0);
    EXPECT_EQ(EthtoolLink(a, "eth0"), 0);
    // A power cycle does not put the cable back.
    ASSERT_EQ(w().Command({"event", "a", "power-off"}), 0);
    ASSERT_EQ(w().Command({"event", "a", "power-on"}), 0);
    // The power cycle starts a new init for the node, so the pid taken at the start no longer
    // leads to its namespace.
    a = w().NodePid("a");
    // The port comes back down after boot. Unless it is raised first, a link report of 0 would say
    // nothing about the cable.
    ASSERT_EQ(w().Exec("a", "ifconfig eth0 up"), 0);
    EXPECT_EQ(EthtoolLink(a, "eth0"), 0);
    ASSERT_EQ(w().Command({"event", "a", "plug-eth"}), 0);
    EXPECT_EQ(EthtoolLink(a, "eth0"), 1);
    // The wired segment carries traffic too.
    ASSERT_EQ(w().Exec("a", "ifconfig eth0 10.78.0.1 netmask 255.255.255.0 up"), 0);
    ASSERT_EQ(w().Exec("b", "ifconfig eth0 10.78.0.2 netmask 255.255.255.0 up"), 0);
    EXPECT_EQ(w().Exec("b", "busybox ping -c 1 -W 3 10.78.0.1"), 0);
}

TEST_F(AirTest, CommandsRejectUnknownNodesAndEvents) {
    std::string out;
    EXPECT_NE(w().Command({"event", "ghost", "power-off"}, &out), 0);
    EXPECT_NE(out.find("no node ghost"), std::string::npos);
    EXPECT_NE(w().Command({"event", "a", "explode"}), 0);
    // A link level of 12 is refused, whereas the scan test sets -70 successfully.
    EXPECT_NE(w().Command({"link", "a", "b", "12"}), 0);
    EXPECT_NE(w().Exec("ghost", "true"), 0);
}

}  // namespace
