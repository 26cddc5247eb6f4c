// Which operations of driver control, bridging and addressing hold the radio lock. The probes
// must not take it: operations of the other platform units call them while holding it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>

#include "CaptureOutput.h"
#include "platform/Quorl_wifi_api.h"
#include "Sandbox.h"

namespace {

using namespace std::chrono_literals;

// Sorts the platform operations by whether they wait for quorl::mutex. Each operation runs on a
// second thread, in a sandbox of its own, while the sandbox's main thread holds the mutex. Those
// that take the lock must still be waiting after 300 ms and finish once it is released; the others
// must finish while it stays held. RadioInstallation has to run first in each sandbox, as it
// supplies the interfaces, the bridge and the module commands.
struct Operation {
    const char* name;
    std::function<void()> call;
};

// Leaves br0 without ports, so adding wlan0 starts from an interface that is not yet bridged.
void RadioInstallation() {
    sandbox::MakeDirs("/tmp/ko");
    std::strcpy(g_ko_path, "/tmp/ko");
    sandbox::AddStandin("insmod");
    sandbox::AddStandin("rmmod");
    sandbox::CreateTap("wlan0");
    sandbox::CreateTap("eth0");
    sandbox::MustExec({"brctl", "addbr", "br0"});
}

char g_text[32];

}  // namespace

TEST(RadioLock, TakenByTheOperationsThatChangeTheRadio) {
    const Operation operations[] = {
        {"Quorl_Wifi_uInit", [] { Quorl_Wifi_uInit(); }},
        {"Quorl_Get_MacAddr", [] { Quorl_Get_MacAddr(g_text, "wlan0", 18); }},
        {"Quorl_Bridge_Add", [] { Quorl_Bridge_Add("wlan0"); }},
        {"Quorl_Bridge_Del", [] { Quorl_Bridge_Del("wlan0"); }},
    };
    for (const auto& op : operations) {
        sandbox::Run([&] {
            RadioInstallation();
            std::unique_lock<std::mutex> held(quorl::mutex);
            // The async policy is needed: a deferred call would not start by itself, and wait_for
            // would report deferred instead of timeout.
            auto done = std::async(std::launch::async, [&] { testio::Capture(op.call); });
            EXPECT_EQ(std::future_status::timeout, done.wait_for(300ms)) << op.name << " ran under a held lock";
            held.unlock();
            EXPECT_EQ(std::future_status::ready, done.wait_for(20s)) << op.name;
        });
    }
}

TEST(RadioLock, ProbesAndAddressingRunWhileItIsHeld) {
    const Operation operations[] = {
        {"Quorl_Wifi_Init", [] { Quorl_Wifi_Init("/tmp/ko", "/tmp/ko"); }},
        {"Quorl_Check_NetInterface", [] { Quorl_Check_NetInterface("wlan0"); }},
        {"Quorl_Check_BridgeInterface", [] { Quorl_Check_BridgeInterface("wlan0"); }},
        {"Quorl_Detect_Ethtool", [] { Quorl_Detect_Ethtool("eth0"); }},
        {"Quorl_Bridge_Init", [] { Quorl_Bridge_Init(); }},
        {"Quorl_Get_IPaddr", [] { Quorl_Get_IPaddr("wlan0", g_text); }},
        {"Quorl_Set_NetStaticIp", [] { Quorl_Set_NetStaticIp("10.0.0.1", "wlan0"); }},
        {"Quorl_Set_NetDynamicIP", [] { Quorl_Set_NetDynamicIP("wlan0"); }},
    };
    for (const auto& op : operations) {
        sandbox::Run([&] {
            RadioInstallation();
            sandbox::AddStandin("busybox");
            sandbox::AddStandin("udhcpc");
            const int report = dup(STDOUT_FILENO);  // stays uncaptured
            std::lock_guard<std::mutex> held(quorl::mutex);
            auto done = std::async(std::launch::async, [&] { testio::Capture(op.call); });
            if (done.wait_for(20s) != std::future_status::ready) {
                // Ending the sandbox kills the stuck thread.
                dprintf(report, "%s waits for the radio lock\n", op.name);
                // Returning is no way out here. The future is destroyed before the lock guard, and
                // its destructor waits for the thread, which would itself be waiting for the lock
                // this thread still holds.
                std::_Exit(1);
            }
        });
    }
}
