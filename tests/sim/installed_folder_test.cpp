// A node's /mnt/mtd/wfcfg is what an installation copies from dist/wfcfg: the same bytes with
// the installed modes, changed only on the lines that make the node and the kit its own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "DistFiles.h"
#include "FileText.h"
#include "NodeFiles.h"
#include "TempDir.h"
#include "World.h"

namespace {

using namespace airsim;
using testsupport::ReadFile;
namespace fs = std::filesystem;

// Builds the configuration folders of five nodes, one per role, in a temporary directory and
// compares them with the files shipped under dist/wfcfg. The fixture parses this world, derives
// one set of kit secrets from it and writes a folder per node before a test starts, so the tests
// on it only read. The first test allows differences by key, file by file, and the next two pin
// the values behind those differences. The last test uses no folders: it checks which commands a
// node boots with, given its role, args and program.
const char* kWorld = R"({"kit": {"aes_key": "00112233445566778899aabbccddeeff", "ap_passphrase": "kit-pass-1", "channel": 6},
  "nodes": [
    {"name": "nvr", "role": "recorder", "mac": "02:00:00:00:00:01"},
    {"name": "cam", "role": "camera", "mac": "02:00:00:00:00:02", "repeater": false, "wired_repeater": true,
     "settings": {"control_from": "lan", "site_note": "north"}},
    {"name": "home", "role": "router", "ssid": "HomeNet", "passphrase": "home-pass-1", "channel": 11},
    {"name": "pc", "role": "host"},
    {"name": "evil", "role": "rogue", "ssid": "Free", "channel": 38, "beacon_from": "nvr"}]})";

// getline yields no extra entry after a final newline, so texts that differ only in that newline
// give equal lists.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The key of a "key=value" or "#key=value" line.
std::string KeyOf(const std::string& line) {
    // Searching backwards from position 0 can match only there, so this is a starts-with test. In
    // "#channel=6" the key starts at 1 and the '=' is at 8, so 7 characters are taken: "channel".
    const size_t from = line.rfind('#', 0) == 0 ? 1 : 0;
    // Without an '=' the length is clamped to the end and the whole line becomes its own key,
    // which is how the setip.sh and udhcpd.conf lines are listed below.
    return line.substr(from, line.find('=') - from);
}

// Keys of the lines where `got` differs from `shipped`, line by line; lines added after the
// shipped end count as "+key".
std::set<std::string> ChangedKeys(const std::string& shipped, const std::string& got) {
    const auto a = Lines(shipped), b = Lines(got);
    std::set<std::string> keys;
    // Lines are paired by index, so one inserted in the middle would shift the rest and report
    // their keys as well. Changes have to be made in place or appended.
    for (size_t i = 0; i < b.size(); ++i) {
        if (i >= a.size()) {
            keys.insert("+" + KeyOf(b[i]));
        } else if (a[i] != b[i]) {
            // The key is taken from the shipped line, so "#key=" turned into "key=value" counts as
            // a change of key.
            keys.insert(KeyOf(a[i]));
        }
    }
    // One marker stands for any number of lost lines. No expectation lists it, so a shortened file
    // fails.
    if (b.size() < a.size()) keys.insert("-lines");
    return keys;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // The 0 for a missing file equals no result of InstalledMode, so the mode check catches the
    // absence. The mask drops the file type bits that st_mode also holds.
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mode an installation gives a shipped file.
mode_t InstalledMode(const std::string& name) {
    if (name.size() > 3 && (name.substr(name.size() - 3) == ".sh" || name.substr(name.size() - 7) == ".script"))
        return 0755;
    // Keys and passphrases sit in these files, so only the owner may read them.
    if (name == "airbond.install" || name == "hostapd.conf" || name == "wpa_supplicant.conf") return 0600;
    return 0644;
}

struct Expectation {
    const char* node;
    const char* folder;                                       // of dist/wfcfg, beside common
    // A shipped file listed neither here nor in absent must match its original line for line.
    std::map<std::string, std::set<std::string>> changes;   // file -> keys of changed lines
    std::set<std::string> absent;                           // shipped files not installed
};

class InstalledFolder : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = ParseWorld(kWorld);
        // Must follow ParseWorld, since the secrets come from the parsed kit. The nodes share this
        // one set.
        secrets_ = MakeKitSecrets(world_.kit);
        for (size_t i = 0; i < world_.nodes.size(); ++i)
            WriteNodeFiles(world_, static_cast<int>(i), secrets_, tmp_.Path(world_.nodes[i].name));
    }
    std::string Installed(const std::string& node, const std::string& name) const {
        return ReadFile(tmp_.Path(node) + "/" + name);
    }

    testsupport::TempDir tmp_;
    WorldConfig world_;
    KitSecrets secrets_;
};

TEST_F(InstalledFolder, EveryShippedFileWithItsModeAndOnlyTheNodesOwnLinesChanged) {
    const std::set<std::string> network = {"ssid", "channel", "hw_mode", "ht_capab", "wpa_passphrase"};
    const std::set<std::string> secrets = {"aes_key", "ap_passphrase", "set_ssid_passphrase", "set_channel_passphrase"};
    std::set<std::string> cameraSettings = secrets;
    // "repeater": false shows up as leaf_station, with the opposite sense. The '+' marks site_note
    // as an appended line, because the shipped file has no such key, while control_from is changed
    // where it stands.
    cameraSettings.insert({"leaf_station", "wired_repeater", "control_from", "+site_note"});
    const Expectation cases[] = {
        {"nvr", "recorder", {{"hostapd.conf", network}, {"airbond.install", secrets}}, {}},
        {"cam", "camera", {{"hostapd.conf", network}, {"airbond.install", cameraSettings}}, {}},
        {"home", "recorder",
         {{"hostapd.conf", {"ssid", "channel", "hw_mode", "wpa_passphrase"}}, {"setip.sh", {"ifconfig br0 192.168.147.1 netmask 255.255.255.0 up"}},
          {"udhcpd.conf", {"start 192.168.147.100", "end 192.168.147.200", "opt router 192.168.147.1"}}},
         {"airbond.install"}},
        {"pc", "common", {}, {"airbond.install"}},
        {"evil", "recorder", {{"hostapd.conf", {"ssid", "wpa"}}}, {"airbond.install"}},
    };
    for (const Expectation& c : cases) {
        // For pc both entries are common, so its files are just checked twice.
        for (const char* folder : {c.folder, "common"}) {
            for (const auto& entry : fs::directory_iterator(distfiles::Path(std::string("wfcfg/") + folder))) {
                const std::string name = entry.path().filename();
                const std::string path = tmp_.Path(c.node) + "/" + name;
                SCOPED_TRACE(std::string(c.node) + ": " + name);
                if (c.absent.count(name)) {
                    EXPECT_FALSE(fs::exists(path));
                    continue;
                }
                EXPECT_EQ(ModeOf(path), InstalledMode(name));
                const auto changed = c.changes.find(name);
                EXPECT_EQ(ChangedKeys(ReadFile(entry.path()), ReadFile(path)),
                          changed == c.changes.end() ? std::set<std::string>{} : changed->second);
            }
        }
    }
}

TEST_F(InstalledFolder, KitNodesCarryTheKitsValuesAndTheirFactoryNetwork) {
    for (const char* node : {"nvr", "cam"}) {
        const std::string settings = Installed(node, "airbond.install");
        EXPECT_EQ(settings.find("REPLACE-"), std::string::npos) << node << ": a placeholder is left";
        // The newlines on both sides demand a whole line: a commented-out "#aes_key=" or a longer
        // value does not match.
        EXPECT_NE(settings.find("\naes_key=00112233445566778899aabbccddeeff\n"), std::string::npos) << node;
        EXPECT_NE(settings.find("\nap_passphrase=kit-pass-1\n"), std::string::npos) << node;
        const std::string hostapd = Installed(node, "hostapd.conf");
        // The kit's channel 6: 2.4 GHz, the second channel above it.
        for (const char* line : {"\nchannel=6\n", "\nhw_mode=g\n", "\nht_capab=[HT40+]\n", "\nwpa_passphrase=kit-pass-1\n"})
            EXPECT_NE(hostapd.find(line), std::string::npos) << node << ": " << line;
    }
    // The network name is a prefix by role and the last three bytes of the MAC, so
    // 02:00:00:00:00:01 gives NVR_000001.
    EXPECT_NE(Installed("nvr", "hostapd.conf").find("\nssid=NVR_000001\n"), std::string::npos);
    EXPECT_NE(Installed("cam", "hostapd.conf").find("\nssid=IPC_000002\n"), std::string::npos);
    const std::string cam = Installed("cam", "airbond.install");
    for (const char* line : {"\nleaf_station=1\n", "\nwired_repeater=1\n", "\ncontrol_from=lan\n", "\nsite_note=north\n"})
        EXPECT_NE(cam.find(line), std::string::npos) << line;
    EXPECT_EQ(ModeOf(tmp_.Path("cam") + "/airbond.cfg"), 0600u);
}

TEST_F(InstalledFolder, RoutersServeTheirOwnNetworkAndAnOpenRogueTurnsWpaOff) {
    const std::string router = Installed("home", "hostapd.conf");
    for (const char* line : {"\nssid=HomeNet\n", "\nchannel=11\n", "\nhw_mode=g\n", "\nwpa=2\n", "\nwpa_passphrase=home-pass-1\n"})
        EXPECT_NE(router.find(line), std::string::npos) << line;
    // The shipped line has 192.168.147.1. The bridge address and the DHCP router option have to
    // move together, or clients would be sent to a gateway that is not there.
    EXPECT_NE(Installed("home", "setip.sh").find("\nifconfig br0 192.168.1.1 netmask 255.255.255.0 up\n"), std::string::npos);
    EXPECT_NE(Installed("home", "udhcpd.conf").find("opt router 192.168.1.1\n"), std::string::npos);
    const std::string rogue = Installed("evil", "hostapd.conf");
    EXPECT_NE(rogue.find("\nssid=Free\n"), std::string::npos);
    EXPECT_NE(rogue.find("\nwpa=0\n"), std::string::npos);
    // beacon_from names nvr, so the MAC announced here is nvr's.
    EXPECT_NE(Installed("evil", "rogue.sh").find("airbond-rogue 02:00:00:00:00:01 level=1 rela=100 wpa=0\n"),
              std::string::npos);
}

TEST(BootCommands, TheProgramAsTheStartScriptStartsItWithTheWorldsSwitches) {
    testsupport::TempDir programs;
    for (const char* name : {"airbond-nvr", "airbond-ipc"}) {
        std::ofstream(programs.Path(name)) << "#!/bin/sh\n";
        chmod(programs.Path(name).c_str(), 0755);
    }
    WorldConfig w = ParseWorld(R"({"nodes": [
        {"name": "nvr", "role": "recorder"},
        {"name": "cam", "role": "camera", "args": "--pair 60"},
        {"name": "bare", "role": "camera", "program": ""},
        {"name": "own", "role": "camera", "program": "sleep 1"}]})");
    using Lines = std::vector<std::string>;
    EXPECT_EQ(BootCommands(w, 0, programs.path()),
              (Lines{"exec '" + programs.Path("airbond-nvr") + "'", "sh /mnt/mtd/wfcfg/lan.sh"}));
    EXPECT_EQ(BootCommands(w, 1, programs.path()), (Lines{"exec '" + programs.Path("airbond-ipc") + "' --pair 60"}));
    // An empty "program" means no commands at all, while a non-empty one, as in the next check,
    // replaces the default command.
    EXPECT_EQ(BootCommands(w, 2, programs.path()), Lines{});
    EXPECT_EQ(BootCommands(w, 3, programs.path()), Lines{"sleep 1"});
    EXPECT_EQ(BootCommands(w, 1, programs.Path("missing")), Lines{});  // not built: the node boots bare
}

}  // namespace
