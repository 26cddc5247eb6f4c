// Station: wpa_supplicant.conf edits, and the wpa_supplicant / wpa_cli commands with their answers.
#include <cstring>

#include "support/PrintableText.h"
#include "platform/Quorl_wifi_api.h"
#include "conf_support.h"

namespace {

using conftest::DirEntries;
using conftest::Fixture;
using conftest::LineSwaps;
using conftest::ReadFile;
using conftest::WithLines;
using conftest::WriteFile;

const uint8_t kBssid[6] = {0x0A, 0x1B, 0x2C, 0x03, 0xD4, 0xE5};

// Builds the expected command line for the control directory /var/run/wpa_supplicant. A test whose
// conf file names another directory has to spell the command out itself.
std::string WpaCli(const std::string& request) {
    return "wpa_cli -p /var/run/wpa_supplicant -i wlan0 " + request;
}

// One operation of a failure table and the result it must give.
struct OpCase {
    const char* name;
    std::function<int()> op;
    int result;
};

class StaTest : public conftest::RadioTest {
protected:
    std::string WpaConf() const { return ConfPath("wpa_supplicant.conf"); }
    // Reads the file anew on each call, so it shows what the last operation left on disk.
    std::string Conf() const { return ReadFile(WpaConf()); }
};

_Wifi_Recv_Info NodeNamed(const std::string& ssid) {
    _Wifi_Recv_Info node;
    // Zeroing the whole record gives names shorter than the field their terminator; the copy below
    // adds none and cuts a longer name to the field.
    std::memset(&node, 0, sizeof node);
    std::memcpy(node.ssid, ssid.data(), std::min(ssid.size(), sizeof node.ssid));
    node.channel = 6;  // follows the name: a 32-byte name is unterminated
    return node;
}

struct ConnectCase {
    const char* name;
    const char* fixture;
    bool viaRecord;  // Quorl_Wifi_Connect, else Quorl_StaMode_Connect
    std::string ssid;
    std::string passwd;
    int wpa;  // Quorl_Wifi_Connect only
    // Pairs of old and new lines applied to the fixture. Whatever is not listed has to survive the
    // rewrite unchanged.
    LineSwaps swaps;
};

class StaConnectTest : public StaTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(StaConnectTest, RewritesTheNetworkBlock) {
    const ConnectCase& c = GetParam();
    InstallFixture(c.fixture, "wpa_supplicant.conf");
    testing::internal::CaptureStdout();
    const int result = c.viaRecord ? Quorl_Wifi_Connect(NodeNamed(c.ssid), c.passwd.c_str(), c.wpa)
                                   : Quorl_StaMode_Connect(c.ssid.c_str(), kBssid, 0, c.passwd.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    // The whole file is compared, so a change outside the listed lines fails as well.
    EXPECT_EQ(Conf(), WithLines(Fixture(c.fixture), c.swaps));
    EXPECT_NE(out.find("ssid=\"" + c.ssid + "\""), std::string::npos) << out;
    // An empty string is found at position 0 of any text, so the check would fail for each open
    // network.
    if (!c.passwd.empty()) {
        EXPECT_EQ(out.find(c.passwd), std::string::npos) << "pass phrase shown: " << out;
    }
    // Connecting edits the file only; starting the daemon is left to Quorl_StaMode_Start.
    EXPECT_TRUE(standIns_.Commands().empty());
    EXPECT_TRUE(RadioLockFree());
}

// Fills the record's ssid field completely, so the name has no terminator and its length must come
// from the field size.
const std::string k32(32, 'R');

// Opening a secured file turns the psk line into "#psk=", which drops the old secret, and
// activates key_mgmt=NONE; securing an open file does the reverse. When the kind of network stays
// the same, only the name and, if secured, the psk change. With a record, the wpa argument
// decides: "unused-pass" with wpa 0 still gives an open network. The "%s" and "%n" in the literal
// case would be altered if the text were ever used as a format string.
INSTANTIATE_TEST_SUITE_P(
    WpaSupplicant, StaConnectTest,
    testing::Values(
        ConnectCase{"OpenOnSecuredFile", "wpa_supplicant_wpa.conf", false, "Router-2G", "", 0,
                    {{"ssid=\"NVR_7A21C4\"", "ssid=\"Router-2G\""}, {"psk=\"previous-secret\"", "#psk="},
                     {"#key_mgmt=NONE", "key_mgmt=NONE"}}},
        ConnectCase{"SecuredOnOpenFile", "wpa_supplicant_open.conf", false, "Router", "pw 1234", 0,
                    {{"ssid=\"NVR_7A21C4\"", "ssid=\"Router\""}, {"#psk=\"previous-secret\"", "psk=\"pw 1234\""},
                     {"key_mgmt=NONE", "#key_mgmt=NONE"}}},
        ConnectCase{"SecuredOnSecuredFile", "wpa_supplicant_wpa.conf", false, "R", "next-secret", 0,
                    {{"ssid=\"NVR_7A21C4\"", "ssid=\"R\""}, {"psk=\"previous-secret\"", "psk=\"next-secret\""}}},
        ConnectCase{"OpenOnOpenFile", "wpa_supplicant_open.conf", false, "R", "", 0,
                    {{"ssid=\"NVR_7A21C4\"", "ssid=\"R\""}}},
        ConnectCase{"CommentedNameBecomesActive", "wpa_supplicant_nossid.conf", false, "Up", "secret-9", 0,
                    {{"#ssid=\"NVR_7A21C4\"", "ssid=\"Up\""}, {"psk=\"previous-secret\"", "psk=\"secret-9\""}}},
        ConnectCase{"QuotesAndShellTextStayLiteral", "wpa_supplicant_open.conf", false, "$(ifconfig wlan0 down)`ps`;%s",
                    "a\"b\"; busybox killall hostapd; %n", 0,
                    {{"ssid=\"NVR_7A21C4\"", "ssid=\"$(ifconfig wlan0 down)`ps`;%s\""},
                     {"#psk=\"previous-secret\"", "psk=\"a\"b\"; busybox killall hostapd; %n\""},
                     {"key_mgmt=NONE", "#key_mgmt=NONE"}}},
        ConnectCase{"RecordWithoutWpaIsOpen", "wpa_supplicant_wpa.conf", true, "NVR_1", "unused-pass", 0,
                    {{"ssid=\"NVR_7A21C4\"", "ssid=\"NVR_1\""}, {"psk=\"previous-secret\"", "#psk="},
                     {"#key_mgmt=NONE", "key_mgmt=NONE"}}},
        ConnectCase{"RecordWithWpaIsSecured", "wpa_supplicant_open.conf", true, "NVR_1", "rec-secret", 1,
                    {{"ssid=\"NVR_7A21C4\"", "ssid=\"NVR_1\""}, {"#psk=\"previous-secret\"", "psk=\"rec-secret\""},
                     {"key_mgmt=NONE", "#key_mgmt=NONE"}}},
        ConnectCase{"RecordWith32ByteName", "wpa_supplicant_wpa.conf", true, k32, "rec-secret", 1,
                    {{"ssid=\"NVR_7A21C4\"", "ssid=\"" + k32 + "\""}, {"psk=\"previous-secret\"", "psk=\"rec-secret\""}}}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

TEST_F(StaTest, TraceShowsNameAndAddressOnly) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    testing::internal::CaptureStdout();
    ASSERT_EQ(Quorl_StaMode_Connect("Router", kBssid, 0, "hidden-pass"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Router"), std::string::npos) << out;
    // Each byte is printed in upper-case hex, padded to two places with a space rather than a
    // zero: 0x0A becomes " A" and 0x03 becomes " 3".
    EXPECT_NE(out.find(" A:1B:2C: 3:D4:E5"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden-pass"), std::string::npos) << out;
}

// Names come from strangers' beacons: written to the file as they are, printed escaped.
TEST_F(StaTest, NetworkNamesArePrintedEscaped) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    // The bytes are an escape sequence, a bell and a real backslash.
    const std::string name = "a\x1b[2J\x07\\b";
    // The backslash is doubled as well, so a name that contains the text "\x1B" cannot be mistaken
    // for one that holds the escape byte.
    const std::string shown = "a\\x1B[2J\\x07\\\\b";
    // One capture spans all three calls, so the search for raw control bytes below covers
    // everything they print.
    testing::internal::CaptureStdout();
    ASSERT_EQ(Quorl_StaMode_Connect(name.c_str(), kBssid, 0, "pw-12345"), 0);
    ASSERT_EQ(Quorl_Wifi_Connect(NodeNamed(name), "pw-12345", 1), 0);
    // A listing with nothing but its header makes the router query fail, which is what brings out
    // its "not find" message.
    standIns_.SetOutput("wpa_cli.scan_result", "bssid / frequency / signal level / flags / ssid\n");
    char bssid[18] = {};
    int channel = 0, signal = 0;
    EXPECT_EQ(Quorl_GetRouter_Info(name.c_str(), bssid, &channel, &signal), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[quorl_wifi]sta connect ssid:" + shown + " bssid:"), std::string::npos) << out;
    EXPECT_NE(out.find("[quorl_wifi]sta ssid=\"" + shown + "\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("not find " + shown + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
    EXPECT_NE(Conf().find("ssid=\"" + name + "\"\n"), std::string::npos);
}

TEST_F(StaTest, RefusedOrMissingValuesLeaveTheFile) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    // A line feed would end the quoted value and let the rest stand as a line of its own:
    // "a\nnetwork={" would open a second block. Such values, and a record's missing pass phrase,
    // are refused without a word, while a null argument to Quorl_StaMode_Connect prints a message
    // that has no line end.
    const struct {
        const char* name;
        std::function<int()> op;
        const char* printed;
    } cases[] = {
        {"name with line feed", [] { return Quorl_StaMode_Connect("a\nnetwork={", kBssid, 0, "pw"); }, ""},
        {"pass with return", [] { return Quorl_StaMode_Connect("a", kBssid, 0, "pw\r"); }, ""},
        {"record name with line feed", [] { return Quorl_Wifi_Connect(NodeNamed("x\ny"), "pw", 1); }, ""},
        {"record pass with line feed", [] { return Quorl_Wifi_Connect(NodeNamed("x"), "p\nw", 1); }, ""},
        {"record without pass", [] { return Quorl_Wifi_Connect(NodeNamed("x"), nullptr, 1); }, ""},
        {"no name", [] { return Quorl_StaMode_Connect(nullptr, kBssid, 0, "pw"); },
         "wifi work sta mode ssid psd is NULL"},
        {"no address", [] { return Quorl_StaMode_Connect("a", nullptr, 0, "pw"); },
         "wifi work sta mode ssid psd is NULL"},
        {"no pass", [] { return Quorl_StaMode_Connect("a", kBssid, 0, nullptr); },
         "wifi work sta mode ssid psd is NULL"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.op(), -1) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(Conf(), Fixture("wpa_supplicant_wpa.conf")) << c.name;
        // The conf file must be the only entry, so a refused call may not leave a temporary file
        // beside it.
        EXPECT_EQ(DirEntries(confDir_), std::vector<std::string>{"wpa_supplicant.conf"}) << c.name;
        EXPECT_TRUE(RadioLockFree()) << c.name;
    }
}

TEST_F(StaTest, MissingFileCannotBeWritten) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(Quorl_Wifi_Connect(NodeNamed("x"), "pw", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open error");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Quorl_StaMode_Connect("x", kBssid, 0, "pw"), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    // Quorl_StaMode_Connect prints its trace line before it tries the file, so only the last 10
    // characters, the length of "open error", are compared.
    EXPECT_EQ(out.substr(out.size() - 10), "open error") << out;
    // A missing file is an error and is not created.
    EXPECT_TRUE(DirEntries(confDir_).empty());
    EXPECT_TRUE(RadioLockFree());
}

TEST_F(StaTest, StartRunsTheDaemonAndAddsANetworkHoldingTheLock) {
    InstallFixture("wpa_supplicant_open.conf", "wpa_supplicant.conf");
    // An empty answer from add_network counts as success, like a network number; "FAIL" gives -1.
    const struct {
        const char* answer;
        int result;
    } cases[] = {{"0\n", 0}, {"FAIL\n", -1}, {"", 0}};
    for (const auto& c : cases) {
        standIns_.SetOutput("wpa_cli.add_network", c.answer);
        bool heldWhileSleeping = false;
        // The probe runs inside the operation's own wait, the moment when a lock released too
        // early would show. The flag starts as false in each round, so a round without a sleep
        // fails too.
        OnSleep([&] { heldWhileSleeping = !RadioLockFree(); });
        EXPECT_EQ(Quorl_StaMode_Start(), c.result) << c.answer;
        EXPECT_TRUE(heldWhileSleeping);
        EXPECT_TRUE(RadioLockFree());
    }
    // Compared character by character, including the two spaces after -c and the interface given
    // twice.
    const std::vector<std::string> once = {
        "wpa_supplicant -Dnl80211 -i wlan0 -c  " + WpaConf() + " -i wlan0 -bbr0 -dddd -B", WpaCli("add_network")};
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(standIns_.Commands(), expected);
    // Parentheses make this one entry of 2000 per case, so the failed start waits as long as the
    // others.
    EXPECT_EQ(Sleeps(), std::vector<uint64_t>(std::size(cases), 2000));
}

TEST_F(StaTest, StopKillsTheDaemonAndRemovesItsSockets) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    // The listing is there to be passed on: stop ends with a ps command and prints what it
    // returns.
    standIns_.SetOutput("ps", "  412 root      2016 S    wpa_supplicant -Dnl80211\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Quorl_StaMode_Stop(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(standIns_.Commands(),
              (std::vector<std::string>{"busybox killall  wpa_supplicant",
                                        "busybox rm /var/run/wpa_supplicant/wpa_supplicant -rf",
                                        "ifconfig wlan0 down", "ps | grep wpa_supplicant"}));
    // Only the killall and rm commands are announced; ifconfig and ps run without a trace line.
    EXPECT_EQ(out,
              "Quorl_StaMode_Stop cmd:busybox killall  wpa_supplicant\n"
              "Quorl_StaMode_Stop cmd:busybox rm /var/run/wpa_supplicant/wpa_supplicant -rf\n"
              "  412 root      2016 S    wpa_supplicant -Dnl80211\n");
    // With braces this is a single entry of 200, not 200 entries.
    EXPECT_EQ(Sleeps(), std::vector<uint64_t>{200});
    EXPECT_TRUE(RadioLockFree());
}

TEST_F(StaTest, StopRetriesEachStepOnceWhenNoShellCanRun) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    testing::internal::CaptureStdout();
    const auto outcome = RunUnableToSpawn([] { return Quorl_StaMode_Stop(); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.result, 0);
    // Compared with the single 200 of a normal stop, there are two further waits of 2000, one for
    // each retry. The operation still returns 0 although no command ran.
    EXPECT_EQ(outcome.sleeps, (std::vector<uint64_t>{2000, 2000, 200}));
    EXPECT_TRUE(standIns_.Commands().empty());
}

TEST_F(StaTest, DisconnectDropsNetworkZero) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    EXPECT_EQ(Quorl_Wifi_DisConnect(), 0);
    // The order matters: the network is disabled before it is removed.
    EXPECT_EQ(standIns_.Commands(), (std::vector<std::string>{WpaCli("disable_network 0"), WpaCli("remove_network 0")}));
}

TEST_F(StaTest, LinkStateMapsTheDaemonState) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    // The state has to come from the wpa_state line alone, which is why two cases carry a network
    // name that looks like another state. COMPLETED is 0 and three states have codes of their own;
    // the rest, an empty answer included, fall to -4.
    const struct {
        const char* status;
        int state;
    } cases[] = {
        {"bssid=0a:1b:2c:03:d4:e5\nfreq=2437\nssid=DISCONNECTED-net\nwpa_state=COMPLETED\nip_address=10.1.1.2\n", 0},
        {"wpa_state=INTERFACE_DISABLED\n", -1},
        {"wpa_state=INACTIVE\n", -2},
        {"wpa_state=DISCONNECTED\n", -3},
        {"ssid=COMPLETED-net\nwpa_state=SCANNING\n", -4},
        {"wpa_state=4WAY_HANDSHAKE\n", -4},
        {"", -4},
    };
    for (const auto& c : cases) {
        standIns_.SetOutput("wpa_cli.status", c.status);
        EXPECT_EQ(Quorl_Check_StaLinkStatus(), c.state) << c.status;
        EXPECT_TRUE(RadioLockFree());
    }
    EXPECT_EQ(standIns_.Commands(),
              std::vector<std::string>(std::size(cases), WpaCli("status | grep \"wpa_state\"")));
}

// Only a line that starts with "ctrl_interface=" names the directory, and only a plain absolute
// path is pasted into the command lines: a network name written into the same file, wherever the
// file puts it, must never reach the shell.
TEST_F(StaTest, ControlDirectoryIsAPlainPathFromItsOwnLine) {
    const std::string refused = "ctrl_interface of wpa_supplicant.conf refused: ";
    const std::string badCharacter = refused + "holds a character other than letters, digits, '/', '.', '_', '-'\n";
    // The name holds the key in the middle of a line. It is placed both before and after the real
    // line below, so neither a first-match nor a last-match search of the whole text would pass.
    const std::string injected = "network={\nssid=\"x ctrl_interface=/tmp;reboot\"\n}\n";
    // The longest path accepted is 47 characters: a slash and 46 letters pass, one letter more is
    // refused. The key must stand at the very start of its line, so a leading space means it is
    // not found. A carriage return at the end is dropped. The "DIR=" value also holds a space and
    // equals signs, yet is reported as not absolute, so that check comes before the one for
    // characters. The path with ".." consists of permitted characters only and needs a check of
    // its own.
    const struct {
        std::string file;
        std::string dir;  // empty: the lookup fails
        std::string printed;
    } cases[] = {
        {"ctrl_interface=/var/run/wpa_supplicant\n", "/var/run/wpa_supplicant", ""},
        {"# ctrl_interface=/tmp/comment\nctrl_interface=/var/run/wpa_supplicant\n", "/var/run/wpa_supplicant", ""},
        {injected + "ctrl_interface=/run/w\n", "/run/w", ""},
        {"ctrl_interface=/run/w\n" + injected, "/run/w", ""},
        {"ctrl_interface=/run/w", "/run/w", ""},  // no line end
        {"ctrl_interface=/run/w\r\nap_scan=1\r\n", "/run/w", ""},
        {"ctrl_interface=/" + std::string(46, 'd') + "\n", "/" + std::string(46, 'd'), ""},
        {"ctrl_interface=/" + std::string(47, 'd') + "\n", "", refused + "longer than 47 characters\n"},
        {"ctrl_interface=\n", "", refused + "empty\n"},
        {"ap_scan=1\n", "", "get key ctrl_interface fail\n"},
        {" ctrl_interface=/run/w\n", "", "get key ctrl_interface fail\n"},
        {injected, "", "get key ctrl_interface fail\n"},
        {"ctrl_interface=/tmp;reboot\n", "", badCharacter},
        {"ctrl_interface=/run/$(reboot)\n", "", badCharacter},
        {"ctrl_interface=/run/w x\n", "", badCharacter},
        {"ctrl_interface=DIR=/var/run/wpa_supplicant GROUP=wheel\n", "", refused + "not an absolute path\n"},
        {"ctrl_interface=run/w\n", "", refused + "not an absolute path\n"},
        {"ctrl_interface=/var/run/../../tmp\n", "", refused + "holds \"..\"\n"},
    };
    for (const auto& c : cases) {
        WriteFile(WpaConf(), c.file);
        // The command record grows across the cases, so each one counts from where the last ended.
        const size_t before = standIns_.Commands().size();
        testing::internal::CaptureStdout();
        // Disconnect serves as the probe because it issues exactly two commands and prints nothing
        // itself, leaving only the lookup's message in the output.
        EXPECT_EQ(Quorl_Wifi_DisConnect(), c.dir.empty() ? -1 : 0) << c.file;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.file;
        const auto commands = standIns_.Commands();
        if (c.dir.empty()) {
            EXPECT_EQ(commands.size(), before) << c.file;
        } else {
            // Asserted, not just expected, because the next line indexes into the list.
            ASSERT_EQ(commands.size(), before + 2) << c.file;
            EXPECT_EQ(commands[before], "wpa_cli -p " + c.dir + " -i wlan0 disable_network 0") << c.file;
        }
    }
}

TEST_F(StaTest, OperationsFailWithoutAUsableControlDirectory) {
    const struct {
        std::string file;
        std::string printed;
    } files[] = {
        {"ap_scan=1\nnetwork={\nssid=\"x\"\n}\n", "get key ctrl_interface fail\n"},
        {"ctrl_interface=/var/run/x;reboot\n",
         "ctrl_interface of wpa_supplicant.conf refused: holds a character other than letters, digits, '/', '.', "
         "'_', '-'\n"},
    };
    _Wifi_Recv_Info area[14];
    char bssid[18] = {};
    int channel = -7, signal = -7;
    // The link state query fails with -2, which it also gives for INACTIVE; the others fail with
    // -1.
    const OpCase cases[] = {
        {"start", [] { return Quorl_StaMode_Start(); }, -1},
        {"stop", [] { return Quorl_StaMode_Stop(); }, -1},
        {"disconnect", [] { return Quorl_Wifi_DisConnect(); }, -1},
        {"state", [] { return Quorl_Check_StaLinkStatus(); }, -2},
        {"channels", [&area] { return Quorl_Get_WifiChannel(ScanRequest{}, area); }, -1},
        {"router", [&] { return Quorl_GetRouter_Info("Home", bssid, &channel, &signal); }, -1},
    };
    for (const auto& file : files) {
        WriteFile(WpaConf(), file.file);
        for (const auto& c : cases) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(c.op(), c.result) << c.name;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), file.printed) << c.name;
            EXPECT_TRUE(RadioLockFree()) << c.name;
        }
    }
    EXPECT_TRUE(standIns_.Commands().empty());
    // The lookup comes before any wait, so a bad file fails at once.
    EXPECT_TRUE(Sleeps().empty());
}

TEST_F(StaTest, PipeFailuresAreReported) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    const OpCase cases[] = {
        {"start", [] { return Quorl_StaMode_Start(); }, -1},
        {"state", [] { return Quorl_Check_StaLinkStatus(); }, -2},
        {"channels",
         [] {
             _Wifi_Recv_Info area[14];
             return Quorl_Get_WifiChannel(ScanRequest{}, area);
         },
         -1},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto outcome = RunUnableToSpawn([&c] {
            const int result = c.op();
            // The lock must be free again in this process (no thread can be started here).
            if (!quorl::mutex.try_lock()) return -50;
            quorl::mutex.unlock();
            return result;
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome.result, c.result) << c.name;
        // The text has the shape perror prints: the message, here ending in a line feed, then a
        // colon and a space before the system's reason.
        EXPECT_NE(err.find("Fail to popen\n: "), std::string::npos) << c.name << err;
    }
}

// The columns are separated by tabs, as the router query matches the name against the whole last
// column.
const char kScanListing[] =
    "bssid / frequency / signal level / flags / ssid\n"
    "0a:1b:2c:03:d4:e5\t2462\t-41\t[WPA2-PSK-CCMP][ESS]\tNVR_1\n"
    "0a:1b:2c:03:d4:e6\t2484\t-70\t[ESS]\tcam\n"
    "11:22:33:44:55:66\t2412\t-60\t[ESS]\tother\n";

TEST_F(StaTest, ChannelsOfRequestedNodesComeFromTheScanListing) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    standIns_.SetOutput("wpa_cli.scan_result", kScanListing);
    ScanRequest request{};
    // Rows 0 and 2 are in the listing and row 1 is not. The all-zero row 3 ends the request, so
    // row 4 must stay unanswered although its address is listed.
    const uint8_t macs[5][6] = {{0x0a, 0x1b, 0x2c, 0x03, 0xd4, 0xe5},
                                {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01},
                                {0x0a, 0x1b, 0x2c, 0x03, 0xd4, 0xe6},
                                {0, 0, 0, 0, 0, 0},
                                {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};  // after the end mark
    std::memcpy(request.macs, macs, sizeof macs);
    _Wifi_Recv_Info area[14];
    // Filled with a pattern so that any record the call leaves untouched shows up in the
    // comparison with zeroed memory.
    std::memset(area, 0xAA, sizeof area);

    testing::internal::CaptureStdout();
    EXPECT_EQ(Quorl_Get_WifiChannel(request, area), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    _Wifi_Recv_Info expected[14];
    std::memset(expected, 0, sizeof expected);
    // Channel 11 follows from the frequency: (2462 - 2407) / 5 = 11.
    expected[0].channel = 11;
    std::memcpy(expected[0].bssid, macs[0], 6);
    // Results keep the index of the request. The unmatched address leaves record 1 empty instead
    // of moving this one up.
    expected[2].channel = 15;
    std::memcpy(expected[2].bssid, macs[2], 6);
    EXPECT_EQ(std::memcmp(area, expected, sizeof area), 0);
    EXPECT_EQ(out, "freq_num:2462 channel:11\nfreq_num:2484 channel:15\n");
    EXPECT_EQ(standIns_.Commands(), (std::vector<std::string>{WpaCli("scan"), WpaCli("scan_result")}));
    // One scan is enough here: the address that was not found does not cause another attempt or a
    // further wait.
    EXPECT_EQ(Sleeps(), std::vector<uint64_t>{4000});
    EXPECT_TRUE(RadioLockFree());
}

TEST_F(StaTest, ChannelScanStopsAtFourteenAddresses) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    standIns_.SetOutput("wpa_cli.scan_result", kScanListing);
    ScanRequest request{};
    for (auto& mac : request.macs) std::memcpy(mac, "\x11\x22\x33\x44\x55\x66", 6);  // no end mark
    // The bytes behind the addresses are filled too, so reading on would not meet an all-zero end
    // mark there either. Only the count of 14 can stop the loop.
    std::memset(request.rest, 0x11, sizeof request.rest);
    struct {
        _Wifi_Recv_Info area[14];
        // Lies directly behind the 14 records, so writing a fifteenth would overwrite it.
        char guard[8];
    } out;
    std::memset(out.guard, 'G', sizeof out.guard);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Quorl_Get_WifiChannel(request, out.area), 0);
    testing::internal::GetCapturedStdout();
    // Every slot asks for the address listed at 2412, and (2412 - 2407) / 5 = 1.
    for (const auto& record : out.area) EXPECT_EQ(record.channel, 1);
    // The length is given because the guard has no terminator.
    EXPECT_EQ(std::string(out.guard, 8), "GGGGGGGG");
}

struct RouterCase {
    const char* name;
    std::string listing;
    std::string ssid;
    std::string bssid;
    int channel, signal;
};

class StaRouterTest : public StaTest, public testing::WithParamInterface<RouterCase> {};

TEST_P(StaRouterTest, TakesTheLastLineNamingTheRouter) {
    const RouterCase& c = GetParam();
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    standIns_.SetOutput("wpa_cli.scan_result", c.listing);
    // Room for the 17 characters of an address and its terminator.
    char bssid[18] = {};
    int channel = 0, signal = 0;
    EXPECT_EQ(Quorl_GetRouter_Info(c.ssid.c_str(), bssid, &channel, &signal), 0);
    EXPECT_STREQ(bssid, c.bssid.c_str());
    EXPECT_EQ(channel, c.channel);
    EXPECT_EQ(signal, c.signal);
    // A hit in the first listing ends the query: one scan, one listing and one wait of 4000.
    EXPECT_EQ(standIns_.Commands(), (std::vector<std::string>{WpaCli("scan"), WpaCli("scan_result")}));
    EXPECT_EQ(Sleeps(), std::vector<uint64_t>{4000});
    EXPECT_TRUE(RadioLockFree());
}

const std::string kHeader = "bssid / frequency / signal level / flags / ssid\n";

// Where HomeNet is listed twice, the second line supplies the address, channel 11 and signal -71.
// A search for "Home" must pass over "HomeNet", "MyHomeNet" and "Home " with its trailing space.
// The signal is read as a signed number of any width, so -100 keeps its third digit and 45 does
// not turn negative. A name full of shell syntax is found as plain text, and the expected commands
// show that it is not pasted into them.
INSTANTIATE_TEST_SUITE_P(
    WpaCli, StaRouterTest,
    testing::Values(
        RouterCase{"LastOfSeveral",
                   kHeader + "a4:5e:60:01:02:01\t2412\t-80\t[ESS]\tHomeNet\n"
                             "a4:5e:60:01:02:02\t2462\t-71\t[WPA2-PSK-CCMP][ESS]\tHomeNet\n"
                             "b8:27:eb:00:00:01\t2437\t-40\t[ESS]\tOffice\n",
                   "HomeNet", "a4:5e:60:01:02:02", 11, -71},
        RouterCase{"WholeNameInItsColumnOnly",
                   kHeader + "a4:5e:60:01:02:01\t2412\t-80\t[ESS]\tHomeNet\n"
                             "a4:5e:60:01:02:06\t2437\t-50\t[ESS]\tHome\n"
                             "a4:5e:60:01:02:02\t2462\t-71\t[WPA2-PSK-CCMP][ESS]\tMyHomeNet\n"
                             "a4:5e:60:01:02:03\t2472\t-60\t[ESS]\tHome \n",
                   "Home", "a4:5e:60:01:02:06", 6, -50},
        RouterCase{"ThreeDigitSignal", kHeader + "a4:5e:60:01:02:03\t2437\t-100\t[WPA2-PSK-CCMP][ESS]\tHomeNet\n",
                   "HomeNet", "a4:5e:60:01:02:03", 6, -100},
        RouterCase{"Channel14", kHeader + "a4:5e:60:01:02:03\t2484\t-52\t[ESS]\tHomeNet\n", "HomeNet",
                   "a4:5e:60:01:02:03", 15, -52},
        RouterCase{"NonNegativeSignalReadAsItStands",
                   kHeader + "a4:5e:60:01:02:04\t2412\t45\t[WPA2-PSK-CCMP][ESS]\tPos-Net\n", "Pos-Net",
                   "a4:5e:60:01:02:04", 1, 45},
        RouterCase{"ShellTextOnlyMatchedInTheProgram",
                   kHeader + "a4:5e:60:01:02:05\t2422\t-60\t[ESS]\t$(ifconfig wlan0 down);`ps`\n",
                   "$(ifconfig wlan0 down);`ps`", "a4:5e:60:01:02:05", 3, -60}),
    [](const testing::TestParamInfo<RouterCase>& info) { return std::string(info.param.name); });

TEST_F(StaTest, RouterMissingAfterThreeScansFails) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    // The header names "frequency" but is not a scan result; a name is only ever the whole SSID
    // column, never part of it nor of the address, frequency, signal or flags.
    for (const char* ssid : {"HomeNet", "frequency", "NVR", "VR_1", "ESS", "0a:1b:2c", "2462", "-41", "\tNVR_1"}) {
        standIns_.SetOutput("wpa_cli.scan_result", kScanListing);
        char bssid[18] = {};
        // -7 is a marker: a failed query must not write to channel, while the address stays the
        // empty string.
        int channel = -7, signal = -7;
        // Commands and sleeps pile up over the names in this loop, so each round compares only the
        // part added since these counts.
        const size_t commandsBefore = standIns_.Commands().size();
        const size_t sleepsBefore = Sleeps().size();
        testing::internal::CaptureStdout();
        EXPECT_EQ(Quorl_GetRouter_Info(ssid, bssid, &channel, &signal), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "not find " + libzet::PrintableText(ssid, 64) + "\n");
        EXPECT_STREQ(bssid, "");
        EXPECT_EQ(channel, -7);
        const auto commands = standIns_.Commands();
        EXPECT_EQ(std::vector<std::string>(commands.begin() + commandsBefore, commands.end()),
                  (std::vector<std::string>{WpaCli("scan"), WpaCli("scan_result"), WpaCli("scan"),
                                            WpaCli("scan_result"), WpaCli("scan"), WpaCli("scan_result")}));
        // Three attempts with a wait of 4000 each and a pause of 1000 between them, but none after
        // the last. The two iterators come from separate calls, so Sleeps() has to return a
        // reference to one container for them to form a range.
        EXPECT_EQ(std::vector<uint64_t>(Sleeps().begin() + sleepsBefore, Sleeps().end()),
                  (std::vector<uint64_t>{4000, 1000, 4000, 1000, 4000}));
        EXPECT_TRUE(RadioLockFree());
    }
}

TEST_F(StaTest, RouterAppearingOnTheSecondScanIsFound) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    standIns_.SetOutput("wpa_cli.scan_result", kScanListing);
    OnSleep([this] {
        // Once two sleeps are counted, the first listing has been read without a hit and the
        // second is still to come, so the new answer is seen by the second attempt only.
        if (Sleeps().size() == 2) {
            standIns_.SetOutput("wpa_cli.scan_result", kHeader + "a4:5e:60:01:02:09\t2447\t-61\t[ESS]\tLate\n");
        }
    });
    char bssid[18] = {};
    int channel = 0, signal = 0;
    EXPECT_EQ(Quorl_GetRouter_Info("Late", bssid, &channel, &signal), 0);
    EXPECT_STREQ(bssid, "a4:5e:60:01:02:09");
    // (2447 - 2407) / 5 = 8.
    EXPECT_EQ(channel, 8);
    EXPECT_EQ(signal, -61);
    // The query stops at the hit; a third attempt would add another 1000 and 4000.
    EXPECT_EQ(Sleeps(), (std::vector<uint64_t>{4000, 1000, 4000}));
}

TEST_F(StaTest, RouterQueryNeedsAName) {
    InstallFixture("wpa_supplicant_wpa.conf", "wpa_supplicant.conf");
    char bssid[18] = {};
    int channel = 0, signal = 0;
    // The cast gives both elements the type const char*; a bare nullptr beside a string would
    // leave the list without a common type.
    for (const char* ssid : {static_cast<const char*>(nullptr), ""}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Quorl_GetRouter_Info(ssid, bssid, &channel, &signal), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ssid is NULL");
        EXPECT_TRUE(RadioLockFree());
    }
    // The name is checked before anything is run, so neither call may start a scan.
    EXPECT_TRUE(standIns_.Commands().empty());
}

}  // namespace
