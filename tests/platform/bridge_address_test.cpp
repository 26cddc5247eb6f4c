// Bridge and addressing, inside sandboxes with real brctl and ifconfig; the module loader only
// records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CaptureOutput.h"
#include "platform/Quorl_wifi_api.h"
#include "Sandbox.h"
#include "WaitUntil.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Module directory with the three bridge modules, recording loader, radio interfaces.
void BridgeInstallation() {
    // Has to run inside a sandbox, as it creates network interfaces and points the global module
    // path at its own directory.
    sandbox::MakeDirs("/tmp/ko");
    for (const char* module : {"llc.ko", "stp.ko", "bridge.ko"}) sandbox::WriteFile(std::string("/tmp/ko/") + module, "");
    std::strcpy(g_ko_path, "/tmp/ko");
    sandbox::AddStandin("insmod");
    // Taps carry Ethernet frames, so a real bridge accepts them as ports; the failure table uses a
    // tun for the opposite case.
    sandbox::CreateTap("wlan0");
    sandbox::CreateTap("p2p0");
}

// Builds the starting state with brctl directly and then clears the logs, so that a test sees only
// the commands of the call it examines.
void BridgeWithPort(const char* port) {
    sandbox::MustExec({"brctl", "addbr", "br0"});
    sandbox::MustExec({"brctl", "addif", "br0", port});
    sandbox::ClearLogs();
}

std::string Address(const char* name) {
    // Room for the longest dotted address, 15 characters, and its terminator.
    char text[16] = "";
    return Quorl_Get_IPaddr(name, text) == 0 ? text : "none";
}

bool IsPort(const char* name) {
    // Asks the kernel instead of the layer under test. The search is for a substring, which is
    // enough while no interface name is part of another.
    return sandbox::Output({"ls", "/sys/class/net/br0/brif"}).find(name) != std::string::npos;
}

}  // namespace

TEST(BridgeInit, LoadsTheStackCreatesBr0AndReportsItsAddressLength) {
    sandbox::Run([] {
        BridgeInstallation();
        // One module of the three is missing: it is reported and skipped, the other two are still
        // loaded in order, and the result stays 0.
        unlink("/tmp/ko/stp.ko");
        // A value the call is not expected to return, so a result that was never assigned cannot
        // pass for success.
        int result = -2;
        auto output = testio::Capture([&] { result = Quorl_Bridge_Init(); });
        EXPECT_EQ(0, result);
        EXPECT_EQ("file not exisit /tmp/ko/stp.ko\nQuorl_Get_IPaddr ip len:0\n", output.out);
        EXPECT_THAT(output.err, HasSubstr("ioctl error: "));  // br0 has no address yet
        EXPECT_THAT(sandbox::ShellCommands(),
                    ElementsAre("insmod /tmp/ko/llc.ko", "insmod /tmp/ko/bridge.ko", "brctl addbr br0",
                                "ifconfig br0 up", "ifconfig | grep \"br0\""));
        EXPECT_TRUE(sandbox::IsUp("br0"));

        sandbox::AddAddress("br0", "10.9.8.7/24");
        output = testio::Capture([&] { result = Quorl_Bridge_Init(); });  // again: the tools complain, fine
        EXPECT_EQ(0, result);
        EXPECT_THAT(output.out, HasSubstr("Quorl_Get_IPaddr ip len:8\n"));
    });
}

// The address is cleared without a command, so only the two brctl lines are recorded. Success is
// judged by whether the port is listed afterwards, not by brctl's own result; that is why adding
// wlan0 a second time still gives 0.
TEST(BridgeAdd, ClearsTheAddressAndAddsThePort) {
    sandbox::Run([] {
        BridgeInstallation();
        sandbox::MustExec({"brctl", "addbr", "br0"});
        sandbox::AddAddress("wlan0", "10.1.1.1/24");
        sandbox::ClearLogs();
        EXPECT_EQ(0, Quorl_Bridge_Add("wlan0"));
        EXPECT_EQ("none", Address("wlan0"));  // 0.0.0.0: no address left
        EXPECT_TRUE(IsPort("wlan0"));
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("brctl addif br0 wlan0", "brctl show | grep \"wlan0\""));

        int result = -2;
        testio::Capture([&] { result = Quorl_Bridge_Add("wlan0"); });  // already a port
        EXPECT_EQ(0, result);
    });
}

// The mirror image of adding: success means that the name is no longer listed. An interface that
// was never a port meets that condition from the start.
TEST(BridgeDel, RemovesAPortAndAcceptsANonPort) {
    sandbox::Run([] {
        BridgeInstallation();
        BridgeWithPort("wlan0");
        EXPECT_EQ(0, Quorl_Bridge_Del("wlan0"));
        EXPECT_FALSE(IsPort("wlan0"));
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("brctl delif br0 wlan0", "brctl show | grep \"wlan0\""));
        int result = -2;
        testio::Capture([&] { result = Quorl_Bridge_Del("p2p0"); });  // never a port
        EXPECT_EQ(0, result);
    });
}

TEST(Addresses, SetThenGet) {
    sandbox::Run([] {
        sandbox::CreateTap("wlan0");
        EXPECT_EQ(0, Quorl_Set_NetStaticIp("192.168.5.7", "wlan0"));
        EXPECT_EQ("192.168.5.7", Address("wlan0"));
        EXPECT_EQ(0, Quorl_Set_NetStaticIp("not-an-address", "wlan0"));  // parses to all ones
        EXPECT_EQ("255.255.255.255", Address("wlan0"));
        EXPECT_EQ(0, Quorl_Set_NetStaticIp("0.0.0.0", "wlan0"));
        EXPECT_EQ("none", Address("wlan0"));
        EXPECT_TRUE(sandbox::ShellCommands().empty());  // all through ioctls
    });
}

TEST(SetNetDynamicIP, RestartsTheDhcpClientInTheBackground) {
    sandbox::Run([] {
        sandbox::AddStandin("busybox");
        sandbox::AddStandin("udhcpc");
        EXPECT_EQ(0, Quorl_Set_NetDynamicIP("wlan0"));
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("busybox killall udhcpc", "udhcpc -i wlan0 &"));
        // The function returns without waiting for udhcpc, so its record may arrive later.
        // Comparing at once would fail now and then.
        testsupport::WaitUntil([] { return sandbox::Calls().size() >= 2; }, testsupport::kSettleDeadline,
                               std::chrono::milliseconds(10));  // udhcpc runs detached
        EXPECT_THAT(sandbox::Calls(), ElementsAre("busybox killall udhcpc", "udhcpc -i wlan0"));

        sandbox::ClearLogs();
        // The name is refused before the first command, so the DHCP client already running is not
        // killed either.
        EXPECT_EQ(-1, Quorl_Set_NetDynamicIP("wlan0 & reboot"));
        EXPECT_TRUE(sandbox::ShellCommands().empty());
    });
}

// Every failure situation of bridging and addressing, each in a fresh sandbox.
TEST(BridgeAddressFailures, Table) {
    // One failing call and all it should print. Standard output must match exactly, standard error
    // only in part, since the tools add text of their own. Actions with a second condition return
    // -99 when it does not hold, so a single number covers both.
    struct Row {
        const char* situation;
        std::function<int()> action;
        int result;
        std::string out;
        std::string err;  // expected part of standard error ("" = nothing printed)
    };
    // The last row adds two results: -1 and -1 plus 1 make -1. If one of the calls returned 0, the
    // sum would be 0 and the row would fail.
    const Row rows[] = {
        {"br0 not up after creation",
         [] {
             sandbox::AddStandin("brctl", "exit 1");  // no bridge appears
             return Quorl_Bridge_Init();
         },
         -1, "bridge init fail", "br0: ERROR while getting interface flags: No such device"},
        {"clearing a port's address fails",
         [] {
             const int result = Quorl_Bridge_Add("eth7");
             return sandbox::ShellCommands().empty() ? result : -99;  // no brctl run
         },
         -1, "set ip addr fail if_name:eth7\n", ""},
        {"port not listed after adding, address cleared anyway",
         [] {
             sandbox::CreateTun("wlan1");  // layer 3: the bridge refuses it
             sandbox::AddAddress("wlan1", "10.1.1.1/24");
             sandbox::MustExec({"brctl", "addbr", "br0"});
             const int result = Quorl_Bridge_Add("wlan1");
             return Address("wlan1") == "none" ? result : -99;
         },
         -1, "add bridge fail wlan1\n", "can't add wlan1 to bridge br0"},
        {"port still listed after removing",
         [] {
             BridgeWithPort("p2p0");
             // brctl show prints a row for the bridge itself, so the search for "br0" still finds
             // it and the removal counts as failed.
             return Quorl_Bridge_Del("br0");  // the bridge row itself stays
         },
         -1, "del bridge fail br0\n", "br0"},
        {"address query on an interface without address",
         [] {
             char text[16] = "";
             return Quorl_Get_IPaddr("wlan0", text);
         },
         -1, "", "ioctl error: Cannot assign requested address\n"},
        {"address query on a missing interface",
         [] {
             char text[16] = "";
             return Quorl_Get_IPaddr("eth7", text);
         },
         -1, "", "ioctl error: No such device\n"},
        {"address query with a name longer than 15 characters",
         [] {
             char text[16] = "untouched";
             // The name has 16 characters, one more than an interface name can hold beside its
             // terminator. If the buffer was touched, the sum becomes -100 instead of -1.
             return Quorl_Get_IPaddr("wlan0wlan0wlan0w", text) + (std::strcmp(text, "untouched") ? -99 : 0);
         },
         -1, "", ""},
        {"address set fails", [] { return Quorl_Set_NetStaticIp("10.0.0.1", "eth7"); }, -1, "", ""},
        {"address set with a name longer than 15 characters",
         [] { return Quorl_Set_NetStaticIp("10.0.0.1", "wlan0wlan0wlan0w"); }, -1, "", ""},
        {"bridge names that are not interface names",
         [] { return Quorl_Bridge_Del("p2p0;reboot") + Quorl_Bridge_Add("p2p0;reboot") + 1; }, -1,
         "set ip addr fail if_name:p2p0;reboot\n", ""},
    };
    for (const auto& row : rows) {
        sandbox::Run([&] {
            BridgeInstallation();
            // Setting up the installation may leave records of its own; they are dropped so that a
            // row can demand that no command was run.
            sandbox::ClearLogs();
            int result = -99;
            const auto output = testio::Capture([&] { result = row.action(); });
            EXPECT_EQ(row.result, result) << row.situation;
            EXPECT_EQ(row.out, output.out) << row.situation;
            // An empty substring matches any text, so rows that expect silence need the exact
            // comparison.
            if (row.err.empty()) {
                EXPECT_EQ("", output.err) << row.situation;
            } else {
                EXPECT_THAT(output.err, HasSubstr(row.err)) << row.situation;
            }
        });
    }
}
