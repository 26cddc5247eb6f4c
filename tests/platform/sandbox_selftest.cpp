// The sandbox itself: isolation, result reporting and the recording stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/Net_info.h"
#include "Sandbox.h"

using ::testing::ElementsAre;

TEST(Sandbox, BodyRunsIsolatedAsRoot) {
    sandbox::Run([] {
        char host[64] = {};
        gethostname(host, sizeof host - 1);
        EXPECT_STREQ("sandbox", host);
        EXPECT_EQ("lo\n", cmd2_system("ls /sys/class/net"));
        EXPECT_EQ(std::string(sandbox::kStandinDir) + ":", std::string(getenv("PATH")).substr(0, 14));
        EXPECT_EQ(2, getpid());  // the sandbox's init is 1
        EXPECT_EQ(0, system_cmd("ip link add eth0 type veth peer name eth1"));  // only in here
    });
}

TEST(Sandbox, ReportsEveryKindOfBodyFailure) {
    EXPECT_NONFATAL_FAILURE(sandbox::Run([] { std::_Exit(1); }), "a check inside the sandbox failed");
    EXPECT_NONFATAL_FAILURE(sandbox::Run([] { throw std::runtime_error("thrown on purpose"); }),
                            "the sandbox body threw");
    // 134 is 128 plus 6, the number of SIGABRT.
    EXPECT_NONFATAL_FAILURE(sandbox::Run([] { abort(); }), "ended with code 134");
    EXPECT_NONFATAL_FAILURE(sandbox::Run([] { sleep(30); }, sandbox::Options{1}), "timed out after 1 s");
}

TEST(Sandbox, StandinsRecordArgumentsAndShellLogKeepsExactLines) {
    sandbox::Run([] {
        sandbox::AddStandin("insmod");
        sandbox::AddStandin("rmmod", "exit 3");
        EXPECT_EQ(0, system_cmd("insmod  /x/a.ko   'b c'"));
        // system_cmd hands back a wait status, which keeps the exit code in its second byte: 3
        // becomes 768.
        EXPECT_EQ(3 << 8, system_cmd("rmmod"));
        // Calls() shows the arguments after the shell has split and unquoted them, joined by
        // single spaces; ShellCommands() keeps the text as it was given.
        EXPECT_THAT(sandbox::Calls(), ElementsAre("insmod /x/a.ko b c", "rmmod"));
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("insmod  /x/a.ko   'b c'", "rmmod"));
        sandbox::ClearLogs();
        EXPECT_TRUE(sandbox::Calls().empty());
        EXPECT_TRUE(sandbox::ShellCommands().empty());
    });
}
