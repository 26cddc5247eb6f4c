// The device control protocol end to end: airbond-ctl on a LAN host drives the recorder program
// in its node. Needs root. Pass phrases are compared inside the test, never printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "recorder_world.h"

namespace {

using namespace simtest;
using namespace e2e;

// Differs from the other pass phrases in play only if the kit keeps them apart; set-region must
// move this one from the installation settings into hostapd.conf.
constexpr const char* kChannelPass = "chan-pass-0815";
// Format directives and shell syntax must reach hostapd.conf as plain text.
constexpr const char* kNewSsid = "NVR_%s%n$(id)`ls`";

// The recorder's hostapd.conf names no SSID with "NVR" in it, so the SSID may be set once over
// the protocol. Recorder and host share a LAN with fixed addresses.
nlohmann::json CtlWorld() {
    // The recorder has no "paired" key here, and ExpectLoopControl relies on its saved list
    // starting with exactly one entry. The camera's program is empty.
    nlohmann::json w = R"({"name": "rec-ctl", "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0, "eth": "lan"},
        {"name": "cam", "role": "camera", "x": 20, "y": 0, "program": ""},
        {"name": "pc", "role": "host", "x": 5, "y": 5, "eth": "lan",
         "program": "ifconfig eth0 10.9.0.2 netmask 255.255.255.0 up"}]})"_json;
    w["kit"] = KitJson();
    w["nodes"][0]["settings"] = {{"set_channel_passphrase", kChannelPass}};
    w["nodes"][0]["program"] = RecorderBoot(AppProgram("airbond-nvr"),
                                            "sed -i 's/^ssid=.*/ssid=Factory_AP/' hostapd.conf && "
                                            "ifconfig eth0 10.9.0.1 netmask 255.255.255.0 up");
    return w;
}

// Keeps only a reference, so the SimWorld must outlive it. The getters read the node afresh on
// each call, which lets them be polled inside WaitFor.
class RecorderCtl {
public:
    explicit RecorderCtl(const SimWorld& w) : w_(w) {}

    // airbond-ctl on the LAN host; its exit code, its output in `out`.
    int Run(const std::string& args, std::string* out = nullptr) const {
        // The arguments go through a shell, so callers must quote special characters themselves.
        // Standard error is merged into the output, so a failed assertion shows it too.
        return w_.Exec("pc", std::string(AIRBOND_CTL_BIN) + " --to 10.9.0.1 --timeout 20 " + args + " 2>&1", out);
    }

    std::string Conf(const std::string& key) const { return ConfValue(w_.NodeFile("nvr", "hostapd.conf"), key); }
    std::string Install(const std::string& key) const { return ConfValue(w_.NodeFile("nvr", "airbond.install"), key); }

    std::string HostapdPid() const {
        // The exit code is ignored on purpose: an empty string means that no hostapd is running,
        // and ExpectStopped waits for just that.
        std::string pid;
        w_.Exec("nvr", "busybox pidof hostapd", &pid);
        return pid;
    }

private:
    const SimWorld& w_;
};

// The stamp airbond-ctl printed for the reply it accepted, as the recorder logs it ("%llx").
std::string ReplyStamp(const std::string& ctlOutput) {
    // The marker ", stamp " is 8 characters long, so at + 8 is the first hex digit. Up to 16
    // digits are parsed and printed again to drop leading zeros: 000000000000001f becomes 1f, the
    // form "%llx" gives. Without the marker the result is empty.
    const size_t at = ctlOutput.find(", stamp ");
    if (at == std::string::npos) return "";
    char text[24];
    std::snprintf(text, sizeof text, "%llx", std::stoull(ctlOutput.substr(at + 8, 16), nullptr, 16));
    return text;
}

void ExpectSetSsidRestartsTheAccessPoint(const SimWorld& w, const RecorderCtl& ctl) {
    // Taken before the command, as the restart is recognised by a changed process id.
    const std::string before = ctl.HostapdPid();
    ASSERT_FALSE(before.empty());
    std::string out;
    // The single quotes keep the local shell from running $(id) and `ls`, so the SSID reaches
    // airbond-ctl unchanged.
    ASSERT_EQ(ctl.Run(std::string("set-ssid '") + kNewSsid + "'", &out), 0) << out << w.NodeLog("nvr");
    EXPECT_NE(out.find("set-ssid: done (reply from 10.9.0.1, stamp "), std::string::npos) << out;
    const std::string stamp = ReplyStamp(out);
    ASSERT_FALSE(stamp.empty()) << out;
    // The " ." after the stamp ends the match, so a longer stamp that merely begins with the same
    // digits does not count.
    EXPECT_NE(w.NodeLog("nvr").find("Stamp=" + stamp + " ."), std::string::npos)
        << "the recorder received another stamp than the one its reply echoed";
    EXPECT_EQ(ctl.Conf("ssid"), kNewSsid);
    EXPECT_NE(w.NodeLog("nvr").find(std::string("UpdateApConfig ret = 0 ssid : ") + kNewSsid + " "), std::string::npos);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both pass phrases on failure.
    EXPECT_TRUE(ctl.Conf("wpa_passphrase") == ctl.Install("set_ssid_passphrase"))
        << "hostapd.conf does not hold the set-SSID pass phrase";
    // The process id is empty between stop and start, which also differs from the old one; only a
    // non-empty new id proves a restart.
    EXPECT_TRUE(WaitFor([&] { return !ctl.HostapdPid().empty() && ctl.HostapdPid() != before; }, 10000))
        << "the access point was not restarted";
    _Wifi_Recv_Info record{};
    testsupport::BeaconFields beacon;
    EXPECT_TRUE(WaitFor(
        [&] { return ScanBeacon(w, "pc", kNvrMac, record, beacon) && beacon.ssid == kNewSsid && beacon.level == 1; },
        20000))
        << "the loop runs again and advertises the new SSID";
    EXPECT_EQ(FieldText(record.ssid, sizeof record.ssid), kNewSsid);

    // The first SSID set stays: a second command is answered and changes nothing.
    ASSERT_EQ(ctl.Run("set-ssid NVR_Other", &out), 0) << out;
    EXPECT_EQ(ctl.Conf("ssid"), kNewSsid);
}

// The log keeps growing, so callers compare this count with one taken before their command.
size_t LoopExits(const SimWorld& w) { return Occurrences(w.NodeLog("nvr"), "[DEBUG] creatLinkLoop exit  "); }

void ExpectStopped(const SimWorld& w, const RecorderCtl& ctl, size_t exitsBefore) {
    // Checked without waiting: airbond-ctl has already returned, so the exit line must be in the
    // log by now. The access point may take up to 5 seconds more.
    EXPECT_EQ(LoopExits(w), exitsBefore + 1) << "the loop thread ended before the reply";
    EXPECT_TRUE(WaitFor([&] { return ctl.HostapdPid().empty(); }, 5000)) << "a stopped loop takes the AP down";
}

void ExpectStarted(const SimWorld& w, const RecorderCtl& ctl) {
    const size_t starts = Occurrences(w.NodeLog("nvr"), "creat thread ");
    std::string out;
    ASSERT_EQ(ctl.Run("start-loop", &out), 0) << out;
    EXPECT_EQ(Occurrences(w.NodeLog("nvr"), "creat thread "), starts + 1);
}

void ExpectLoopControl(const SimWorld& w, const RecorderCtl& ctl) {
    ASSERT_EQ(PairedEntries(w.NodeFile("nvr", "airbond.cfg")).size(), 1u);
    size_t exits = LoopExits(w);
    std::string out;
    // Deleting a camera also ends the loop, so it has to be started again before stop-loop can be
    // tried.
    ASSERT_EQ(ctl.Run("delete-mac 02:ab:00:00:00:02", &out), 0) << out;
    EXPECT_TRUE(WaitFor([&] { return PairedEntries(w.NodeFile("nvr", "airbond.cfg")).empty(); }, 5000));
    ExpectStopped(w, ctl, exits);

    // Stopped again while its start-up still brings the access point up.
    ASSERT_NO_FATAL_FAILURE(ExpectStarted(w, ctl));
    // Read again because delete-mac has already added one exit to the count.
    exits = LoopExits(w);
    ASSERT_EQ(ctl.Run("stop-loop", &out), 0) << out;
    ExpectStopped(w, ctl, exits);

    ASSERT_NO_FATAL_FAILURE(ExpectStarted(w, ctl));
    EXPECT_TRUE(WaitFor([&] { return !ctl.HostapdPid().empty(); }, 10000)) << "the loop brings the AP back";
}

void ExpectRegionChoosesTheChannel(const SimWorld& w, const RecorderCtl& ctl) {
    std::string out;
    ASSERT_EQ(ctl.Run("set-region 0", &out), 0) << out;
    // atoi turns a missing or non-numeric channel into 0, which the lower bound then rejects.
    const int scanned = std::atoi(ctl.Conf("channel").c_str());
    EXPECT_GE(scanned, 1);
    EXPECT_LE(scanned, 14);
    ASSERT_EQ(ctl.Run("set-region 3", &out), 0) << out;
    EXPECT_EQ(ctl.Conf("channel"), "38");
    // Still the SSID set over the protocol, so this check depends on
    // ExpectSetSsidRestartsTheAccessPoint having run earlier.
    EXPECT_EQ(ctl.Conf("ssid"), kNewSsid);
    EXPECT_TRUE(ctl.Conf("wpa_passphrase") == kChannelPass) << "hostapd.conf does not hold the channel pass phrase";
    std::string bridge;
    w.Exec("nvr", "brctl show br0", &bridge);
    EXPECT_NE(bridge.find("wlan0"), std::string::npos) << "the access point left the recorder's network\n" << bridge;
}

TEST(RecorderE2E, ControlClientSetsSsidDeletesCameraStopsAndStartsLoopSetsRegionDeletesConfig) {
    REQUIRE_ROOT();
    SimWorld w(CtlWorld().dump());
    ASSERT_TRUE(w.running()) << w.Output();
    RecorderCtl ctl(w);
    ASSERT_EQ(w.Exec("pc", "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko"), 0);  // a chip to scan with
    ASSERT_TRUE(WaitFor([&] { return AdvertisedLevel(w, "nvr") == 1; }, 40000)) << w.NodeLog("nvr");
    ASSERT_TRUE(WaitFor([&] { return w.NodeLog("nvr").find("11111111111sleep...") != std::string::npos; }, 5000));

    // The order matters: the SSID step needs the factory SSID, and the region step needs both the
    // new SSID and the loop that ExpectLoopControl leaves running.
    ASSERT_NO_FATAL_FAILURE(ExpectSetSsidRestartsTheAccessPoint(w, ctl));
    ASSERT_NO_FATAL_FAILURE(ExpectLoopControl(w, ctl));
    ASSERT_NO_FATAL_FAILURE(ExpectRegionChoosesTheChannel(w, ctl));

    // Shown to exist first, so that its absence afterwards can be put down to delete-config.
    ASSERT_TRUE(w.NodeFileExists("nvr", "airbond.cfg"));
    std::string out;
    ASSERT_EQ(ctl.Run("delete-config", &out), 0) << out;
    EXPECT_FALSE(w.NodeFileExists("nvr", "airbond.cfg"));
}

}  // namespace
