// Which access-point and station operations hold the radio lock for their whole run, and which
// must run while another thread holds it (the driver operations call the probe under the lock).
#include <chrono>
#include <future>

#include "platform/Quorl_wifi_api.h"
#include "conf_support.h"

namespace {

using namespace std::chrono_literals;

// One call of the interface with its arguments already bound, and the name to print when a check
// on it fails.
struct Operation {
    const char* name;
    std::function<int()> call;
};

const uint8_t kBssid[6] = {1, 2, 3, 4, 5, 6};

class RadioLockTest : public conftest::RadioTest {
protected:
    RadioLockTest() {
        InstallFixture("hostapd_ht40.conf", "hostapd.conf");
        InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
        standIns_.SetOutput("wpa_cli.scan_result",
                            "bssid / frequency / signal level / flags / ssid\n"
                            "a4:5e:60:01:02:03\t2437\t-52\t[ESS]\tHome\n");
    }

    // Runs `op` on another thread while this one holds the lock; true when it finished first.
    static bool FinishesUnderHeldLock(const Operation& op, std::chrono::milliseconds wait,
                                      const std::function<void()>& whileHeld = {}) {
        std::unique_lock<std::mutex> held(quorl::mutex);
        // The async policy matters: a deferred task would not start until get(), and the wait
        // below would tell nothing about the lock.
        auto done = std::async(std::launch::async, [&op] {
            testing::internal::CaptureStdout();
            op.call();
            return testing::internal::GetCapturedStdout();
        });
        const bool finished = done.wait_for(wait) == std::future_status::ready;
        // Called before the lock is released, so it sees the state while a waiting operation is
        // still blocked.
        if (whileHeld) whileHeld();
        // The lock must be released before get(); otherwise an operation waiting for it could
        // never end and this thread would wait forever. get() then lets the operation finish
        // before the next one starts.
        held.unlock();
        done.get();
        return finished;
    }
};

TEST_F(RadioLockTest, OperationsOnTheDaemonsWaitForTheLock) {
    // Static, so that the lambdas below can use these buffers without capturing them.
    static char ssid[32], passwd[32];
    static int channel, hidden, signal;
    static uint8_t ht40, open;
    static char bssid[18];
    static _Wifi_Recv_Info area[14];
    const Operation operations[] = {
        {"Quorl_Set_ApSsid", [] { return Quorl_Set_ApSsid("x", "y", 1, 0, 0, 0, 0); }},
        {"Quorl_Get_ApSsid", [] { return Quorl_Get_ApSsid(ssid, passwd, &channel, &ht40, &open, &hidden); }},
        {"Quorl_ApMode_Start", [] { return Quorl_ApMode_Start(); }},
        {"Quorl_ApMode_Stop", [] { return Quorl_ApMode_Stop(); }},
        {"Quorl_Get_ApChannel", [] { return Quorl_Get_ApChannel(); }},
        {"Quorl_Wifi_Connect", [] { return Quorl_Wifi_Connect(_Wifi_Recv_Info{}, "y", 1); }},
        {"Quorl_StaMode_Connect", [] { return Quorl_StaMode_Connect("x", kBssid, 0, "y"); }},
        {"Quorl_StaMode_Start", [] { return Quorl_StaMode_Start(); }},
        {"Quorl_StaMode_Stop", [] { return Quorl_StaMode_Stop(); }},
        {"Quorl_Check_StaLinkStatus", [] { return Quorl_Check_StaLinkStatus(); }},
        {"Quorl_Get_WifiChannel", [] { return Quorl_Get_WifiChannel(ScanRequest{}, area); }},
        {"Quorl_GetRouter_Info", [] { return Quorl_GetRouter_Info("Home", bssid, &channel, &signal); }},
    };
    for (const auto& op : operations) {
        // Taken afresh for each operation, because the ones before it have run to their end and
        // may have changed the files and the command log.
        const std::string hostapd = conftest::ReadFile(ConfPath("hostapd.conf"));
        const std::string wpa = conftest::ReadFile(ConfPath("wpa_supplicant.conf"));
        const size_t commands = standIns_.Commands().size();
        // Being unfinished after 300 ms could also mean that an operation is merely slow, so the
        // callback checks as well that no command was started and neither file was changed.
        const bool finished = FinishesUnderHeldLock(op, 300ms, [&] {
            // Nothing of the operation may have happened yet.
            EXPECT_EQ(standIns_.Commands().size(), commands) << op.name;
            EXPECT_EQ(conftest::ReadFile(ConfPath("hostapd.conf")), hostapd) << op.name;
            EXPECT_EQ(conftest::ReadFile(ConfPath("wpa_supplicant.conf")), wpa) << op.name;
        });
        EXPECT_FALSE(finished) << op.name << " ran under a held lock";
        // The operation has returned by now, so a lock that is still taken means some path through
        // it did not release it.
        EXPECT_TRUE(RadioLockFree()) << op.name;
    }
}

TEST_F(RadioLockTest, ProbesAndDisconnectRunWhileItIsHeld) {
    const Operation operations[] = {
        {"Quorl_Check_Ap", [] { return Quorl_Check_Ap(); }},
        {"Quorl_Get_ApStatus", [] { return Quorl_Get_ApStatus(); }},
        {"Quorl_Wifi_DisConnect", [] { return Quorl_Wifi_DisConnect(); }},
    };
    for (const auto& op : operations) {
        testing::internal::CaptureStderr();
        // The 20 seconds are only an upper bound for a busy machine: the wait ends as soon as the
        // operation does, so a passing run does not spend them.
        EXPECT_TRUE(FinishesUnderHeldLock(op, 20s)) << op.name << " waited for the lock";
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
