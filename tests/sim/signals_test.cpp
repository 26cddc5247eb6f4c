// Signals inside a node as a device has them: busybox's shell keeps the mask it inherits, the
// node's init starts its boot commands clean, and the stand-in daemons catch TERM with plain
// handlers, so one started with TERM blocked outlives every kill. Needs root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "SimWorld.h"

namespace {

using namespace simtest;

#define REQUIRE_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "node sandboxes need root"

const std::string kMaskedExec = AIRBOND_MASKED_EXEC;

// Bare nodes; "boot" records what its boot command inherited.
const char* kNodes = R"({"name": "signals", "nodes": [
    {"name": "blocked", "role": "camera", "x": 0, "y": 0, "program": ""},
    {"name": "plain", "role": "camera", "x": 0, "y": 900, "program": ""},
    {"name": "ignored", "role": "camera", "x": 900, "y": 0, "program": ""},
    {"name": "boot", "role": "camera", "x": 900, "y": 900,
     "program": "exec grep -E '^Sig(Blk|Ign)' /proc/self/status > /tmp/boot-signals"}]})";

class NodeSignals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (geteuid() == 0) world_ = std::make_unique<SimWorld>(kNodes);
    }
    static void TearDownTestSuite() { world_.reset(); }
    void SetUp() override {
        REQUIRE_ROOT();
        ASSERT_TRUE(world_->running()) << world_->Output();
    }
    static SimWorld& w() { return *world_; }

    static bool Running(const std::string& node, const std::string& daemon) {
        return w().Exec(node, "busybox pidof " + daemon + " >/dev/null") == 0;
    }

    static std::unique_ptr<SimWorld> world_;
};
std::unique_ptr<SimWorld> NodeSignals::world_;

// The standard signals (1..31) blocked and ignored, from "SigBlk:" and "SigIgn:" lines. The C
// library's own two real-time signals are left out: no one can undo a caller's ignore of them.
std::string StandardSignals(const std::string& statusLines) {
    std::string out;
    for (const char* field : {"SigBlk:\t", "SigIgn:\t"}) {
        const size_t at = statusLines.find(field);
        if (at == std::string::npos) return "no " + std::string(field) + " in " + statusLines;
        const unsigned long long bits = std::stoull(statusLines.substr(at + 8, 16), nullptr, 16);
        out += std::string(field, 6) + " " + std::to_string(bits & 0x7FFFFFFFull) + "\n";
    }
    return out;
}

// As the boot line starts the host program: exec, since busybox's sh keeps its own ignore of
// QUIT for the last command of a -c line that it runs without one (the device's shell does too).
TEST_F(NodeSignals, BootCommandsAndCommandsRunInsideInheritNothingBlockedOrIgnored) {
    const std::string clean = "SigBlk 0\nSigIgn 0\n";
    std::string out;
    ASSERT_TRUE(WaitFor([&] { return w().Exec("boot", "cat /tmp/boot-signals", &out) == 0 && !out.empty(); },
                        kSettleMs));
    EXPECT_EQ(StandardSignals(out), clean) << out;
    ASSERT_EQ(w().Exec("boot", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status", &out), 0);
    EXPECT_EQ(StandardSignals(out), clean) << out;
}

TEST_F(NodeSignals, TheShellIsBusyboxsAndKeepsTheMaskItInherits) {
    std::string out;
    ASSERT_EQ(w().Exec("boot", "sh --help 2>&1 | head -n 1", &out), 0);
    EXPECT_EQ(out.rfind("BusyBox", 0), 0u) << out;
    // TERM is signal 15: bit 14 of the mask. The machine's dash would clear it.
    ASSERT_EQ(w().Exec("boot", kMaskedExec + " block:TERM -- sh -c 'sh -c \"grep ^SigBlk /proc/self/status\"'", &out),
              0);
    EXPECT_EQ(out, "SigBlk:\t0000000000004000\n");
}

TEST_F(NodeSignals, DaemonsStartedWithTermBlockedOutliveKillallOthersEnd) {
    // Started through the node's shell, as the programs start them, under the mask of each case.
    const struct {
        const char* node;
        std::string wrap;
    } cases[] = {
        {"blocked", kMaskedExec + " block:TERM block:INT -- "},
        {"plain", ""},
        {"ignored", kMaskedExec + " ignore:TERM ignore:INT -- "},
    };
    for (const auto& c : cases) {
        std::ofstream(w().Dir() + "/nodes/" + c.node + "/w.conf")
            << "ctrl_interface=/tmp/w\nnetwork={\nssid=\"none\"\npsk=\"none-pass-1\"\n}\n";
        std::ofstream(w().Dir() + "/nodes/" + c.node + "/start-daemons.sh")
            << "insmod /mnt/mtd/wfcfg/vkt330m_wifi_usb.ko\n"
               "hostapd /mnt/mtd/wfcfg/hostapd.conf -B && wpa_supplicant -i wlan0 -c /mnt/mtd/wfcfg/w.conf -B\n";
        std::string out;
        ASSERT_EQ(w().Exec(c.node, c.wrap + "sh /mnt/mtd/wfcfg/start-daemons.sh 2>&1", &out), 0) << c.node << ": " << out;
        ASSERT_TRUE(Running(c.node, "hostapd") && Running(c.node, "wpa_supplicant")) << c.node;
    }
    // A HUP asks the real daemons for a reload, never for their end.
    ASSERT_EQ(w().Exec("plain", "busybox killall -HUP hostapd wpa_supplicant"), 0);
    EXPECT_TRUE(Running("plain", "hostapd") && Running("plain", "wpa_supplicant"));

    for (const auto& c : cases) ASSERT_EQ(w().Exec(c.node, "busybox killall hostapd wpa_supplicant"), 0) << c.node;
    for (const char* node : {"plain", "ignored"}) {
        EXPECT_TRUE(WaitFor([&] { return !Running(node, "hostapd") && !Running(node, "wpa_supplicant"); }, kSettleMs))
            << node << " kept a daemon after TERM";
    }
    // Those kills have landed; the blocked ones are still there, and the air still has the cell.
    EXPECT_TRUE(Running("blocked", "hostapd"));
    EXPECT_TRUE(Running("blocked", "wpa_supplicant"));
    EXPECT_EQ(w().Exec("blocked", "ifconfig | grep -q mon.p2p0"), 0);

    ASSERT_EQ(w().Exec("blocked", "busybox killall -KILL hostapd wpa_supplicant"), 0);
    EXPECT_TRUE(WaitFor([&] { return !Running("blocked", "hostapd") && !Running("blocked", "wpa_supplicant"); },
                        kSettleMs));
}

}  // namespace
