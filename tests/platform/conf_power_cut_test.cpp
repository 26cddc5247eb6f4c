// A process killed at any moment while it rewrites the daemons' files leaves each file as it was
// before or after one whole rewrite, never in between, and no litter that piles up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "platform/Quorl_wifi_api.h"
#include "conf_support.h"

namespace conftest {
namespace {

const char* const kSupplicant =
    "ctrl_interface=/var/run/wpa_supplicant\nnetwork={\nssid=\"\"\n#psk=\"\"\n#key_mgmt=NONE\n}\n";

class ConfPowerCut : public RadioTest {
protected:
    void SetUp() override {
        InstallFixture("hostapd_ht40.conf", "hostapd.conf");
        WriteFile(ConfPath("wpa_supplicant.conf"), kSupplicant);
    }

    // The two settings the writer alternates between.
    static int WriteAp(bool first) {
        return first ? Quorl_Set_ApSsid("NVR_FIRST", "first-pass-1", 6, 0, 1, 0, 0)
                     : Quorl_Set_ApSsid(std::string(31, 'S').c_str(), std::string(31, 'P').c_str(), 38, 7, 0, 1, 1);
    }
    static int WriteStation(bool first) {
        static const unsigned char bssid[6] = {2, 0xAB, 0, 0, 0, 1};
        return first ? Quorl_StaMode_Connect("NVR_FIRST", bssid, 0, "first-pass-1")
                     : Quorl_StaMode_Connect(std::string(31, 'S').c_str(), bssid, 0, "");
    }

    // What each file can legitimately hold: as installed, or after any whole rewrite of the
    // writer's alternation. A rewrite depends on the file it edits (switching the capability line
    // also rewrites the beacon interval), so the first setting written over the second is a state
    // of its own; after that the alternation repeats.
    std::set<std::string> Outcomes(const std::string& name, int (*write)(bool)) {
        std::set<std::string> out = {ReadFile(ConfPath(name))};
        for (bool first : {true, false, true, false}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(write(first), 0);
            testing::internal::GetCapturedStdout();
            out.insert(ReadFile(ConfPath(name)));
        }
        return out;
    }
};

TEST_F(ConfPowerCut, KilledWriterNeverLeavesAPartFile) {
    const std::string installedAp = ReadFile(ConfPath("hostapd.conf"));
    const std::string installedSta = ReadFile(ConfPath("wpa_supplicant.conf"));
    std::set<std::string> apOutcomes = Outcomes("hostapd.conf", WriteAp);
    std::set<std::string> staOutcomes = Outcomes("wpa_supplicant.conf", WriteStation);
    ASSERT_EQ(apOutcomes.size(), 4u);  // the beacon interval reads 200 once switched off and on
    ASSERT_EQ(staOutcomes.size(), 3u);
    WriteFile(ConfPath("hostapd.conf"), installedAp);
    WriteFile(ConfPath("wpa_supplicant.conf"), installedSta);

    std::mt19937 rng(std::random_device{}());
    constexpr int kCuts = 100;
    for (int cut = 0; cut < kCuts; ++cut) {
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            if (!freopen("/dev/null", "w", stdout)) _exit(2);
            for (bool first = true;; first = !first) {
                WriteAp(first);
                WriteStation(first);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
        kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";

        ASSERT_EQ(apOutcomes.count(ReadFile(ConfPath("hostapd.conf"))), 1u) << "cut " << cut << ":\n"
                                                                             << ReadFile(ConfPath("hostapd.conf"));
        ASSERT_EQ(staOutcomes.count(ReadFile(ConfPath("wpa_supplicant.conf"))), 1u)
            << "cut " << cut << ":\n" << ReadFile(ConfPath("wpa_supplicant.conf"));
    }
    // A cut between creating and renaming the temporary file may leave it, but one per file at
    // most: the next write reuses it.
    std::vector<std::string> entries = DirEntries(confDir_);
    EXPECT_LE(entries.size(), 4u) << ::testing::PrintToString(entries);
}

}  // namespace
}  // namespace conftest
