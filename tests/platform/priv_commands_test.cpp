// Driver private commands of the platform layer, each run in a sandbox (the interface check may
// run "ifconfig wlan0 up") against a scripted driver behind the ioctl interceptor.
#ifdef AIRBOND_SIMDRIVER_LIB

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "CaptureOutput.h"
#include "PrivTable.h"
#include "platform/Quorl_wifi_api.h"
#include "Sandbox.h"
#include "priv_ScriptedDriver.h"

namespace {

using simdriver::Request;

constexpr const char* kListing = "/tmp/ifconfig.listing";

// "ifconfig" alone prints the listing the test wrote; every call is recorded.
void InstallIfconfig(bool wlan0Up, bool apUp) {
    sandbox::AddStandin("ifconfig", std::string("[ $# -eq 0 ] && cat ") + kListing + "; exit 0");
    std::string listing;
    if (wlan0Up) listing += "wlan0     Link encap:Ethernet  HWaddr 02:00:00:00:00:01\n";
    if (apUp) listing += "mon.p2p0  Link encap:UNSPEC  HWaddr 00-00-00-00-00-00\n";
    sandbox::WriteFile(kListing, listing);
}

bool Called(const std::string& line) {
    for (const auto& c : sandbox::Calls()) {
        if (c == line) return true;
    }
    return false;
}

_Wifi_Recv_Info Record(const char* ssid, uint8_t channel, int32_t rssi, uint8_t lastMacByte,
                       const char* data) {
    _Wifi_Recv_Info r{};
    // The name may fill its field to the last byte and then has no terminator, whereas data below
    // always keeps one. The fixed quality, noise and address bytes reappear in the expected
    // listing text.
    std::strncpy(r.ssid, ssid, sizeof r.ssid);
    r.channel = channel;
    r.rssi = rssi;
    r.qual = 70;
    r.noise = 9;
    const uint8_t mac[6] = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, lastMacByte};
    std::memcpy(r.bssid, mac, sizeof mac);
    std::strncpy(r.data, data, sizeof r.data - 1);
    return r;
}

// The reply's length counts 4-byte elements, so the byte size is divided by 4, while the data
// holds the records back to back.
simdriver::Reply Records(const std::vector<_Wifi_Recv_Info>& recs) {
    const auto* p = reinterpret_cast<const uint8_t*>(recs.data());
    return privtest::DataReply(std::vector<uint8_t>(p, p + recs.size() * sizeof recs[0]),
                               static_cast<uint32_t>(recs.size() * sizeof recs[0] / 4));
}

simdriver::Reply Int32(int32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return privtest::DataReply(std::vector<uint8_t>(p, p + sizeof v), 1);
}

bool SameBytes(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// The missing mon.p2p0 line marks the access point as down. That check has to come before all
// driver traffic, so even the table fetch must not have happened.
TEST(PrivCommands, InsertUserDataIsRefusedWhileTheAccessPointIsDown) {
    sandbox::Run([] {
        InstallIfconfig(true, false);
        privtest::ScriptedDriver driver;
        int rc = 0;
        auto io = testio::Capture([&] { rc = Quorl_Insert_UserData("p2p0", "ABCD"); });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(io.out.find("[quorl]insert failed"), std::string::npos) << io.out;
        EXPECT_TRUE(driver.Commands().empty());
        EXPECT_TRUE(driver.TableFetches().empty()) << "no driver command at all";
    });
}

TEST(PrivCommands, InsertUserDataPutsTheTextIntoTheBeaconUnderTheLock) {
    sandbox::Run([] {
        InstallIfconfig(true, true);
        privtest::ScriptedDriver driver;
        bool lockHeld = false;
        driver.Script(simdriver::kIoctlInsertData, [&](const Request&) {
            // The script runs on the driver's thread while the caller waits for its answer, so a
            // failed try_lock shows that the mutex is held during the command. A successful one
            // must be undone at once, or later users of the mutex would block for good.
            lockHeld = !quorl::mutex.try_lock();
            if (!lockHeld) quorl::mutex.unlock();
            return simdriver::Reply{};
        });
        std::string text(3000, 'x');  // longer than the 2047 the area holds
        int rc = 0;
        testio::Capture([&] { rc = Quorl_Insert_UserData("ignored", text.c_str()); });
        EXPECT_EQ(rc, 0);
        auto cmds = driver.CommandsOf(simdriver::kIoctlInsertData);
        ASSERT_EQ(cmds.size(), 1u);
        // The command goes to wlan0 although the caller passed another name.
        EXPECT_EQ(cmds[0].Ifname(), "wlan0");
        EXPECT_EQ(cmds[0].setData.size(), 2047u) << "cut to the size the driver declares";
        // Of the 2047 bytes sent, 2046 are text and the last is left out of the comparison. The
        // other 954 of the 3000 characters are dropped without an error: the result is still 0.
        EXPECT_EQ(std::string(cmds[0].setData.begin(), cmds[0].setData.end() - 1), text.substr(0, 2046));
        EXPECT_TRUE(lockHeld);
    });
}

TEST(PrivCommands, WifiInfoSendsTheRequestThenCollectsTheRecords) {
    sandbox::Run([] {
        InstallIfconfig(false, true);
        privtest::ScriptedDriver driver;
        std::vector<int> lockHeldAt;
        auto note = [&](simdriver::Reply reply) {
            lockHeldAt.push_back(!quorl::mutex.try_lock());
            if (!lockHeldAt.back()) quorl::mutex.unlock();
            return reply;
        };
        driver.Script(simdriver::kIoctlSendMsg, [&](const Request&) { return note({}); });
        std::vector<_Wifi_Recv_Info> recs;
        // Ten records, more than the eight that are copied; signal strength and last address byte
        // differ from one to the next, so a swapped order would show.
        for (uint8_t i = 0; i < 10; ++i) recs.push_back(Record("node", 6, -40 - i, i, "QUJD"));
        driver.Script(simdriver::kIoctlRecvMsg, [&](const Request&) { return note(Records(recs)); });

        ScanRequest req{};
        req.kind = 1;
        req.channel = 11;
        req.macs[0][0] = 0x02;
        req.macs[0][5] = 0x07;
        _Wifi_Recv_Info out[quorl::kEngineScanRecords] = {};
        // The pattern makes untouched entries recognizable: asked for 14 and offered 10, the call
        // fills entries 0 to 7 and must leave entry 8 at 0xEE.
        std::memset(out, 0xEE, sizeof out);
        int rc = 0;
        testio::Capture([&] { rc = Quorl_Get_WifiInfo(req, out, 14); });
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(Called("ifconfig wlan0 up")) << "wlan0 was not up";

        auto cmds = driver.Commands();
        ASSERT_EQ(cmds.size(), 2u);
        EXPECT_EQ(cmds[0].header.cmd, simdriver::kIoctlSendMsg);
        ASSERT_EQ(cmds[0].setData.size(), 339u);
        EXPECT_TRUE(SameBytes(cmds[0].setData.data(), &req, 339));
        EXPECT_EQ(cmds[1].header.cmd, simdriver::kIoctlRecvMsg);
        EXPECT_EQ(lockHeldAt, (std::vector<int>{1, 1}));
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(SameBytes(&out[i], &recs[i], sizeof out[i])) << i;
        uint8_t untouched[sizeof(_Wifi_Recv_Info)];
        std::memset(untouched, 0xEE, sizeof untouched);
        EXPECT_TRUE(SameBytes(&out[8], untouched, sizeof untouched)) << "only 8 records are copied";
    });
}

// Here the caller's count is the smaller limit: of eight records offered three are copied, entry 2
// being the last, and entry 3 keeps its pattern. Without that limit a short array would be
// overrun.
TEST(PrivCommands, WifiInfoCopiesNoMoreRecordsThanAsked) {
    sandbox::Run([] {
        InstallIfconfig(true, true);
        privtest::ScriptedDriver driver;
        std::vector<_Wifi_Recv_Info> recs(8, Record("n", 1, -50, 1, "x"));
        driver.Script(simdriver::kIoctlRecvMsg, [&](const Request&) { return Records(recs); });
        _Wifi_Recv_Info out[4];
        std::memset(out, 0xEE, sizeof out);
        testio::Capture([&] { Quorl_Get_WifiInfo(ScanRequest{}, out, 3); });
        EXPECT_FALSE(Called("ifconfig wlan0 up")) << "wlan0 was up";
        EXPECT_TRUE(SameBytes(&out[2], &recs[2], sizeof out[2]));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(&out[3])[0], 0xEE);
    });
}

// A refused receive does not show in the result: the caller gets 0 and eight zeroed records, and
// only the message on standard error tells of the failure. The request has gone out by then, all
// zero for an empty ScanRequest.
TEST(PrivCommands, WifiInfoWithRefusedReceiveGivesEightZeroRecords) {
    sandbox::Run([] {
        InstallIfconfig(true, true);
        privtest::ScriptedDriver driver;
        driver.Refuse(simdriver::kIoctlRecvMsg, EIO);
        _Wifi_Recv_Info out[8];
        std::memset(out, 0xEE, sizeof out);
        int rc = -1;
        auto io = testio::Capture([&] { rc = Quorl_Get_WifiInfo(ScanRequest{}, out, 8); });
        EXPECT_EQ(rc, 0);
        EXPECT_NE(io.err.find("Interface doesn't accept private ioctl...\n"), std::string::npos);
        const _Wifi_Recv_Info zero{};
        for (const auto& r : out) EXPECT_TRUE(SameBytes(&r, &zero, sizeof r));
        auto sent = driver.CommandsOf(simdriver::kIoctlSendMsg);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].setData, std::vector<uint8_t>(339, 0)) << "empty list, still 339 bytes";
    });
}

// Quorl_Get_UserData builds its own request, so the test spells out all 339 bytes: zero except the
// channel at offset 34. The one record received fills entry 0; the other seven are zeroed and
// printed as well, hence eight blocks.
TEST(PrivCommands, UserDataScansChannel36AndPrintsEveryRecord) {
    sandbox::Run([] {
        InstallIfconfig(true, true);
        privtest::ScriptedDriver driver;
        std::vector<_Wifi_Recv_Info> recs{Record("kitnet", 36, -42, 0x5E, "VXNlcg==")};
        driver.Script(simdriver::kIoctlRecvMsg, [&](const Request&) { return Records(recs); });
        _Wifi_Recv_Info out[8];
        std::memset(out, 0xEE, sizeof out);
        int rc = -1;
        auto io = testio::Capture([&] { rc = Quorl_Get_UserData(out); });
        EXPECT_EQ(rc, 0);
        auto sent = driver.CommandsOf(simdriver::kIoctlSendMsg);
        ASSERT_EQ(sent.size(), 1u);
        std::vector<uint8_t> expect(339, 0);
        expect[34] = 36;  // channel, little-endian; kind 0; no addresses
        EXPECT_EQ(sent[0].setData, expect);
        EXPECT_TRUE(SameBytes(&out[0], &recs[0], sizeof out[0]));
        const _Wifi_Recv_Info zero{};
        EXPECT_TRUE(SameBytes(&out[7], &zero, sizeof zero));
        EXPECT_NE(io.out.find("          ssid    kitnet\n"
                              "          channel 36\n"
                              "          Rssi    -42\n"
                              "          Qual    70\n"
                              "          Nosi    9\n"
                              "          Bssid   02:1A:2B:3C:4D:5E\n"
                              "          User_data   VXNlcg==\n"),
                  std::string::npos)
            << io.out;
        size_t blocks = 0;
        for (size_t at = 0; (at = io.out.find("          User_data   ", at)) != std::string::npos; ++at) ++blocks;
        EXPECT_EQ(blocks, 8u);
    });
}

// Names and user data come from strangers' beacons: a line of the listing can neither be split nor
// forged by them, nor can they drive the terminal the console goes to.
TEST(PrivCommands, UserDataListingEscapesNetworkText) {
    sandbox::Run([] {
        InstallIfconfig(true, true);
        privtest::ScriptedDriver driver;
        // The name carries an escape, a bell and a backslash; the data carries a line end followed
        // by text that looks like a further ssid line.
        std::vector<_Wifi_Recv_Info> recs{Record("n\x1b]0;x\x07\\", 36, -42, 0x5E, "QUJD\n          ssid    fake")};
        driver.Script(simdriver::kIoctlRecvMsg, [&](const Request&) { return Records(recs); });
        _Wifi_Recv_Info out[8];
        auto io = testio::Capture([&] { Quorl_Get_UserData(out); });
        EXPECT_TRUE(SameBytes(&out[0], &recs[0], sizeof out[0])) << "the records themselves stay as received";
        // Control characters become a backslash, x and two upper-case hex digits. A backslash is
        // doubled, so text that merely spells an escape stays distinguishable from an escaped
        // byte.
        EXPECT_NE(io.out.find("          ssid    n\\x1B]0;x\\x07\\\\\n"), std::string::npos) << io.out;
        EXPECT_NE(io.out.find("          User_data   QUJD\\x0A          ssid    fake\n"), std::string::npos) << io.out;
        EXPECT_EQ(io.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(io.out.find('\x07'), std::string::npos);
    });
}

TEST(PrivCommands, StateAndRateComeFromTheDriverOrAreZero) {
    sandbox::Run([] {
        InstallIfconfig(false, false);
        privtest::ScriptedDriver driver;
        // Both start opposite to the expected value, so a script that did not run fails the test.
        // The link state is read under the mutex, the rate without it.
        bool stateLocked = false, rateLocked = true;
        auto held = [] {
            bool h = !quorl::mutex.try_lock();
            if (!h) quorl::mutex.unlock();
            return h;
        };
        driver.Script(simdriver::kIoctlGetState, [&](const Request&) {
            stateLocked = held();
            return Int32(7);
        });
        driver.Script(simdriver::kIoctlGetTpRate, [&](const Request&) {
            rateLocked = held();
            return Int32(65);
        });
        int state = 0, rate = 0;
        testio::Capture([&] { state = Quorl_Get_DriverLinkStatus(); });
        // Has to be checked before the rate is read, because that call runs ifconfig and adds to
        // the recorded calls.
        EXPECT_TRUE(sandbox::Calls().empty()) << "no interface check for the link state";
        testio::Capture([&] { rate = Quorl_Get_WifiRate(); });
        EXPECT_TRUE(Called("ifconfig wlan0 up"));
        EXPECT_EQ(state, 7);
        EXPECT_EQ(rate, 65);
        EXPECT_TRUE(stateLocked);
        EXPECT_FALSE(rateLocked);

        // Refuse replaces the scripts that answered 7 and 65. The results drop to 0, which a
        // caller cannot tell from a driver that really reports 0.
        driver.Refuse(simdriver::kIoctlGetState, EIO);
        driver.Refuse(simdriver::kIoctlGetTpRate, EIO);
        testio::Capture([&] { state = Quorl_Get_DriverLinkStatus(); });
        testio::Capture([&] { rate = Quorl_Get_WifiRate(); });
        EXPECT_EQ(state, 0);
        EXPECT_EQ(rate, 0);
    });
}

TEST(PrivCommands, BestChannelSendsTheRegionRangeAndReturnsByte220) {
    sandbox::Run([] {
        InstallIfconfig(true, true);
        privtest::ScriptedDriver driver;
        bool lockHeld = true;
        driver.Script(simdriver::kIoctlBestChScan, [&](const Request& r) {
            lockHeld = !quorl::mutex.try_lock();
            if (!lockHeld) quorl::mutex.unlock();
            // The answer is the request itself with byte 220 set to 3 plus the last channel, so
            // the result proves which range arrived: region 0 ends at 11 and gives 14. Region 5
            // sends an empty range and gets 0.
            std::vector<uint8_t> rec = r.setData;
            rec[220] = static_cast<uint8_t>(r.setData[1] == 0 ? 0 : 3 + r.setData[1]);
            return privtest::DataReply(rec, 224);
        });
        struct Case {
            int region, option;
            uint8_t first, last, opt;
            int channel;
        };
        // The option is cut to one byte on its way: 0x1FF arrives as 0xFF.
        const Case cases[] = {{0, 0, 1, 11, 0, 14}, {1, 0, 1, 13, 0, 16}, {2, 0x1FF, 1, 14, 0xFF, 17},
                              {3, 0, 1, 42, 0, 45},  {5, 0, 0, 0, 0, 0}};
        for (const Case& c : cases) {
            int channel = -1;
            auto io = testio::Capture([&] { channel = Quorl_Get_BestChannel(c.region, c.option); });
            EXPECT_EQ(channel, c.channel) << c.region;
            EXPECT_NE(io.out.find("best_channel:" + std::to_string(c.channel) + "\n"), std::string::npos);
            // The driver keeps the commands of all cases, so back() picks the one just sent.
            auto sent = driver.CommandsOf(simdriver::kIoctlBestChScan).back().setData;
            ASSERT_EQ(sent.size(), 224u);
            std::vector<uint8_t> expect(224, 0);
            expect[0] = c.first;
            expect[1] = c.last;
            expect[2] = c.opt;
            EXPECT_EQ(sent, expect) << c.region;
        }
        EXPECT_FALSE(lockHeld);
        driver.Refuse(simdriver::kIoctlBestChScan, EIO);
        int channel = -1;
        testio::Capture([&] { channel = Quorl_Get_BestChannel(0, 0); });
        EXPECT_EQ(channel, 0);
    });
}

TEST(PrivCommands, RssiReportComesFromTheCommonCommand) {
    sandbox::Run([] {
        InstallIfconfig(true, true);
        privtest::ScriptedDriver driver;
        driver.Script(simdriver::kIoctlCommon, [](const Request&) {
            // The access point's value lies at offset 4; from offset 8 follow entries of 12 bytes,
            // each with a 4-byte value and a 6-byte address. The second station thus starts at 20
            // and its address at 24.
            std::vector<uint8_t> area(264, 0);
            int32_t ap = -38, sta = -61;
            const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x0A, 0xBB, 0x0C};
            std::memcpy(area.data() + 4, &ap, 4);
            std::memcpy(area.data() + 8 + 12, &sta, 4);  // second station
            std::memcpy(area.data() + 8 + 12 + 4, mac, 6);
            // Fourteen entries end at 8 + 168 = 176. The remaining 88 bytes get a pattern, so an
            // entry taken from there would not read as zero.
            std::memset(area.data() + 8 + 14 * 12, 0x5A, 264 - 8 - 14 * 12);  // past the report
            return privtest::DataReply(area, 264);
        });
        RssiReport report;
        // Filled beforehand so that the zeros expected in entries 0 and 13 have to be written by
        // the call.
        std::memset(&report, 0xEE, sizeof report);
        int rc = -1;
        auto io = testio::Capture([&] { rc = Quorl_Get_WifiRssi(&report); });
        EXPECT_EQ(rc, 0);
        auto cmds = driver.CommandsOf(simdriver::kIoctlCommon);
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].setData, std::vector<uint8_t>({'g', 'e', 't', '_', 'r', 's', 's', 'i', 0}));
        EXPECT_EQ(report.ap_rssi, -38);
        EXPECT_EQ(report.sta[0].rssi, 0);
        EXPECT_EQ(report.sta[1].rssi, -61);
        EXPECT_EQ(report.sta[1].mac[5], 0x0C);
        EXPECT_EQ(report.sta[13].rssi, 0);
        EXPECT_NE(io.out.find("AP rssi -38\n"), std::string::npos);
        // The address is printed here in lower-case hex without leading zeros, so 00 is 0 and 0A
        // is a, unlike the two-digit upper-case Bssid of the record listing.
        EXPECT_NE(io.out.find("          Rssi    -61\n          mac    0:11:22:a:bb:c\n"),
                  std::string::npos)
            << io.out;
    });
}

}  // namespace

#endif  // AIRBOND_SIMDRIVER_LIB
