// The recorder end to end on the simulator: it boots from its installation files, serves its
// access point, advertises itself in its beacon, announces itself over UDP and admits cameras
// while network pairing is on. Needs root. Kit secrets are compared inside the tests, never printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "recorder_world.h"

namespace {

using namespace simtest;
using namespace e2e;

// A recorder on the LAN, a camera that has the recorder in its paired list but is not yet in
// the recorder's, and a bare node to scan and listen from.
nlohmann::json BootWorld() {
    nlohmann::json w = R"({"name": "rec-boot", "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0, "eth": "lan", "paired": []},
        {"name": "cam", "role": "camera", "x": 20, "y": 0, "paired": ["nvr"], "wired_repeater": false},
        {"name": "pc", "role": "host", "x": 10, "y": 5, "program": ""}]})"_json;
    w["kit"] = KitJson();
    w["nodes"][0]["program"] = RecorderBoot(AppProgram("airbond-nvr"));
    return w;
}

// Recorder announcement: the tag, the recorder's MAC, two zero bytes of its parent field.
std::string RecorderAnnouncement() { return "quorl" + MacBytes(kNvrMac) + std::string(2, '\0'); }

void ExpectAccessPointServesTheWrittenConf(const SimWorld& w) {
    std::string cmdline;
    ASSERT_EQ(w.Exec("nvr", "cat /proc/$(busybox pidof hostapd)/cmdline | tr '\\0' ' '", &cmdline), 0);
    EXPECT_NE(cmdline.find("hostapd /mnt/mtd/wfcfg/hostapd.conf"), std::string::npos) << cmdline;
    const std::string conf = w.NodeFile("nvr", "hostapd.conf");
    EXPECT_EQ(ConfValue(conf, "ssid"), "NVR_000001");
    EXPECT_EQ(ConfValue(conf, "channel"), "38");
    EXPECT_EQ(ConfValue(conf, "wpa"), "2");
    EXPECT_TRUE(ConfValue(conf, "wpa_passphrase") == kKitPass) << "hostapd.conf holds another pass phrase";
}

void ExpectBeaconAdvertisesTheRecorder(const SimWorld& w) {
    ASSERT_EQ(w.Exec("pc", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko"), 0);
    _Wifi_Recv_Info seen{};
    testsupport::BeaconFields f;
    ASSERT_TRUE(WaitFor([&] { return ScanBeacon(w, "pc", kNvrMac, seen, f); }, 10000)) << "no beacon data from the recorder";
    EXPECT_EQ(FieldText(seen.ssid, sizeof seen.ssid), "NVR_000001");
    EXPECT_EQ(seen.channel, 38);
    const std::string text = FieldText(seen.data, sizeof seen.data);
    EXPECT_EQ(text.size(), 94u);
    EXPECT_EQ(text.substr(76, 2), "\r\n");
    EXPECT_EQ(f.level, 1);
    EXPECT_EQ(f.rela, 100);
    EXPECT_EQ(f.ssid, "NVR_000001");
    EXPECT_TRUE(f.passwd == kKitPass) << "decrypted pass phrase differs (" << f.passwd.size() << " bytes)";
    EXPECT_EQ(f.wpa, 1);
}

// Associates the bare node with the recorder's access point and gives it an address there.
void JoinRecorderNetwork(const SimWorld& w) {
    StartStation(w, "pc", "nvr");
    ASSERT_TRUE(WaitFor([&] { return WpaState(w, "pc") == "wpa_state=COMPLETED\n"; }, 10000)) << WpaState(w, "pc");
    ASSERT_EQ(w.Exec("pc", "ifconfig wlan0 192.168.147.50 netmask 255.255.255.0 up && route add default dev wlan0"),
              0);
}

// The control protocol over the recorder's own network: answered, except set-ssid, which a
// recorder whose hostapd.conf names its SSID ignores without a reply.
void ExpectProtocolOverTheAccessPoint(const SimWorld& w) {
    const std::string ctl = std::string(AIRBOND_CTL_BIN) + " --to 192.168.147.1 --timeout 4 ";
    std::string out;
    EXPECT_EQ(w.Exec("pc", ctl + "start-loop 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("start-loop: done (reply from 192.168.147.1, stamp "), std::string::npos) << out;
    EXPECT_EQ(w.Exec("pc", ctl + "set-ssid NVR_Other 2>&1", &out), 3) << out;
    EXPECT_NE(out.find("ignores set-ssid"), std::string::npos) << out;
    EXPECT_EQ(ConfValue(w.NodeFile("nvr", "hostapd.conf"), "ssid"), "NVR_000001");
}

TEST(RecorderE2E, BootsAdvertisesAnnouncesAndAdmitsACamera) {
    REQUIRE_ROOT();
    const auto start = std::chrono::steady_clock::now();
    SimWorld w(BootWorld().dump());
    ASSERT_TRUE(w.running()) << w.Output();
    Socket fromNvr(BroadcastReceiver(w, "nvr", kAnnouncePort));
    ASSERT_GE(fromNvr.fd, 0);

    ASSERT_TRUE(WaitFor([&] { return AdvertisedLevel(w, "nvr") == 1; }, 40000)) << w.NodeLog("nvr");
    const double bootSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ figure ] recorder advertises level 1 after " << bootSeconds << " s\n";

    ExpectAccessPointServesTheWrittenConf(w);
    ExpectBeaconAdvertisesTheRecorder(w);
    ASSERT_NO_FATAL_FAILURE(JoinRecorderNetwork(w));

    // The start-up SSID requests reach the recorder's subnet while announcements go on.
    ASSERT_EQ(w.Exec("pc", AIRBOND_CTL_BIN " --listen --count 1 --timeout 40 >/tmp/listen.out 2>&1 &"), 0);
    Socket atPc(BroadcastReceiver(w, "pc", kAnnouncePort));
    ASSERT_GE(atPc.fd, 0);
    const auto announcements = Collect(atPc.fd, 2, 40000, IsAnnouncementFrom(kNvrMac));
    ASSERT_EQ(announcements.size(), 2u) << "recorder announcements received by an associated node";
    for (const auto& a : announcements) EXPECT_EQ(a.bytes, RecorderAnnouncement());
    const double gap = std::chrono::duration<double>(announcements[1].at - announcements[0].at).count();
    std::cout << "[ figure ] recorder announcements " << gap << " s apart\n";
    EXPECT_GT(gap, 9.0);
    EXPECT_LT(gap, 14.0);
    std::string listened;
    EXPECT_TRUE(WaitFor(
        [&] {
            w.Exec("pc", "cat /tmp/listen.out", &listened);
            return listened.find("SSID request from 192.168.147.1") != std::string::npos;
        },
        40000))
        << listened;

    ExpectProtocolOverTheAccessPoint(w);

    // The camera joins and announces itself; the recorder (network pairing on) admits it once.
    ASSERT_TRUE(WaitFor([&] { return PairedEntries(w.NodeFile("nvr", "airbond.cfg")).size() == 1; }, 60000))
        << w.NodeLog("nvr");
    const auto entries = PairedEntries(w.NodeFile("nvr", "airbond.cfg"));
    EXPECT_EQ(entries[0].mac, kCamMac);
    EXPECT_EQ(entries[0].mode, 0) << "a wireless camera is admitted as mode 0";
    Drain(fromNvr.fd);
    const auto later = Collect(fromNvr.fd, 2, 30000, IsAnnouncementFrom(kCamMac));
    EXPECT_EQ(later.size(), 2u) << "the camera keeps announcing";
    EXPECT_EQ(Occurrences(w.NodeLog("nvr"), "pair success\n"), 1);
    EXPECT_EQ(PairedEntries(w.NodeFile("nvr", "airbond.cfg")).size(), 1u);
}

// Without usable installation settings the recorder program stops before touching the radio,
// saying what is wrong without showing any secret.
TEST(RecorderE2E, RefusesToStartWithoutUsableInstallationSettings) {
    REQUIRE_ROOT();
    nlohmann::json world = R"({"name": "rec-install", "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0, "program": ""}]})"_json;
    world["kit"] = KitJson();
    SimWorld w(world.dump());
    ASSERT_TRUE(w.running()) << w.Output();
    const std::string run = AppProgram("airbond-nvr") + " 2>&1; echo \"exit=$?\"";
    struct Case {
        const char* what;
        const char* edit;  // applied to the node's installation settings first
        const char* named;
    };
    const Case cases[] = {
        {"malformed key", "sed -i 's/^aes_key=.*/aes_key=0011zz/' airbond.install", "aes_key"},
        {"short pass phrase", "sed -i 's/^ap_passphrase=.*/ap_passphrase=short/' airbond.install", "ap_passphrase"},
        {"missing file", "mv airbond.install airbond.install.away", "airbond.install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        w.Exec("nvr", std::string("cd /mnt/mtd/wfcfg && cp -p airbond.install.kept airbond.install 2>/dev/null || "
                                  "cp -p airbond.install airbond.install.kept; ") +
                          c.edit + " && " + run,
               &out);
        const bool leaked = out.find(kKitPass) != std::string::npos ||
                            out.find(KitJson()["aes_key"].get<std::string>()) != std::string::npos;
        ASSERT_FALSE(leaked) << "a secret was printed";
        EXPECT_NE(out.find("exit=78"), std::string::npos) << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
    }
    std::string modules;
    w.Exec("nvr", "ls /sys/class/net", &modules);
    EXPECT_EQ(modules.find("wlan0"), std::string::npos) << "the radio was brought up";
}

// The same camera with a recorder whose network pairing is off: its announcements arrive and
// wait unread; nothing is admitted until pairing is switched on, then the camera is, once.
TEST(RecorderE2E, NetworkPairingOffAdmitsNothingUntilSwitchedOn) {
    REQUIRE_ROOT();
    nlohmann::json world = R"({"name": "rec-pairing", "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0, "eth": "lan", "paired": []},
        {"name": "cam", "role": "camera", "x": 20, "y": 0, "paired": ["nvr"], "wired_repeater": false}]})"_json;
    world["kit"] = KitJson();
    // With its own addressing: the camera's announcements leave once it holds a lease.
    world["nodes"][0]["program"] = RecorderBoot(E2E_PAIRING_RECORDER);
    SimWorld w(world.dump());
    ASSERT_TRUE(w.running()) << w.Output();
    Socket atNvr(BroadcastReceiver(w, "nvr", kAnnouncePort));
    ASSERT_GE(atNvr.fd, 0);

    const auto heard = Collect(atNvr.fd, 2, 80000, IsAnnouncementFrom(kCamMac));
    ASSERT_EQ(heard.size(), 2u) << "camera announcements reach the recorder's node\n" << w.NodeLog("cam");
    const std::string log = w.NodeLog("nvr");
    ASSERT_NE(log.find("network pairing off"), std::string::npos) << log;
    EXPECT_TRUE(PairedEntries(w.NodeFile("nvr", "airbond.cfg")).empty());
    EXPECT_EQ(Occurrences(log, "pair success\n"), 0);

    ASSERT_EQ(w.Exec("nvr", "touch /tmp/net-pairing"), 0);
    ASSERT_TRUE(WaitFor([&] { return PairedEntries(w.NodeFile("nvr", "airbond.cfg")).size() == 1; }, 15000))
        << w.NodeLog("nvr");
    EXPECT_EQ(PairedEntries(w.NodeFile("nvr", "airbond.cfg"))[0].mac, kCamMac);
    Drain(atNvr.fd);
    EXPECT_EQ(Collect(atNvr.fd, 1, 20000, IsAnnouncementFrom(kCamMac)).size(), 1u);
    EXPECT_EQ(Occurrences(w.NodeLog("nvr"), "pair success\n"), 1);
}

}  // namespace
