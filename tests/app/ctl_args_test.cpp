#include <gtest/gtest.h>

#include <vector>

#include "ControlMessage.h"
#include "CtlCommand.h"

namespace {

struct Parsed {
    bool ok;
    CtlOptions opt;
    std::string error;
};

Parsed Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "airbond-ctl");
    Parsed p;
    p.ok = ParseCtlArgs(static_cast<int>(args.size()), args.data(), p.opt, p.error);
    return p;
}

}  // namespace

TEST(CtlArgs, CommandsBuildTheirCodeAndData) {
    struct Case {
        std::vector<const char*> args;
        uint32_t code;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {{"set-ssid", "NVR_1"}, ctlmsg::kSetApSsid, {'N', 'V', 'R', '_', '1', 0}},
        {{"delete-mac", "a4:5E:60:01:02:ff"}, ctlmsg::kDeleteOneMac, {0xA4, 0x5E, 0x60, 0x01, 0x02, 0xFF}},
        {{"stop-loop"}, ctlmsg::kCancelLinkLoop, {}},
        {{"start-loop"}, ctlmsg::kStartLinkLoop, {}},
        {{"set-region", "3"}, ctlmsg::kSetRegulatoryDomain, {3, 0, 0, 0}},
        {{"set-region", "0"}, ctlmsg::kSetRegulatoryDomain, {0, 0, 0, 0}},
        {{"delete-config"}, ctlmsg::kDeleteWifiInfo, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Parsed p = Parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.mode, CtlOptions::Mode::Request);
        EXPECT_EQ(p.opt.code, c.code);
        EXPECT_EQ(p.opt.data, c.data);
        EXPECT_EQ(p.opt.address, "255.255.255.255");
    }
}

TEST(CtlArgs, OptionsAndListenMode) {
    Parsed p = Parse({"--to", "192.168.147.1", "--timeout", "5", "stop-loop"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.address, "192.168.147.1");
    EXPECT_EQ(p.opt.timeoutSeconds, 5u);

    p = Parse({"--listen", "--count", "2"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.mode, CtlOptions::Mode::Listen);
    EXPECT_EQ(p.opt.listenCount, 2u);

    p = Parse({"--help"});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.opt.mode, CtlOptions::Mode::Help);
}

TEST(CtlArgs, BadArgumentsAreRefusedWithAReason) {
    struct Case {
        std::vector<const char*> args;
        const char* mention;
    };
    const std::string ssid32(32, 's');
    const Case cases[] = {
        {{}, "no command"},
        {{"reboot"}, "unknown command"},
        {{"set-ssid"}, "needs an argument"},
        {{"set-ssid", ""}, "1 to 31"},
        {{"set-ssid", ssid32.c_str()}, "1 to 31"},
        {{"stop-loop", "now"}, "takes no argument"},
        {{"delete-mac", "a4:5e:60:01:02"}, "aa:bb:cc:dd:ee:ff"},
        {{"delete-mac", "a4-5e-60-01-02-03"}, "aa:bb:cc:dd:ee:ff"},
        {{"delete-mac", "g4:5e:60:01:02:03"}, "aa:bb:cc:dd:ee:ff"},
        {{"set-region", "4"}, "0, 1, 2 or 3"},
        {{"set-region", "-1"}, "0, 1, 2 or 3"},
        {{"set-region", "1x"}, "0, 1, 2 or 3"},
        {{"--to", "recorder.local", "stop-loop"}, "IPv4"},
        {{"--to"}, "needs"},
        {{"--timeout", "soon", "stop-loop"}, "--timeout"},
        {{"--frobnicate"}, "unknown option"},
        {{"--listen", "stop-loop"}, "--listen"},
        {{"--count", "2", "stop-loop"}, "--listen"},
        {{"--listen", "--count", "0"}, "positive"},
        {{"set-region", "1", "2"}, "too many"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.args);
        SCOPED_TRACE(c.mention);
        EXPECT_FALSE(p.ok);
        EXPECT_NE(p.error.find(c.mention), std::string::npos) << p.error;
    }
}
