// Faults a deployed kit meets: crashed daemons, a read-only or full flash, stop signals and
// restarts, power cuts in the middle of configuration writes, broken installation files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "KitProbe.h"
#include "SimWorld.h"
#include "recorder_world.h"

namespace {

using kitprobe::Attached;
using kitprobe::Ctl;
using kitprobe::LevelOf;
using kitprobe::PairedMacs;
using kitprobe::ParentOf;
using kitprobe::ProgramPid;
using simtest::SimWorld;
using kitprobe::WaitFor;

constexpr int kAttachMs = 120000;
constexpr int kRecoverMs = 90000;
constexpr size_t kBlobBytes = 1128;
const char* const kUnlistedMac = "02:00:00:00:00:99";

// A recorder, a camera in its range and a camera reachable only through the first.
std::string ChainWorld(const std::string& name) {
    return R"({"name": ")" + name + R"(",
      "kit": {"aes_key": "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "ap_passphrase": "fault-pass-1"},
      "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0},
        {"name": "cam1", "role": "camera", "x": 40, "y": 0},
        {"name": "cam2", "role": "camera", "x": 80, "y": 0}]})";
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Text appended to the node's log since `from` bytes.
std::string LogSince(const SimWorld& w, const std::string& node, size_t from) {
    std::string log = w.NodeLog(node);
    return from < log.size() ? log.substr(from) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Daemons killed under running nodes: the loops bring them back.

class KilledDaemons : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = std::make_unique<SimWorld>(ChainWorld("faultd"), 600);
        attachedAtStart_ = world_->running() && WaitFor([] { return Attached(*world_, "nvr", {"cam1", "cam2"}); }, kAttachMs);
    }
    static void TearDownTestSuite() { world_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(attachedAtStart_) << world_->Output();
        ASSERT_TRUE(WaitFor([] { return Attached(*world_, "nvr", {"cam1", "cam2"}); }, kRecoverMs));
    }
    static std::unique_ptr<SimWorld> world_;
    static bool attachedAtStart_;
};
std::unique_ptr<SimWorld> KilledDaemons::world_;
bool KilledDaemons::attachedAtStart_ = false;

TEST_F(KilledDaemons, RecorderLoopRestartsItsAccessPoint) {
    SimWorld& w = *world_;
    ASSERT_EQ(w.Command({"kill", "nvr", "hostapd"}), 0);
    ASSERT_TRUE(WaitFor([&] { return LevelOf(w, "nvr") == -1; }, 5000)) << "the access point never went down";
    EXPECT_TRUE(WaitFor([&] { return LevelOf(w, "nvr") == 1; }, 30000)) << LogSince(w, "nvr", 0);
    EXPECT_TRUE(WaitFor([&] { return Attached(w, "nvr", {"cam1", "cam2"}); }, kRecoverMs)) << w.Status().dump();
}

TEST_F(KilledDaemons, CameraLoopReconnectsAfterItsSupplicantDied) {
    SimWorld& w = *world_;
    ASSERT_EQ(w.Command({"kill", "cam1", "wpa_supplicant"}), 0);
    ASSERT_TRUE(WaitFor([&] { return ParentOf(w, "cam1").empty(); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return Attached(w, "nvr", {"cam1", "cam2"}); }, kRecoverMs)) << w.Status().dump();
    EXPECT_EQ(ParentOf(w, "cam1"), "nvr");
}

TEST_F(KilledDaemons, CameraLoopRestartsItsRepeaterAccessPoint) {
    SimWorld& w = *world_;
    ASSERT_EQ(ParentOf(w, "cam2"), "cam1");
    ASSERT_EQ(w.Command({"kill", "cam1", "hostapd"}), 0);
    ASSERT_TRUE(WaitFor([&] { return LevelOf(w, "cam1") == -1; }, 5000));
    EXPECT_TRUE(WaitFor([&] { return LevelOf(w, "cam1") == 2 && ParentOf(w, "cam2") == "cam1"; }, kRecoverMs))
        << w.Status().dump();
}

// The node's hostapd and wpa_supplicant processes.
std::vector<pid_t> Daemons(const SimWorld& w, const std::string& node) {
    const auto processes = kitprobe::Processes(w, node);
    std::vector<pid_t> pids = kitprobe::PidsOf(processes, "hostapd");
    for (pid_t pid : kitprobe::PidsOf(processes, "wpa_supplicant")) pids.push_back(pid);
    return pids;
}

std::string Listing(const std::vector<kitprobe::Process>& processes) {
    std::string text;
    for (const auto& p : processes) text += std::to_string(p.pid) + " " + p.name + " " + p.args + "\n";
    return text;
}

void ExpectNoSurvivor(const SimWorld& w, const std::string& node, const std::vector<pid_t>& killed) {
    const auto now = Daemons(w, node);
    for (pid_t old : killed) {
        EXPECT_EQ(std::count(now.begin(), now.end(), old), 0)
            << node << ": pid " << old << " outlived its kill\n" << Listing(kitprobe::Processes(w, node));
    }
}

// The library's own restarts end the daemons they kill, as on a device whose daemons catch TERM
// with plain handlers: the recorder loop stopped and started (its access point goes and comes
// back), and twice before that a camera that finds its link lost (it stops its station and
// access point, attaches again and addresses br0 again). Afterwards every node runs exactly one
// hostapd, at most one wpa_supplicant and one DHCP client per camera (none on the recorder), and
// none that the library killed survives.
TEST_F(KilledDaemons, LibraryRestartsLeaveOneDaemonOfEachKindAndNoSurvivor) {
    SimWorld& w = *world_;
    const std::vector<std::string> nodes = {"nvr", "cam1", "cam2"};
    // Each count settles once the node's own restarts are over; a survivor never goes.
    auto exactlyOneEach = [&](const std::string& node) {
        const auto processes = kitprobe::Processes(w, node);
        return kitprobe::PidsOf(processes, "hostapd").size() == 1 &&
               kitprobe::PidsOf(processes, "wpa_supplicant").size() <= 1 &&
               kitprobe::DhcpClients(processes).size() == (node == "nvr" ? 0u : 1u);
    };
    auto settled = [&] {
        return LevelOf(w, "cam2") == 3 && std::all_of(nodes.begin(), nodes.end(), exactlyOneEach);
    };
    ASSERT_TRUE(WaitFor(settled, kRecoverMs));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto cameraBefore = Daemons(w, "cam1");
        size_t logAt = w.NodeLog("cam1").size();
        ASSERT_EQ(w.Command({"link", "cam1", "nvr", "-95"}), 0);
        // Cut until the camera's loop has seen it (or its attachment under way failed), so that
        // the library itself restarts.
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::string said = LogSince(w, "cam1", logAt);
                return said.find("wifi was DISCONNECTED.") != std::string::npos ||
                       said.find("CONNECT Failed") != std::string::npos;
            },
            30000))
            << "the camera never noticed\n" << LogSince(w, "cam1", logAt);
        logAt = w.NodeLog("cam1").size();
        ASSERT_EQ(w.Command({"link", "cam1", "nvr", "model"}), 0);
        // Attached again: it has addressed br0 and says so.
        ASSERT_TRUE(WaitFor([&] { return LogSince(w, "cam1", logAt).find("Connecting,LinkStatus") != std::string::npos; },
                            kRecoverMs))
            << LogSince(w, "cam1", logAt);
        ExpectNoSurvivor(w, "cam1", cameraBefore);
    }

    // Last: the cameras below notice their parent going and come back by themselves.
    const auto recorderBefore = Daemons(w, "nvr");
    ASSERT_EQ(Ctl(w, "nvr", "stop-loop"), 0);
    ASSERT_EQ(Ctl(w, "nvr", "start-loop"), 0);
    ASSERT_TRUE(WaitFor([&] { return LevelOf(w, "nvr") == 1 && exactlyOneEach("nvr"); }, 30000));
    ExpectNoSurvivor(w, "nvr", recorderBefore);

    EXPECT_TRUE(WaitFor(settled, kRecoverMs)) << w.Status().dump();
    for (const auto& node : nodes) {
        EXPECT_TRUE(exactlyOneEach(node)) << node << "\n" << Listing(kitprobe::Processes(w, node));
    }
}

// ---------------------------------------------------------------------------------------------
// A flash that refuses writes: the operation reports the failed save, the list in memory keeps
// the change and the recorder goes on.

class BrokenFlash : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Bare cameras: they only fill the recorder's paired list.
        world_ = std::make_unique<SimWorld>(R"({"name": "faultf",
          "nodes": [
            {"name": "nvr", "role": "recorder", "x": 0, "y": 0},
            {"name": "cam1", "role": "camera", "x": 40, "y": 0, "program": ""},
            {"name": "cam2", "role": "camera", "x": 0, "y": 40, "program": ""},
            {"name": "cam3", "role": "camera", "x": -40, "y": 0, "program": ""},
            {"name": "cam4", "role": "camera", "x": 0, "y": -40, "program": ""}]})",
                                            400);
        answering_ = world_->running() && WaitFor([] { return Ctl(*world_, "nvr", "start-loop", nullptr, 5) == 0; }, 60000);
    }
    static void TearDownTestSuite() { world_.reset(); }
    void SetUp() override { ASSERT_TRUE(answering_) << world_->NodeLog("nvr"); }

    static std::string InsideBlob() {
        std::string blob;
        world_->Exec("nvr", "cat /mnt/mtd/wfcfg/airbond.cfg", &blob);
        return blob;
    }

    // Deletes the first paired MAC while `breakFlash` holds, then repairs the flash and has the
    // list saved again: the saved list must lack that MAC.
    static void DeleteOnBrokenFlash(const std::string& breakFlash, const std::string& repairFlash) {
        SimWorld& w = *world_;
        std::string before = InsideBlob();
        std::vector<std::string> macs = PairedMacs(before);
        ASSERT_FALSE(macs.empty());
        pid_t pid = ProgramPid(w, "nvr", "airbond-nvr");
        ASSERT_EQ(w.Exec("nvr", breakFlash), 0);
        size_t logAt = w.NodeLog("nvr").size();

        EXPECT_EQ(Ctl(w, "nvr", "delete-mac " + macs[0]), 0) << "no reply";
        std::string said = LogSince(w, "nvr", logAt);
        EXPECT_NE(said.find("cb_save: -1"), std::string::npos) << said;
        EXPECT_NE(said.find("[air_bond]save_cb error"), std::string::npos) << said;
        EXPECT_EQ(InsideBlob(), before) << "a failed save changed the stored list";
        std::string left;
        w.Exec("nvr", "ls -a /mnt/mtd/wfcfg", &left);
        EXPECT_EQ(left.find("airbond.cfg.tmp"), std::string::npos) << left;

        ASSERT_EQ(w.Exec("nvr", repairFlash), 0);
        EXPECT_EQ(Ctl(w, "nvr", std::string("delete-mac ") + kUnlistedMac), 0);
        std::vector<std::string> expected(macs.begin() + 1, macs.end());
        EXPECT_EQ(PairedMacs(InsideBlob()), expected) << "the list in memory lost the deletion";
        EXPECT_EQ(ProgramPid(w, "nvr", "airbond-nvr"), pid);
        EXPECT_EQ(Ctl(w, "nvr", "start-loop"), 0);
    }

    static std::unique_ptr<SimWorld> world_;
    static bool answering_;
};
std::unique_ptr<SimWorld> BrokenFlash::world_;
bool BrokenFlash::answering_ = false;

TEST_F(BrokenFlash, ReadOnlyConfigurationFolder) {
    DeleteOnBrokenFlash("mount -o remount,bind,ro /mnt/mtd/wfcfg", "mount -o remount,bind,rw /mnt/mtd/wfcfg");
}

TEST_F(BrokenFlash, FullConfigurationFolder) {
    // A small file system holding copies of the node's files, filled to the last block.
    DeleteOnBrokenFlash(
        "mkdir -p /tmp/flash && cp -a /mnt/mtd/wfcfg/. /tmp/flash/ && "
        "mount -t tmpfs -o size=256k tmpfs /mnt/mtd/wfcfg && cp -a /tmp/flash/. /mnt/mtd/wfcfg/ && "
        "{ dd if=/dev/zero of=/mnt/mtd/wfcfg/filler bs=1k 2>/dev/null; "
        "  dd if=/dev/zero of=/mnt/mtd/wfcfg/filler2 bs=1 2>/dev/null; true; }",
        "rm /mnt/mtd/wfcfg/filler /mnt/mtd/wfcfg/filler2");
    world_->Exec("nvr", "umount /mnt/mtd/wfcfg");
}

// ---------------------------------------------------------------------------------------------
// SIGTERM and a restart of each host program: the paired lists come back byte for byte.

class StopAndRestart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = std::make_unique<SimWorld>(ChainWorld("faultr"), 400);
        attachedAtStart_ = world_->running() && WaitFor([] { return Attached(*world_, "nvr", {"cam1", "cam2"}); }, kAttachMs);
    }
    static void TearDownTestSuite() { world_.reset(); }
    void SetUp() override { ASSERT_TRUE(attachedAtStart_) << world_->Output(); }

    static void TermAndRestart(const std::string& node, const std::string& program, const std::string& farewell) {
        SimWorld& w = *world_;
        ASSERT_TRUE(WaitFor([&] { return Attached(w, "nvr", {"cam1", "cam2"}); }, kRecoverMs));
        std::map<std::string, std::string> blobs;
        for (const char* n : {"nvr", "cam1", "cam2"}) blobs[n] = w.NodeFile(n, "airbond.cfg");
        pid_t pid = ProgramPid(w, node, program);
        ASSERT_GT(pid, 0);
        size_t logAt = w.NodeLog(node).size();
        ASSERT_EQ(w.Exec(node, "kill -TERM " + std::to_string(pid)), 0);
        ASSERT_TRUE(WaitFor([&] { return ProgramPid(w, node, program) < 0; }, 20000)) << "still running after TERM";
        std::string said = LogSince(w, node, logAt);
        EXPECT_NE(said.find("signal 15: stopping"), std::string::npos) << said;
        EXPECT_NE(said.find(farewell), std::string::npos) << said;

        kitprobe::RestartProgram(w, node, program);
        EXPECT_TRUE(WaitFor([&] { return Attached(w, "nvr", {"cam1", "cam2"}); }, kRecoverMs)) << w.Status().dump();
        for (const auto& [n, blob] : blobs) {
            EXPECT_EQ(blob.size(), kBlobBytes) << n;
            EXPECT_EQ(w.NodeFile(n, "airbond.cfg"), blob) << n << "'s paired list changed";
        }
    }

    static std::unique_ptr<SimWorld> world_;
    static bool attachedAtStart_;
};
std::unique_ptr<SimWorld> StopAndRestart::world_;
bool StopAndRestart::attachedAtStart_ = false;

TEST_F(StopAndRestart, Recorder) {
    size_t logAt = world_->NodeLog("nvr").size();
    TermAndRestart("nvr", "airbond-nvr", "signal 15: stopping");
    // The restarted recorder prints the list it loaded: the stored one, slot by slot.
    std::vector<std::string> printed;
    std::istringstream lines(LogSince(*world_, "nvr", logAt));
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("num:");
        if (at == std::string::npos || line.size() < at + 17 + 4) continue;
        std::string mac = line.substr(line.find(',', at) + 1, 17);
        if (mac != "00:00:00:00:00:00") printed.push_back(mac);
    }
    EXPECT_EQ(printed, PairedMacs(world_->NodeFile("nvr", "airbond.cfg")));
}

TEST_F(StopAndRestart, Camera) { TermAndRestart("cam1", "airbond-ipc", "airbond-ipc stopped"); }

// ---------------------------------------------------------------------------------------------
// Power cuts at random moments while the programs write their configuration: every file stays
// whole, ever.

// Keys of a daemon file in order, a leading "#" ignored: writers only replace whole lines, so
// the sequence never changes.
std::vector<std::string> KeySequence(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string body = line.substr(line.find_first_not_of('#') == std::string::npos ? 0 : line.find_first_not_of('#'));
        keys.push_back(body.substr(0, body.find('=')));
    }
    return keys;
}

class PowerCuts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = std::make_unique<SimWorld>(ChainWorld("faultp"), 600);
        attachedAtStart_ = world_->running() && WaitFor([] { return Attached(*world_, "nvr", {"cam1", "cam2"}); }, kAttachMs);
        for (const char* n : {"nvr", "cam1"}) {
            hostapdKeys_[n] = KeySequence(world_->NodeFile(n, "hostapd.conf"));
            supplicantKeys_[n] = KeySequence(world_->NodeFile(n, "wpa_supplicant.conf"));
        }
    }
    static void TearDownTestSuite() { world_.reset(); }
    void SetUp() override { ASSERT_TRUE(attachedAtStart_) << world_->Output(); }

    static void ExpectWhole(const std::string& node, int round) {
        SimWorld& w = *world_;
        std::string hostapd = w.NodeFile(node, "hostapd.conf");
        std::string supplicant = w.NodeFile(node, "wpa_supplicant.conf");
        std::string blob = w.NodeFile(node, "airbond.cfg");
        ASSERT_FALSE(hostapd.empty()) << node << " round " << round;
        EXPECT_EQ(hostapd.back(), '\n') << node << " round " << round;
        EXPECT_EQ(KeySequence(hostapd), hostapdKeys_[node]) << node << " round " << round << ":\n" << hostapd;
        ASSERT_FALSE(supplicant.empty()) << node << " round " << round;
        EXPECT_EQ(supplicant.back(), '\n');
        EXPECT_EQ(KeySequence(supplicant), supplicantKeys_[node]) << node << " round " << round << ":\n" << supplicant;
        ASSERT_EQ(blob.size(), kBlobBytes) << node << " round " << round;
        unsigned count = static_cast<unsigned char>(blob[4]) | static_cast<unsigned char>(blob[5]) << 8;
        EXPECT_EQ(count, PairedMacs(blob).size()) << node << " round " << round;
    }

    static std::unique_ptr<SimWorld> world_;
    static bool attachedAtStart_;
    static std::map<std::string, std::vector<std::string>> hostapdKeys_, supplicantKeys_;
};
std::unique_ptr<SimWorld> PowerCuts::world_;
bool PowerCuts::attachedAtStart_ = false;
std::map<std::string, std::vector<std::string>> PowerCuts::hostapdKeys_, PowerCuts::supplicantKeys_;

TEST_F(PowerCuts, RecorderWhileTheControlClientRewritesItsFiles) {
    SimWorld& w = *world_;
    std::mt19937 rng(std::random_device{}());
    std::string ctl = e2e::AppProgram("airbond-ctl") + " --to 127.0.0.1 --timeout 8 ";
    // Each round: the paired list saved (delete-mac) and hostapd.conf rewritten (set-region),
    // over and over, until the power goes at a random moment.
    std::string writer = "sh -c 'while :; do " + ctl + "delete-mac " + kUnlistedMac + "; " + ctl + "set-region 3; done'";
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(WaitFor([&] { return Ctl(w, "nvr", "start-loop", nullptr, 5) == 0; }, 60000)) << "round " << round;
        w.StartProgram("nvr", writer);
        SleepMs(std::uniform_int_distribution<int>(500, 7000)(rng));
        ASSERT_EQ(w.Command({"event", "nvr", "power-off"}), 0);
        ExpectWhole("nvr", round);
        ASSERT_EQ(w.Command({"event", "nvr", "power-on"}), 0);
    }
    EXPECT_TRUE(WaitFor([&] { return Attached(w, "nvr", {"cam1", "cam2"}); }, kRecoverMs)) << w.Status().dump();
}

TEST_F(PowerCuts, CameraWhileItAttaches) {
    SimWorld& w = *world_;
    std::mt19937 rng(std::random_device{}());
    // Attaching rewrites wpa_supplicant.conf and moves the repeater access point in hostapd.conf.
    for (int round = 0; round < 4; ++round) {
        ASSERT_EQ(w.Command({"event", "cam1", "power-off"}), 0);
        ExpectWhole("cam1", round);
        ASSERT_EQ(w.Command({"event", "cam1", "power-on"}), 0);
        SleepMs(std::uniform_int_distribution<int>(1000, 12000)(rng));
    }
    EXPECT_TRUE(WaitFor([&] { return Attached(w, "nvr", {"cam1", "cam2"}); }, kRecoverMs)) << w.Status().dump();
    ExpectWhole("cam1", 4);
}

// ---------------------------------------------------------------------------------------------
// Broken installation files: both programs refuse them with a clear message and their exit
// code, never crash, and never echo a value.

struct InstallCase {
    const char* name;
    std::string content;  // written as the file; "<missing>" and "<folder>" are special
    const char* says;     // part of the message
};

const std::string kGoodKey = "aes_key=00112233445566778899aabbccddeeff\n";
const std::string kGoodPass =
    "ap_passphrase=Sesame-0pen-9\nset_ssid_passphrase=Sesame-0pen-9\nset_channel_passphrase=Sesame-0pen-9\n";

std::vector<InstallCase> InstallCases() {
    return {
        {"missing", "<missing>", "cannot read installation settings"},
        {"folder", "<folder>", "cannot read installation settings"},
        {"empty", "", "missing key \"aes_key\""},
        {"short key", "aes_key=00112233445566778899aabbccddee\n" + kGoodPass, "exactly 32 hexadecimal digits"},
        {"non-hex key", "aes_key=00112233445566778899aabbccddeeXY\n" + kGoodPass, "exactly 32 hexadecimal digits"},
        {"short pass phrase", kGoodKey + "ap_passphrase=Sh0rtPw\nset_ssid_passphrase=Sesame-0pen-9\n"
                              "set_channel_passphrase=Sesame-0pen-9\n", "8 to 31 printable"},
        {"long pass phrase", kGoodKey + "ap_passphrase=" + std::string(32, 'L') + "\nset_ssid_passphrase=Sesame-0pen-9\n"
                             "set_channel_passphrase=Sesame-0pen-9\n", "8 to 31 printable"},
        {"missing pass phrase", kGoodKey + "ap_passphrase=Sesame-0pen-9\n", "missing key"},
        {"duplicate", kGoodKey + kGoodPass + "ap_passphrase=Sesame-0pen-8\n", "given twice"},
        {"no equals", kGoodKey + "Sesame-0pen-7\n" + kGoodPass, "not a key=value line"},
        {"zero bytes", std::string("aes_key=0011\0\0\0\0", 16) + "\n" + kGoodPass, "exactly 32 hexadecimal digits"},
        {"huge line", kGoodKey + "ap_passphrase=" + std::string(1 << 20, 'H') + "\n", "8 to 31 printable"},
        {"control char", kGoodKey + "ap_passphrase=Sesame\x01" "0pen\nset_ssid_passphrase=Sesame-0pen-9\n"
                         "set_channel_passphrase=Sesame-0pen-9\n", "8 to 31 printable"},
        {"bad camera flag", kGoodKey + kGoodPass + "leaf_station=maybe\n", "leaf_station"},
        {"bad camera number", kGoodKey + kGoodPass + "max_level=999999999999\n", "max_level"},
    };
}

class BrokenInstallFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = std::make_unique<SimWorld>(R"({"name": "faulti",
          "nodes": [
            {"name": "nvr", "role": "recorder", "x": 0, "y": 0, "program": ""},
            {"name": "cam", "role": "camera", "x": 40, "y": 0, "program": ""}]})",
                                            300);
    }
    static void TearDownTestSuite() { world_.reset(); }
    static std::unique_ptr<SimWorld> world_;
};
std::unique_ptr<SimWorld> BrokenInstallFile::world_;

TEST_F(BrokenInstallFile, BothProgramsRefuseWithTheirExitCode) {
    SimWorld& w = *world_;
    ASSERT_TRUE(w.running()) << w.Output();
    const std::map<std::string, std::string> programs = {{"nvr", "airbond-nvr"}, {"cam", "airbond-ipc"}};
    for (const InstallCase& c : InstallCases()) {
        for (const auto& [node, program] : programs) {
            // Camera settings mean nothing to the recorder.
            bool cameraOnly = std::string(c.name).rfind("bad camera", 0) == 0;
            if (cameraOnly && node == "nvr") continue;
            std::string file = "/mnt/mtd/wfcfg/airbond.install";
            std::string prepare = "rm -rf " + file;
            if (c.content == "<folder>") prepare += " && mkdir " + file;
            ASSERT_EQ(w.Exec(node, prepare), 0);
            if (c.content != "<missing>" && c.content != "<folder>") {
                std::ofstream(w.Dir() + "/nodes/" + node + "/airbond.install", std::ios::binary) << c.content;
            }
            std::string out;
            int code = w.Exec(node, e2e::AppProgram(program) + " 2>&1", &out);
            SCOPED_TRACE(std::string(c.name) + " / " + program + ":\n" + out.substr(0, 2000));
            EXPECT_EQ(code, 78);
            EXPECT_NE(out.find("installation settings unusable"), std::string::npos);
            EXPECT_NE(out.find(c.says), std::string::npos);
            for (const char* secret : {"Sesame", "Sh0rtPw", "LLLLLLLL", "HHHHHHHH", "maybe", "99999999"})
                EXPECT_EQ(out.find(secret), std::string::npos) << "echoed " << secret;
        }
    }
}

}  // namespace
