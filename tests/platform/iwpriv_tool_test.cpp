// The private-command tool against a scripted driver, through the ioctl interceptor.
#ifdef AIRBOND_SIMDRIVER_LIB

#include <gtest/gtest.h>
#include <iwlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PrivTable.h"
#include "priv_ScriptedDriver.h"
#include "platform/quorl_types.h"

namespace {

using privtest::Entry;
using privtest::RunTool;
using simdriver::Request;

// Shared by the tool tests: a scripted driver that records the requests reaching it, and a zeroed
// buffer handed to the tool as its last argument, the result area. Comparing the two afterwards
// shows whether data travelled through the command-line arguments or through the caller's area.
class IwprivTool : public ::testing::Test {
protected:
    privtest::ScriptedDriver driver;
    // The braces zero the array. AreaIsZero depends on that to detect a write by the tool or the
    // driver.
    std::array<uint8_t, 4096> area{};

    bool AreaIsZero() const {
        for (uint8_t b : area) {
            if (b != 0) return false;
        }
        return true;
    }
    Request OnlyCommand() const {
        auto cmds = driver.Commands();
        // A wrong count is recorded as a failure without ending the test, so the empty case
        // returns a blank request instead of calling front() on an empty vector.
        EXPECT_EQ(cmds.size(), 1u);
        return cmds.empty() ? Request{} : cmds.front();
    }
};

// Built from the whole range, so zero bytes are kept and a terminator that was sent counts in
// comparisons.
std::string Bytes(const Request& r) { return std::string(r.setData.begin(), r.setData.end()); }

int32_t IntAt(const std::vector<uint8_t>& v, size_t offset) {
    int32_t x;
    // Copied because the offset need not be aligned for an int. The caller must make sure that
    // offset + 4 lies within the vector.
    std::memcpy(&x, v.data() + offset, sizeof x);
    return x;
}

TEST_F(IwprivTool, UnknownCommandIssuesNoIoctl) {
    auto run = RunTool({"wlan0", "no_such_cmd", area.data()});
    EXPECT_EQ(run.rc, -1);
    EXPECT_EQ(run.err, "Invalid command : no_such_cmd\n");
    // The tool did read the driver's table of 12 entries. Commands() still comes back empty below,
    // so table fetches are not counted as commands.
    EXPECT_NE(run.out.find("[set_private_633] number = 12\n"), std::string::npos) << run.out;
    EXPECT_TRUE(driver.Commands().empty());
}

TEST_F(IwprivTool, NamedCommandGoesByReferenceToTheArgumentBuffer) {
    auto run = RunTool({"wlan0", "fwcmd", "ccastart", area.data()});
    ASSERT_EQ(run.rc, 0) << run.err;
    Request r = OnlyCommand();
    EXPECT_EQ(r.header.cmd, simdriver::kIoctlFwcmd);
    EXPECT_EQ(r.Ifname(), "wlan0");
    EXPECT_EQ(r.header.flags & simdriver::kInline, 0);
    // Eight characters and the terminator.
    EXPECT_EQ(r.header.length, 9u);
    EXPECT_EQ(Bytes(r), std::string("ccastart", 9));
    EXPECT_EQ(r.header.subcmd, 0u);
    EXPECT_TRUE(AreaIsZero()) << "not a result-area command";
    EXPECT_NE(run.out.find("priv[7].name = fwcmd \n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[line:387]buffer = 0,wrq.u.data.length = 9\n"), std::string::npos);
}

TEST_F(IwprivTool, BracketTokenSetsTheSubcommandAndIsNotData) {
    for (const char* token : {"[2]", "[0x2]", "[02]"}) {
        // A new driver for each spelling starts with an empty record, so the count of one holds in
        // every round.
        privtest::ScriptedDriver fresh;
        ASSERT_EQ(RunTool({"wlan0", "fwcmd", token, "go", area.data()}).rc, 0);
        auto cmds = fresh.Commands();
        ASSERT_EQ(cmds.size(), 1u) << token;
        EXPECT_EQ(cmds[0].header.subcmd, 2u) << token;
        EXPECT_EQ(Bytes(cmds[0]), std::string("go", 3)) << token;
    }
}

TEST_F(IwprivTool, SubcommandGoesThroughItsUnnamedEntryWithTheNumberInTheFlags) {
    auto run = RunTool({"wlan0", "fwdbg", "1", area.data()});
    ASSERT_EQ(run.rc, 0) << run.err;
    Request r = OnlyCommand();
    EXPECT_EQ(r.header.cmd, simdriver::kIoctlSubRef);
    EXPECT_EQ(r.header.flags & simdriver::kInline, 0) << "variable-size int goes by reference";
    EXPECT_EQ(r.header.subcmd, simdriver::kSubFwdbg);
    // The length counts elements, not bytes: one int here, which arrives as four bytes.
    EXPECT_EQ(r.header.length, 1u);
    ASSERT_EQ(r.setData.size(), 4u);
    EXPECT_EQ(IntAt(r.setData, 0), 1);
    EXPECT_TRUE(AreaIsZero()) << "the unnamed entry's data is the argument buffer";
}

TEST_F(IwprivTool, FixedSubcommandGoesInlineAfterItsNumber) {
    ASSERT_EQ(RunTool({"wlan0", "set_txpower", "3", area.data()}).rc, 0);
    Request r = OnlyCommand();
    EXPECT_EQ(r.header.cmd, simdriver::kIoctlSubInline);
    EXPECT_EQ(r.header.flags & simdriver::kInline, simdriver::kInline);
    EXPECT_EQ(r.header.subcmd, simdriver::kSubTxPower);
    // The inline payload is the 16-byte union of the request itself. It has no separate flags
    // field for the subcommand, so the number takes the first int and the argument follows at
    // offset 4.
    ASSERT_EQ(r.setData.size(), 16u);
    EXPECT_EQ(IntAt(r.setData, 0), static_cast<int32_t>(simdriver::kSubTxPower));
    EXPECT_EQ(IntAt(r.setData, 4), 3);
}

TEST_F(IwprivTool, SendMsgAlwaysSends339RawBytes) {
    struct Case {
        uint16_t declared;
        size_t expectBytes;  // what the driver reads of the 339 the tool hands it
    };
    // The tool announces 339 bytes whatever the table declares, and the driver takes the smaller
    // of the two counts: 339 of 339, 339 of 2047, 100 of 100.
    for (Case c : {Case{339, 339}, Case{2047, 339}, Case{100, 100}}) {
        privtest::ScriptedDriver fresh;
        fresh.SetTable({Entry(simdriver::kIoctlSendMsg, IW_PRIV_TYPE_CHAR | c.declared, 0, "send_msg")});
        ScanRequest req{};
        // The zero bytes set up here would end a text argument early, so an intact record proves
        // that it is copied by size and not as a string.
        req.kind = 1;
        req.channel = 0x0106;            // zero bytes before and inside the record
        req.macs[0][5] = 0x42;           // then an all-zero terminator
        req.rest[sizeof req.rest - 1] = 0x77;  // byte 339: never sent
        ASSERT_EQ(RunTool({"wlan0", "send_msg", &req, area.data()}).rc, 0);
        auto cmds = fresh.Commands();
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].header.length, 339u) << c.declared;
        ASSERT_EQ(cmds[0].setData.size(), c.expectBytes);
        EXPECT_EQ(std::memcmp(cmds[0].setData.data(), &req, c.expectBytes), 0);
    }
}

TEST_F(IwprivTool, BestChannelScanGoesByReferenceToTheCallersRecord) {
    driver.Script(simdriver::kIoctlBestChScan, [](const Request& r) {
        std::vector<uint8_t> rec = r.setData;
        // The reply is the request with one byte changed, so the rest of the record comes back as
        // it was sent.
        rec[quorl::kBestChannelReplyOffset] = 6;
        return privtest::DataReply(rec, 224);
    });
    BestChannelRequest req{};
    req.first = 1;
    req.last = 13;
    // The same record is both the argument and the result area, which is why the reply overwrites
    // the caller's own copy.
    auto run = RunTool({"wlan0", "best_ch_scan", &req, &req});
    ASSERT_EQ(run.rc, 0) << run.err;
    Request r = OnlyCommand();
    EXPECT_EQ(r.header.length, 224u);
    ASSERT_EQ(r.setData.size(), 224u);
    EXPECT_EQ(r.setData[0], 1);
    EXPECT_EQ(r.setData[1], 13);
    // Checked at a literal 220 rather than through the constant, so moving the constant away from
    // the record's layout makes the test fail.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&req)[220], 6) << "the answer lands in the record";
    EXPECT_NE(run.out.find("wrq.u.data.length = 224 \n"), std::string::npos);
}

TEST_F(IwprivTool, CommonGetRssiHandsTheDriverTheAreaStartingWithTheSubcommand) {
    driver.Script(simdriver::kIoctlCommon, [](const Request&) {
        std::vector<uint8_t> reply(264, 0);
        int32_t ap = -47;
        // Offset 4 lies inside the "get_rssi" text, so the reply replaces what the tool wrote into
        // the area. The recorded request was copied earlier and still shows the text.
        std::memcpy(reply.data() + 4, &ap, sizeof ap);
        return privtest::DataReply(reply, 264);
    });
    ASSERT_EQ(RunTool({"wlan0", "common", "get_rssi", area.data()}).rc, 0);
    Request r = OnlyCommand();
    EXPECT_EQ(Bytes(r), std::string("get_rssi\0", 9));
    EXPECT_EQ(IntAt(std::vector<uint8_t>(area.begin(), area.end()), 4), -47);
}

TEST_F(IwprivTool, OtherCommonSubcommandsReachTheDriverFromTheCallersArea) {
    // Only "get_rssi" is written into the area by the tool; the caller prepares any other text.
    ASSERT_EQ(RunTool({"p2p0", "common", "ipc_reset", area.data()}).rc, 0);
    Request r = OnlyCommand();
    EXPECT_EQ(r.Ifname(), "p2p0");
    // The length comes from the command-line word, nine characters and a terminator, while the
    // bytes come from the area, which is still zero here.
    EXPECT_EQ(r.header.length, 10u);
    EXPECT_EQ(Bytes(r), std::string(10, '\0'));
}

TEST_F(IwprivTool, ResultAreaCommandsReceiveTheAnswerInTheCallersArea) {
    driver.Script(simdriver::kIoctlGetState, [](const Request&) {
        // The bytes are in little-endian order, lowest first, and the count of 1 means one int.
        return privtest::DataReply({0x78, 0x56, 0x34, 0x12}, 1);
    });
    driver.Script(simdriver::kIoctlRecvMsg, [](const Request&) {
        return privtest::DataReply(std::vector<uint8_t>(3000, 0xAB), 750);
    });
    int32_t state = 0;
    ASSERT_EQ(RunTool({"wlan0", "get_state", &state}).rc, 0);
    EXPECT_EQ(state, 0x12345678);
    std::vector<uint8_t> reply(4312, 0);
    ASSERT_EQ(RunTool({"wlan0", "recv_msg", reply.data()}).rc, 0);
    EXPECT_EQ(reply[0], 0xAB);
    // The driver offers 3000 bytes, but 8 records of 308 bytes are 2464, so index 2463 is the last
    // one written.
    EXPECT_EQ(reply[2463], 0xAB);
    EXPECT_EQ(reply[2464], 0) << "no more than the 8 records the driver declares";
}

TEST_F(IwprivTool, InsertDataSendsTheTextWithItsTerminator) {
    auto run = RunTool({"wlan0", "insert_data", "abc", area.data()});
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(Bytes(OnlyCommand()), std::string("abc", 4));
    // The dump stops before the terminator, although the request carries it.
    EXPECT_NE(run.out.find("buff_data = 61  62  63  \n"), std::string::npos) << run.out;
}

TEST_F(IwprivTool, CharArgumentIsCutToTheDeclaredCountAndDefaultsToEmpty) {
    driver.SetTable({Entry(simdriver::kIoctlFwcmd, IW_PRIV_TYPE_CHAR | 4, 0, "short")});
    ASSERT_EQ(RunTool({"wlan0", "short", "abcdefgh", area.data()}).rc, 0);
    ASSERT_EQ(RunTool({"wlan0", "short", area.data()}).rc, 0);
    auto cmds = driver.Commands();
    ASSERT_EQ(cmds.size(), 2u);
    // Four declared characters leave no room for a terminator, so the text arrives without one.
    // With no argument at all, the tool sends a single zero byte.
    EXPECT_EQ(Bytes(cmds[0]), "abcd");
    EXPECT_EQ(Bytes(cmds[1]), std::string(1, '\0'));
}

TEST_F(IwprivTool, ByteAndIntArgumentsAreReadAsIntegers) {
    // By the Wireless Extensions convention even private numbers set and odd ones get, so commands
    // that carry arguments take even numbers here.
    const uint32_t bytesCmd = SIOCIWFIRSTPRIV + 20, intsCmd = SIOCIWFIRSTPRIV + 22;
    driver.SetTable({Entry(bytesCmd, IW_PRIV_TYPE_BYTE | 3, 0, "bytes"),
                     Entry(intsCmd, IW_PRIV_TYPE_INT | 2, 0, "ints")});
    ASSERT_EQ(RunTool({"wlan0", "bytes", "0x10", "020", "7", "99", area.data()}).rc, 0);
    ASSERT_EQ(RunTool({"wlan0", "ints", "-5", "0x100", area.data()}).rc, 0);
    auto cmds = driver.Commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].header.length, 3u) << "capped at the declared count";
    // The prefix picks the base: 0x10 is 16, and 020 is octal and also 16. The fourth argument,
    // 99, is beyond the declared three and is dropped.
    EXPECT_EQ(cmds[0].setData, (std::vector<uint8_t>{16, 16, 7}));
    EXPECT_EQ(IntAt(cmds[1].setData, 0), -5);
    EXPECT_EQ(IntAt(cmds[1].setData, 4), 256);
}

TEST_F(IwprivTool, ManyIntArgumentsNeverOverrunTheArgumentBuffer) {
    const uint32_t cmd = SIOCIWFIRSTPRIV + 22;
    driver.SetTable({Entry(cmd, IW_PRIV_TYPE_INT | 2047, 0, "ints")});
    std::vector<const void*> args{"wlan0", "ints"};
    for (int i = 0; i < 1500; ++i) args.push_back("1");
    args.push_back(area.data());
    int rc = RunTool(args).rc;
    ASSERT_EQ(rc, 0);
    // Neither the 1500 arguments given nor the 2047 declared decide the count. The tool stops at
    // 1023 ints, which take 4092 bytes.
    EXPECT_EQ(OnlyCommand().header.length, 1023u);
}

// libiw accepts hardware addresses only for an Ethernet-type interface that exists: pick one
// (the lookup only reads its hardware address).
std::string EthernetInterface() {
    // With an error code the iterator does not throw when the directory cannot be opened. The loop
    // is then skipped and the empty name makes the caller skip its test.
    std::error_code ec;
    for (const auto& dev : std::filesystem::directory_iterator("/sys/class/net", ec)) {
        std::ifstream type(dev.path() / "type");
        int arphrd = 0;
        if (type >> arphrd && arphrd == ARPHRD_ETHER) return dev.path().filename().string();
    }
    return "";
}

TEST_F(IwprivTool, FloatArgumentsUseTheFrequencyForm) {
    const uint32_t freqCmd = SIOCIWFIRSTPRIV + 20;
    driver.SetTable({Entry(freqCmd, IW_PRIV_TYPE_FLOAT | 3, 0, "freq")});
    ASSERT_EQ(RunTool({"wlan0", "freq", "2.412G", "5k", "3.5M", area.data()}).rc, 0);
    // Zeroed because whole structures are compared byte by byte below, including fields the
    // conversion may not set.
    iwfreq expect[3]{};
    iw_float2freq(2.412e9, &expect[0]);
    iw_float2freq(5e3, &expect[1]);
    iw_float2freq(3.5e6, &expect[2]);
    Request r = OnlyCommand();
    EXPECT_EQ(r.header.length, 3u);
    ASSERT_EQ(r.setData.size(), sizeof expect);
    EXPECT_EQ(std::memcmp(r.setData.data(), expect, sizeof expect), 0);
}

TEST_F(IwprivTool, AddressArgumentsUseTheSocketAddressForm) {
    std::string ifname = EthernetInterface();
    if (ifname.empty()) GTEST_SKIP() << "no Ethernet-type interface to resolve addresses for";
    const uint32_t addrCmd = SIOCIWFIRSTPRIV + 22;
    // The name is looked up on an existing interface, but the request still ends at the scripted
    // driver.
    driver.SetTable({Entry(addrCmd, IW_PRIV_TYPE_ADDR | 1, 0, "addr")});
    ASSERT_EQ(RunTool({ifname.c_str(), "addr", "00:11:22:aa:bb:cc", area.data()}).rc, 0);
    Request r = OnlyCommand();
    ASSERT_EQ(r.setData.size(), sizeof(sockaddr));
    const uint8_t mac[] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    // In a hardware socket address the six bytes stand at the start of sa_data, after the address
    // family.
    EXPECT_EQ(std::memcmp(r.setData.data() + offsetof(sockaddr, sa_data), mac, 6), 0);
}

TEST_F(IwprivTool, RefusalsAndBadArgumentsFailWithTheirMessages) {
    const uint32_t base = SIOCIWFIRSTPRIV + 20;
    // Each entry leads to a different failure. "odd" has a type the tool does not handle, "pair"
    // demands exactly two values, and "orphan" has number 7, far below the private range that
    // starts at SIOCIWFIRSTPRIV. "get_state" is well formed and fails because the driver refuses
    // it.
    driver.SetTable({Entry(base, IW_PRIV_TYPE_FLOAT | 1, 0, "freq"),
                     Entry(base + 2, IW_PRIV_TYPE_ADDR | 1, 0, "addr"),
                     Entry(base + 4, 0x3000 | 1, 0, "odd"),
                     Entry(base + 6, IW_PRIV_TYPE_BYTE | IW_PRIV_SIZE_FIXED | 2, 0, "pair"),
                     Entry(7, IW_PRIV_TYPE_INT | 1, 0, "orphan"),
                     Entry(simdriver::kIoctlGetState, 0, IW_PRIV_TYPE_INT | 1, "get_state")});
    driver.Refuse(simdriver::kIoctlGetState, EPERM);
    // An empty out is not checked, and an err of "*" accepts any text. The ioctls field tells how
    // many commands the case adds to the driver's record.
    struct Case {
        std::vector<const void*> args;
        std::string out, err;
        size_t ioctls;
    };
    const Case cases[] = {
        {{"wlan0", "freq", "abc"}, "Invalid float [abc]...\n", "", 0},
        {{"wlan0", "addr", "zz:zz"}, "Invalid address [zz:zz]...\n", "*", 0},
        {{"wlan0", "odd", "1"}, "", "Not implemented...\n", 0},
        {{"wlan0", "pair", "1"}, "The command pair needs exactly 2 argument(s)...\n", "", 0},
        {{"wlan0", "orphan", "1"}, "", "Invalid private ioctl definition for : orphan\n", 0},
        {{"wlan0", "get_state"},
         "",
         "Interface doesn't accept private ioctl...\nget_state (8BE5): Operation not permitted\n",
         1},
    };
    // A running total, because all cases share one driver whose record keeps growing. It stays 0
    // until the last case, the one whose ioctl is issued.
    size_t ioctls = 0;
    for (const Case& c : cases) {
        std::vector<const void*> args = c.args;
        args.push_back(area.data());
        auto run = RunTool(args);
        const char* name = static_cast<const char*>(c.args[1]);
        EXPECT_EQ(run.rc, -1) << name;
        if (!c.out.empty()) {
            // Searched for rather than compared whole, since the tool also prints progress lines
            // to standard output.
            EXPECT_NE(run.out.find(c.out), std::string::npos) << name << ": " << run.out;
        }
        if (c.err != "*") {
            EXPECT_EQ(run.err, c.err) << name;
        }
        ioctls += c.ioctls;
        EXPECT_EQ(driver.Commands().size(), ioctls) << name;
    }
}

TEST_F(IwprivTool, DriverWithoutPrivateCommandsIsReported) {
    driver.SetTable({});
    auto run = RunTool({"wlan0", "get_state", area.data()});
    EXPECT_EQ(run.rc, -1);
    EXPECT_EQ(run.out, "[set_private_633] number = 0\n");
    EXPECT_EQ(run.err, "wlan0     no private ioctls.\n\n");
}

TEST_F(IwprivTool, LargeTablesAreFetchedThroughTheResizeProtocol) {
    std::vector<iw_priv_args> table;
    for (uint32_t i = 0; i < 30; ++i) {
        // The temporary string lasts until the entry is built, and iw_priv_args stores its name as
        // an array, so no pointer to it remains.
        table.push_back(Entry(SIOCIWFIRSTPRIV + i, IW_PRIV_TYPE_CHAR | 16, 0,
                              ("cmd" + std::to_string(i)).c_str()));
    }
    driver.SetTable(table);
    // The last entry is asked for, so the command is found only if the whole table of 30 has
    // arrived.
    auto run = RunTool({"wlan0", "cmd29", "x", area.data()});
    ASSERT_EQ(run.rc, 0) << run.err;
    EXPECT_NE(run.out.find("number = 30\n"), std::string::npos);
    auto fetches = driver.TableFetches();
    ASSERT_GE(fetches.size(), 2u);
    // The first fetch offers too little room, and the library has to ask again with a larger
    // buffer.
    EXPECT_LT(fetches.front().header.length, 30u) << "libiw starts smaller than the table";
    EXPECT_EQ(driver.CommandsOf(SIOCIWFIRSTPRIV + 29).size(), 1u);
}

TEST_F(IwprivTool, LongInterfaceNamesAreCutToFitTheRequest) {
    ASSERT_EQ(RunTool({"wlan0-with-a-long-name", "fwcmd", "x", area.data()}).rc, 0);
    // Fifteen characters remain, which with the terminator fill the 16-byte name field.
    EXPECT_EQ(OnlyCommand().Ifname(), "wlan0-with-a-lo");
}

TEST_F(IwprivTool, ListingsShowTheTableAndIssueNothing) {
    // No result area is passed in these runs, because a listing has no command whose answer would
    // need one.
    auto info = RunTool({"wlan0"});
    EXPECT_EQ(info.rc, 0);
    EXPECT_NE(info.out.find("wlan0     Available private ioctls :\n"), std::string::npos);
    EXPECT_NE(info.out.find("          insert_data      (8BE0) : set 2047 char  & get   0      \n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("          get_state        (8BE5) : set   0       & get   1 int  \n"),
              std::string::npos);
    EXPECT_EQ(info.out.find("(8BEE)"), std::string::npos) << "unnamed entries are not listed";

    auto all = RunTool({"wlan0", "--all"});
    EXPECT_EQ(all.rc, 0);
    EXPECT_NE(all.out.find("wlan0     Available read-only private ioctl :\n"), std::string::npos);
    EXPECT_NE(all.out.find("recv_msg"), std::string::npos);
    // --all is limited to commands that take no set arguments and return something, so "common" is
    // left out as well.
    EXPECT_EQ(all.out.find("insert_data"), std::string::npos) << "takes set arguments";
    EXPECT_EQ(all.out.find("common"), std::string::npos);
    EXPECT_TRUE(driver.Commands().empty());

    auto help = RunTool({"--help"});
    EXPECT_EQ(help.rc, 0);
    // The usage text goes to standard error although the exit code is 0.
    EXPECT_EQ(help.err, "Usage: iwpriv interface [private-command [private-arguments]]\n");
}

}  // namespace

#endif  // AIRBOND_SIMDRIVER_LIB
