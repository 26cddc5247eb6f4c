/*
 * Feeds command lines to ParseCtlArgs and checks the resulting mode, request code, data bytes and
 * options, or the reason for refusal. Parse plays the shell's part by putting the program name in
 * front. Only the parser runs: a request's code and data are compared as values, and nothing is
 * sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ControlMessage.h"
#include "CtlCommand.h"

namespace {

// Everything one call to the parser produced. The options matter when ok is true, the error text
// when it is false.
struct Parsed {
    bool ok;
    CtlOptions opt;
    std::string error;
};

// The parser gets the layout of main's arguments, with the program name at index 0. Unlike main's
// argv, this array has no null pointer after the last argument, so the parser must stop at the
// count.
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
    // The data is what follows the header on the wire. A name carries its terminating zero, so
    // "NVR_1" becomes 6 bytes; a region is a 4-byte little-endian number, so "3" becomes 3, 0, 0,
    // 0. The MAC address mixes upper and lower case, and both are accepted.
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
        std::vector<const char*> args = {"--to", "192.168.147.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Parsed p = Parse(args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.mode, CtlOptions::Mode::Request);
        EXPECT_EQ(p.opt.code, c.code);
        EXPECT_EQ(p.opt.data, c.data);
        EXPECT_EQ(p.opt.address, "192.168.147.1");
        EXPECT_FALSE(p.opt.sign);
    }
}

// Every command changes the recorder's state: none goes out as a broadcast to every recorder on
// the segment unless the user names that address.
TEST(CtlArgs, EveryCommandNeedsTheRecordersAddress) {
    // The last two entries put other options before the command, to show that neither --timeout
    // nor --auth makes the address unnecessary.
    for (std::vector<const char*> args : std::vector<std::vector<const char*>>{
             {"set-ssid", "NVR_1"}, {"delete-mac", "a4:5e:60:01:02:03"}, {"stop-loop"}, {"start-loop"},
             {"set-region", "1"}, {"delete-config"}, {"--timeout", "5", "stop-loop"}, {"--auth", "stop-loop"}}) {
        SCOPED_TRACE(args[0]);
        Parsed p = Parse(args);
        EXPECT_FALSE(p.ok);
        EXPECT_NE(p.error.find("needs --to ADDRESS"), std::string::npos) << p.error;
    }
    // The broadcast address is accepted when it is typed out; it is just never assumed.
    Parsed p = Parse({"--to", "255.255.255.255", "stop-loop"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.address, "255.255.255.255");
}

TEST(CtlArgs, AuthSignsWithTheKeyOfTheInstallationSettings) {
    Parsed p = Parse({"--to", "10.0.0.1", "--auth", "stop-loop"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.opt.sign);
    // Without --settings the key is looked for in the recorder's standard settings path.
    EXPECT_EQ(p.opt.settingsPath, "/mnt/mtd/wfcfg/airbond.install");
    p = Parse({"--to", "10.0.0.1", "--auth", "--settings", "/root/kit.install", "stop-loop"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.settingsPath, "/root/kit.install");
}

TEST(CtlArgs, OptionsAndListenMode) {
    Parsed p = Parse({"--to", "192.168.147.1", "--timeout", "5", "stop-loop"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opt.address, "192.168.147.1");
    EXPECT_EQ(p.opt.timeoutSeconds, 5u);

    // Listening sends no request, so here the missing --to is not an error.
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
    // One character over the limit of 31. It is a named variable because the table below keeps
    // only its c_str() pointer, which must stay valid until the loop ends.
    const std::string ssid32(32, 's');
    // A MAC address is a group address when the lowest bit of its first byte is set: 0xFF and 0x01
    // have it, while 0xA4 from the accepted cases does not. The name with a line break must be
    // refused because the part after it could otherwise pass for a line of its own in a
    // configuration file.
    const Case cases[] = {
        {{}, "no command"},
        {{"reboot"}, "unknown command"},
        {{"set-ssid"}, "needs an argument"},
        {{"set-ssid", ""}, "1 to 31"},
        {{"set-ssid", ssid32.c_str()}, "1 to 31"},
        {{"set-ssid", "evil\nchannel=1"}, "printable"},
        {{"set-ssid", "caf\xC3\xA9"}, "printable"},
        {{"delete-mac", "00:00:00:00:00:00"}, "not all zero"},
        {{"delete-mac", "ff:ff:ff:ff:ff:ff"}, "group"},
        {{"delete-mac", "01:00:5e:00:00:01"}, "group"},
        {{"--settings", "/root/kit.install", "--to", "10.0.0.1", "stop-loop"}, "--settings only goes with --auth"},
        {{"--listen", "--auth"}, "--auth does not go with --listen"},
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
        // The address is given, so each case fails for its own reason.
        std::vector<const char*> args = c.args;
        // The std::string on the right makes find compare the text; two const char* would be
        // compared by address.
        const bool listen = std::find(args.begin(), args.end(), std::string("--listen")) != args.end();
        const bool hasTo = std::find(args.begin(), args.end(), std::string("--to")) != args.end();
        if (!listen && !hasTo && !args.empty()) args.insert(args.begin(), {"--to", "10.0.0.1"});
        Parsed p = Parse(args);
        SCOPED_TRACE(c.mention);
        EXPECT_FALSE(p.ok);
        EXPECT_NE(p.error.find(c.mention), std::string::npos) << p.error;
    }
}
