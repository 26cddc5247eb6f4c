// The exported bridge query on the real platform layer, against a real bridge in a sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Sandbox.h"
#include "airbond/airbond.h"

namespace {

void BridgeOfEth0AndWlan0() {
    sandbox::CreateTap("eth0");
    sandbox::CreateTap("wlan0");
    sandbox::CreateTap("p2p0");
    sandbox::MustExec({"brctl", "addbr", "br0"});
    sandbox::MustExec({"brctl", "addif", "br0", "eth0"});
    sandbox::MustExec({"brctl", "addif", "br0", "wlan0"});
}

TEST(QueryBridge, FirstListingLineMustNameTheInterface) {
    sandbox::Run([] {
        BridgeOfEth0AndWlan0();
        struct Case {
            const char* name;
            int result;
        };
        const Case cases[] = {
            {"eth0", 0}, {"wlan0", 0}, {"eth", 0},  // a substring of the line naming eth0
            {"p2p0", -1},                           // an interface, but no port of br0
            {"wlan.", -1},                          // grep matches "wlan0", the line has no "wlan."
        };
        for (const Case& c : cases) EXPECT_EQ(c.result, WifiCheckBridgeInterface(c.name)) << c.name;
    });
}

TEST(QueryBridge, UnsafeOrOverlongNamesNeverReachTheShell) {
    sandbox::Run([] {
        BridgeOfEth0AndWlan0();
        sandbox::ClearLogs();
        for (const char* name : {"eth0\"; touch /tmp/owned; \"", "$(touch /tmp/owned)", "eth0000000000000", ""})
            EXPECT_EQ(-1, WifiCheckBridgeInterface(name)) << name;
        EXPECT_EQ(-1, WifiCheckBridgeInterface(nullptr));
        EXPECT_TRUE(sandbox::ShellCommands().empty());
        EXPECT_NE(0, access("/tmp/owned", F_OK));
    });
}

}  // namespace
