/*
 * Checks the calls that report on the network and the radio. The address calls run on tap
 * interfaces created inside sandbox::Run: a test makes an interface, gives it an address, asks for
 * it back by name and closes the descriptor last, since a tap device that isn't persistent goes
 * away with it. The engine calls run on ApiTest after Init, with the fake driver or pL->ap
 * supplying the values that have to come back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "QuorlFake.h"
#include "Sandbox.h"
#include "airbond/airbond.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Starts from zeros, so a lookup that fails without writing returns six zero bytes after the
// failure is recorded. It uses EXPECT because gtest's ASSERT macros need a function that returns
// void.
Bytes MacOf(const char* ifname) {
    unsigned char mac[6] = {};
    EXPECT_EQ(0, AirbondGetMACaddr(mac, ifname)) << ifname;
    return Bytes(mac, mac + 6);
}

TEST(QueryNetns, HardwareAddressesKeepBytesBelow0x10) {
    sandbox::Run([] {
        struct Case {
            const char* text;
            Bytes bytes;
        };
        // Covers bytes below 0x10, zero bytes in the middle and at the end, and bytes from 0x80
        // up, which a signed char would turn negative. Both interfaces exist at the second lookup,
        // so it has to go by name.
        const Case cases[] = {{"02:0a:00:0b:0c:01", {0x02, 0x0A, 0x00, 0x0B, 0x0C, 0x01}},
                              {"f2:10:0f:a0:ff:00", {0xF2, 0x10, 0x0F, 0xA0, 0xFF, 0x00}}};
        int taps[2];
        for (int i = 0; i < 2; ++i) {
            std::string name = "tap" + std::to_string(i);
            taps[i] = sandbox::CreateTap(name);
            sandbox::SetMac(name, cases[i].text);
            EXPECT_EQ(cases[i].bytes, MacOf(name.c_str())) << cases[i].text;
        }
        for (int fd : taps) close(fd);
    });
}

TEST(QueryNetns, SetsAndReadsIpv4Addresses) {
    sandbox::Run([] {
        int tap = sandbox::CreateTap("wlan0");
        sandbox::SetUp("wlan0");
        char text[16] = "unchanged";
        EXPECT_EQ(-1, AirbondGetIPaddr("wlan0", text));  // up, but no address yet

        EXPECT_EQ(0, AirbondSetNetStaticIp("10.20.30.4", "wlan0"));
        EXPECT_EQ(0, AirbondGetIPaddr("wlan0", text));
        EXPECT_STREQ("10.20.30.4", text);

        EXPECT_EQ(0, AirbondSetNetStaticIp("192.168.147.21", "wlan0"));
        EXPECT_EQ(0, AirbondGetIPaddr("wlan0", text));
        EXPECT_STREQ("192.168.147.21", text);

        for (const char* bad : {"10.20.30", "10.20.30.400", "ten.0.0.1", ""}) {
            EXPECT_EQ(-1, AirbondSetNetStaticIp(bad, "wlan0")) << bad;
            EXPECT_EQ(0, AirbondGetIPaddr("wlan0", text));
            EXPECT_STREQ("192.168.147.21", text) << bad;
        }
        close(tap);
    });
}

TEST(QueryNetns, MissingInterfacesFail) {
    sandbox::Run([] {
        char text[16];
        unsigned char mac[6];
        EXPECT_EQ(-1, AirbondGetIPaddr("nosuch0", text));
        EXPECT_EQ(-1, AirbondGetMACaddr(mac, "nosuch0"));
        EXPECT_EQ(-1, AirbondSetNetStaticIp("10.0.0.1", "nosuch0"));
    });
}

// A name one character too long whose first 15 characters name a real interface: cutting it
// instead of refusing it would act on that interface.
TEST(QueryNetns, NamesOver15CharactersAreRefused) {
    sandbox::Run([] {
        // 15 characters, the longest interface name Linux takes: IFNAMSIZ is 16 with the
        // terminator.
        const std::string fits = "abcdefghijklmno";
        int tap = sandbox::CreateTap(fits);
        sandbox::SetMac(fits, "02:00:00:00:00:07");
        ASSERT_EQ(0, AirbondSetNetStaticIp("10.9.9.9", fits.c_str()));

        char text[16] = {};
        unsigned char mac[6] = {};
        EXPECT_EQ(0, AirbondGetIPaddr(fits.c_str(), text));
        for (const std::string& name : {fits + "X", fits + std::string(100, 'Y')}) {
            EXPECT_EQ(-1, AirbondGetIPaddr(name.c_str(), text)) << name;
            EXPECT_EQ(-1, AirbondGetMACaddr(mac, name.c_str())) << name;
            EXPECT_EQ(-1, AirbondSetNetStaticIp("10.1.1.1", name.c_str())) << name;
        }
        // Had a long name been cut and accepted, this would read 10.1.1.1.
        EXPECT_EQ(0, AirbondGetIPaddr(fits.c_str(), text));
        EXPECT_STREQ("10.9.9.9", text);
        close(tap);
    });
}

TEST(QueryArguments, MissingArgumentsFail) {
    char text[16];
    unsigned char mac[6];
    EXPECT_EQ(-1, AirbondGetIPaddr(nullptr, text));
    EXPECT_EQ(-1, AirbondGetIPaddr("lo", nullptr));
    EXPECT_EQ(-1, AirbondGetMACaddr(nullptr, "lo"));
    EXPECT_EQ(-1, AirbondGetMACaddr(mac, nullptr));
    EXPECT_EQ(-1, AirbondSetNetStaticIp(nullptr, "lo"));
    EXPECT_EQ(-1, AirbondSetNetStaticIp("10.0.0.1", nullptr));
    EXPECT_EQ(-1, GetWifiRssi(nullptr));
}

class QueryEngineTest : public apitest::ApiTest {};

TEST_F(QueryEngineTest, RssiReportIsCopiedFromTheDriver) {
    ASSERT_EQ(0, Init());
    RssiReport& driver = fake::S().radio.rssi;
    driver.ap_rssi = -38;
    driver.sta[0].rssi = -61;
    // A copy of fixed length, because the zero third byte would end a string copy.
    std::memcpy(driver.sta[0].mac, "\x02\x0A\x00\x0B\x0C\x01", 6);
    driver.sta[13].rssi = -90;
    RssiReport out;
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(0, GetWifiRssi(&out));
    // Compares the whole structure; the 0x5A filling makes a field left uncopied show up.
    EXPECT_EQ(0, std::memcmp(&driver, &out, sizeof out));
    EXPECT_EQ(1, fake::CountCalls("Quorl_Get_WifiRssi"));
}

TEST_F(QueryEngineTest, LevelFollowsTheEngine) {
    ASSERT_EQ(0, Init());
    // 127 is what the engine reports straight after Init; the later values follow its state
    // without another Init.
    EXPECT_EQ(127, GetWifiLevel());
    pL->ap.info.level = 1;
    EXPECT_EQ(1, GetWifiLevel());
    pL->ap.info.level = 3;
    EXPECT_EQ(3, GetWifiLevel());
}

TEST_F(QueryEngineTest, BridgeCheckAsksThePlatformProbe) {
    ASSERT_EQ(0, Init());
    // One result per call, in order: 0 for eth, -1 for wlan0.
    fake::QueueResults("Quorl_Check_BridgeInterface", {0, -1});
    EXPECT_EQ(0, WifiCheckBridgeInterface("eth"));
    EXPECT_EQ(-1, WifiCheckBridgeInterface("wlan0"));
    std::vector<std::string> asked;
    for (const auto& c : fake::Calls())
        if (c.fn == "Quorl_Check_BridgeInterface") asked.push_back(c.args);
    EXPECT_EQ((std::vector<std::string>{"eth", "wlan0"}), asked);
}

}  // namespace
