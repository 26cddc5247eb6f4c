// Access point: hostapd.conf edits and read-back, and the commands that start, stop and probe it.
#include <cstring>

#include "support/FieldText.h"
#include "platform/Quorl_wifi_api.h"
#include "conf_support.h"

namespace {

using conftest::DirEntries;
using conftest::Fixture;
using conftest::LineSwaps;
using conftest::ReadFile;
using conftest::WithLines;
using conftest::WriteFile;

// Both values differ from the fixtures' NVR_7A21C4 and factory-Pass-01, so a line that was not
// rewritten shows up in the comparison.
constexpr const char* kSsid = "Cam_Net-2";
constexpr const char* kPass = "n3w-Secret";

// Shared base of the access point tests. The path is built from the test's own configuration
// directory, and Conf() reads the file anew on each call, so it shows what the last write left
// there.
class ApTest : public conftest::RadioTest {
protected:
    std::string HostapdConf() const { return ConfPath("hostapd.conf"); }
    std::string Conf() const { return ReadFile(HostapdConf()); }
};

// One call of Quorl_Set_ApSsid and the lines it should change. Rows are filled by position, and
// the order is not that of the call: special comes last here but directly after the channel there.
struct SetCase {
    const char* name;
    const char* fixture;
    int channel;
    uint8_t ht40;
    uint8_t open;
    int hidden;
    int special;
    LineSwaps swaps;  // besides the network name and pass phrase lines
};

class ApSetTest : public ApTest, public testing::WithParamInterface<SetCase> {};

// Compares the whole file instead of single keys. A line changed by mistake, dropped or added
// therefore fails the test just as a missing edit does.
TEST_P(ApSetTest, RewritesExactlyTheConcernedLines) {
    const SetCase& c = GetParam();
    InstallFixture(c.fixture, "hostapd.conf");
    LineSwaps swaps = {{"ssid=NVR_7A21C4", std::string("ssid=") + kSsid},
                       {"wpa_passphrase=factory-Pass-01", std::string("wpa_passphrase=") + kPass}};
    // The row's own swaps are added to the two that apply to every row, so a row lists only what
    // its channel and flags change.
    swaps.insert(swaps.end(), c.swaps.begin(), c.swaps.end());

    testing::internal::CaptureStdout();
    EXPECT_EQ(Quorl_Set_ApSsid(kSsid, kPass, c.channel, c.special, c.ht40, c.open, c.hidden), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    // The expected text is the fixture with whole lines exchanged. For Channel7IsHt40Minus that
    // means the name, the pass phrase, channel=6 to channel=7 and the capability line; the rest,
    // such as hw_mode=g and beacon_int=100, must stay as it was.
    EXPECT_EQ(Conf(), WithLines(Fixture(c.fixture), swaps));
    EXPECT_NE(out.find(kSsid), std::string::npos) << out;
    EXPECT_NE(out.find("channel=" + std::to_string(c.channel)), std::string::npos) << out;
    // The key must appear in the printed report while its value must not: the next check searches
    // the same output for the pass phrase itself.
    EXPECT_NE(out.find("wpa_passphrase"), std::string::npos) << out;
    EXPECT_EQ(out.find(kPass), std::string::npos) << "pass phrase shown: " << out;
    // The edit is done without any external program, and the radio lock must be free again
    // afterwards, or the next call that needs it would be held up.
    EXPECT_TRUE(standIns_.Commands().empty());
    EXPECT_TRUE(RadioLockFree());
}

// The capability line of the HT40 fixture. The rewrite replaces the whole value, so the two
// SHORT-GI entries disappear even when the channel stays at 6.
const char* const kHt40Line = "ht_capab=[HT40+][SHORT-GI-20][SHORT-GI-40]";

// The rows pin which way the 40 MHz pair extends: channels 2, 3 and 6 give HT40+, while 0, 7, 11,
// 36 and 44 give HT40-. The beacon line follows a change of state only: it becomes 200 when the
// capability line goes from active to commented or back, and keeps 100 when that line stays as it
// was. The special line keeps its leading # and changes only its number.
INSTANTIATE_TEST_SUITE_P(
    Hostapd, ApSetTest,
    testing::Values(
        SetCase{"Channel6IsHt40PlusBandG", "hostapd_ht40.conf", 6, 1, 0, 0, 0,
                {{kHt40Line, "ht_capab=[HT40+]"}}},
        SetCase{"Channel7IsHt40Minus", "hostapd_ht40.conf", 7, 1, 0, 0, 0,
                {{"channel=6", "channel=7"}, {kHt40Line, "ht_capab=[HT40-]"}}},
        SetCase{"Channel36IsBandA", "hostapd_ht40.conf", 36, 1, 0, 0, 0,
                {{"channel=6", "channel=36"}, {kHt40Line, "ht_capab=[HT40-]"}, {"hw_mode=g", "hw_mode=a"}}},
        SetCase{"Channel44StaysBandG", "hostapd_ht40.conf", 44, 1, 0, 0, 0,
                {{"channel=6", "channel=44"}, {kHt40Line, "ht_capab=[HT40-]"}}},
        SetCase{"Channel0IsHt40Minus", "hostapd_ht40.conf", 0, 1, 0, 0, 0,
                {{"channel=6", "channel=0"}, {kHt40Line, "ht_capab=[HT40-]"}}},
        SetCase{"Ht40ClearedCommentsCapabilityAndBeacon", "hostapd_ht40.conf", 3, 0, 0, 0, 0,
                {{"channel=6", "channel=3"}, {kHt40Line, "#ht_capab=[HT40+]"},
                 {"beacon_int=100", "#beacon_int=200"}}},
        SetCase{"Ht40SetActivatesCapabilityAndBeacon", "hostapd_ht20.conf", 11, 1, 0, 0, 0,
                {{"#ht_capab=[HT40-]", "ht_capab=[HT40-]"}, {"#beacon_int=100", "beacon_int=200"}}},
        SetCase{"Ht40ClearOnCommentedLeavesBeacon", "hostapd_ht20.conf", 2, 0, 0, 0, 0,
                {{"channel=11", "channel=2"}, {"#ht_capab=[HT40-]", "#ht_capab=[HT40+]"}}},
        SetCase{"OpenHiddenSpecial", "hostapd_ht40.conf", 6, 1, 1, 1, 7,
                {{kHt40Line, "ht_capab=[HT40+]"}, {"wpa=2", "wpa=0"}, {"ignore_broadcast_ssid=0",
                 "ignore_broadcast_ssid=1"}, {"#special=0", "#special=7"}}}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// The setter only edits lines that exist. The call asks for channel 4, yet none of the expected
// texts contains channel=4, because no file here has a line starting with "channel=".
TEST_F(ApTest, SmallFilesKeepTheirShape) {
    const struct {
        const char* original;
        const char* expected;
    } cases[] = {
        // Both network name lines; nothing added for the settings that are missing.
        {"ssid=a\n# comment\nssid=b\n", "ssid=X\n# comment\nssid=X\n"},
        // A replaced last line gains its line end; "wpa=" is rewritten wherever it stands.
        {"interface=wlan0\nwpa=1", "interface=wlan0\nwpa=2\n"},
        // Indented or keyless lines are not settings.
        {" ssid=a\nssid\nchannel =3\n", " ssid=a\nssid\nchannel =3\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        WriteFile(HostapdConf(), c.original);
        testing::internal::CaptureStdout();
        // The arguments after the channel are special 0, ht40 1, open 0 and hidden 0. An open
        // value of 0 is what turns wpa=1 into wpa=2 in the second case.
        EXPECT_EQ(Quorl_Set_ApSsid("X", "secret-x", 4, 0, 1, 0, 0), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Conf(), c.expected) << c.original;
    }
}

// Had either value passed through a shell or been used as a printf format, the substitutions,
// backticks and percent signs would have been altered or run. The file must hold them byte for
// byte.
TEST_F(ApTest, ShellAndFormatCharactersAreWrittenLiterally) {
    InstallFixture("hostapd_ht40.conf", "hostapd.conf");
    const char* ssid = "a\"$(ifconfig)`ps`;%s%n";
    const char* pass = "p'a\"$(busybox rm -rf /);%d";
    testing::internal::CaptureStdout();
    ASSERT_EQ(Quorl_Set_ApSsid(ssid, pass, 6, 0, 1, 0, 0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Conf(), WithLines(Fixture("hostapd_ht40.conf"),
                                {{"ssid=NVR_7A21C4", std::string("ssid=") + ssid},
                                 {"wpa_passphrase=factory-Pass-01", std::string("wpa_passphrase=") + pass},
                                 {kHt40Line, "ht_capab=[HT40+]"}}));
    EXPECT_TRUE(standIns_.Commands().empty());

    // The buffers start zeroed, and both texts are shorter than 32 characters (22 and 26). A
    // terminator therefore remains and they can be compared as C strings; a value of 32 characters
    // would leave none.
    char readSsid[32] = {}, readPass[32] = {};
    int channel = 0, hidden = 0;
    uint8_t ht40 = 0, open = 9;
    ASSERT_EQ(Quorl_Get_ApSsid(readSsid, readPass, &channel, &ht40, &open, &hidden), 0);
    EXPECT_STREQ(readSsid, ssid);
    EXPECT_STREQ(readPass, pass);
}

// Control characters could drive the terminal that shows the log, so the report prints them as
// text, with upper-case hex digits. The configuration file still receives the raw bytes, since
// that is the name asked for.
TEST_F(ApTest, NetworkNameIsPrintedEscaped) {
    InstallFixture("hostapd_ht40.conf", "hostapd.conf");
    testing::internal::CaptureStdout();
    ASSERT_EQ(Quorl_Set_ApSsid("c\x1b[1md\x7f", kPass, 6, 0, 1, 0, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[quorl_wifi]ap ssid=c\\x1B[1md\\x7F\n"), std::string::npos) << out;
    EXPECT_EQ(out.find_first_of("\x1b\x7f"), std::string::npos) << out;
    EXPECT_NE(Conf().find("\nssid=c\x1b[1md\x7f\n"), std::string::npos);
}

// A line break inside a value would start a line of its own: "evil\nwpa=0" would add a setting
// that turns encryption off. Such values and null pointers give -1 before anything is printed or
// written.
TEST_F(ApTest, ValuesThatWouldBreakTheLineAreRefused) {
    InstallFixture("hostapd_ht40.conf", "hostapd.conf");
    const struct {
        const char* ssid;
        const char* pass;
    } cases[] = {
        {"evil\nwpa=0", kPass}, {"evil\r", kPass}, {kSsid, "pw\nchannel=1"}, {kSsid, "pw\r"},
        {nullptr, kPass},       {kSsid, nullptr},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Quorl_Set_ApSsid(c.ssid, c.pass, 6, 0, 1, 0, 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(Conf(), Fixture("hostapd_ht40.conf"));
        // The directory must hold nothing but the original file, so a refused call leaves no
        // partial copy beside it.
        EXPECT_EQ(DirEntries(confDir_), std::vector<std::string>{"hostapd.conf"});
        EXPECT_TRUE(RadioLockFree());
    }
}

// The caller's side of Quorl_Get_ApSsid, filled with values that the read should either replace or
// leave alone. Each guard follows its 32-byte field directly, as char arrays need no padding, so a
// 33rd byte written would change a G. The flag ht40 starts at 1 because the read resets it to 0
// when no active capability line is found, and open starts at 9, which no file produces.
struct ApOutputs {
    char ssid[32];
    char guard1[4];
    char passwd[32];
    char guard2[4];
    int channel = -7;
    uint8_t ht40 = 1;
    uint8_t open = 9;
    int hidden = -7;

    ApOutputs() {
        // Clearing the whole field before the copy keeps the bytes behind "prev" at zero, so no
        // stray bytes can follow a shorter or longer value read later.
        std::memset(ssid, 0, sizeof ssid);
        std::strcpy(ssid, "prev");
        std::memset(passwd, 0, sizeof passwd);
        std::strcpy(passwd, "prevpass");
        std::memcpy(guard1, "GGGG", 4);
        std::memcpy(guard2, "GGGG", 4);
    }
    int Read() { return Quorl_Get_ApSsid(ssid, passwd, &channel, &ht40, &open, &hidden); }
    // The field size is passed along because a name of 32 characters leaves no terminator to stop
    // at.
    std::string Ssid() const { return libzet::FieldText(ssid, sizeof ssid); }
    std::string Passwd() const { return libzet::FieldText(passwd, sizeof passwd); }
};

// The value is what follows the first equals sign, so a=b=c survives whole. The open flag is
// derived from wpa: 0 gives 1, while 2 and 3 give 0, and without a wpa line the caller's 9 stays.
// The hidden setting is passed on as the number in the file, which is why 2 comes back as 2.
TEST_F(ApTest, ReadsSettingsBack) {
    // The second text has 40 characters; the digits at its end must be cut off, leaving exactly
    // the 32 letters.
    const std::string s32(32, 's'), s40 = std::string(32, 't') + "12345678";
    const struct {
        std::string file;
        std::string ssid, passwd;
        int channel;
        uint8_t ht40, open;
        int hidden;
    } cases[] = {
        {Fixture("hostapd_ht40.conf"), "NVR_7A21C4", "factory-Pass-01", 6, 1, 0, 0},
        {Fixture("hostapd_ht20.conf"), "NVR_7A21C4", "factory-Pass-01", 11, 0, 0, 0},
        {"ssid=Home\nchannel=13\nwpa=0\nwpa_passphrase=a=b=c\nignore_broadcast_ssid=2\n", "Home", "a=b=c", 13,
         0, 1, 2},
        // Absent keys keep what the caller had, except the 40 MHz flag.
        {"wpa=3\n#ht_capab=[HT40+]\n", "prev", "prevpass", -7, 0, 0, -7},
        // A 32-character name fills the field without terminator; longer text is cut to 32.
        {"ssid=" + s32 + "\nwpa_passphrase=" + s40 + "\n", s32, s40.substr(0, 32), -7, 0, 9, -7},
        // A file with CR LF line ends: the values end before the CR.
        {"ssid=NVR\r\nchannel=6\r\nwpa=2\r\nwpa_passphrase=pass-1\r\nignore_broadcast_ssid=1\r\nht_capab=[HT40+]\r\n",
         "NVR", "pass-1", 6, 1, 0, 1},
        {"ssid=\r\nwpa_passphrase=a\r\r\n", "", "a\r", -7, 0, 9, -7},  // one line end taken, not every CR
        // Long lines are read whole: no tail is taken for a setting of its own.
        {"#" + std::string(600, 'x') + "channel=4\nchannel=9\n", "prev", "prevpass", 9, 0, 9, -7},
    };
    for (const auto& c : cases) {
        WriteFile(HostapdConf(), c.file);
        // A fresh object for each file, so a value kept because its key is absent is the
        // constructor's and not one from the row before.
        ApOutputs out;
        ASSERT_EQ(out.Read(), 0) << c.file;
        EXPECT_EQ(out.Ssid(), c.ssid) << c.file;
        EXPECT_EQ(out.Passwd(), c.passwd) << c.file;
        EXPECT_EQ(out.channel, c.channel) << c.file;
        EXPECT_EQ(out.ht40, c.ht40) << c.file;
        EXPECT_EQ(out.open, c.open) << c.file;
        EXPECT_EQ(out.hidden, c.hidden) << c.file;
        EXPECT_EQ(std::string(out.guard1, 4), "GGGG");
        EXPECT_EQ(std::string(out.guard2, 4), "GGGG");
    }
    EXPECT_TRUE(RadioLockFree());
}

// Each setting checked here differs from the fixture's: channel 11 becomes 38, and ht40, open and
// hidden go from 0 to 1. A setter that skipped one of them could not pass by luck.
TEST_F(ApTest, WrittenSettingsReadBackUnchanged) {
    InstallFixture("hostapd_ht20.conf", "hostapd.conf");
    const std::string name32(32, 'N');
    testing::internal::CaptureStdout();
    ASSERT_EQ(Quorl_Set_ApSsid(name32.c_str(), "pass=with=eq", 38, 0, 1, 1, 1), 0);
    testing::internal::GetCapturedStdout();
    ApOutputs out;
    ASSERT_EQ(out.Read(), 0);
    EXPECT_EQ(out.Ssid(), name32);
    EXPECT_EQ(out.Passwd(), "pass=with=eq");
    EXPECT_EQ(out.channel, 38);
    EXPECT_EQ(out.ht40, 1);
    EXPECT_EQ(out.open, 1);
    EXPECT_EQ(out.hidden, 1);
}

// A file saved with CR LF line ends: the lines written get a plain line end, every other line
// keeps its CR, and nothing read back carries one.
TEST_F(ApTest, CrlfFileIsEditedLineByLineAndReadsBackClean) {
    std::string crlf;
    // Only the line feed is replaced, by a pair, so each line of the fixture keeps its text and
    // gains a CR at its end.
    for (char c : Fixture("hostapd_ht40.conf")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteFile(HostapdConf(), crlf);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Quorl_Set_ApSsid(kSsid, kPass, 11, 3, 1, 0, 1), 0);
    testing::internal::GetCapturedStdout();
    // The search texts carry the CR because it belongs to the line once the text is split at line
    // feeds. hw_mode=g and wpa=2 are listed although their values stay the same: they are written
    // anew and so lose the CR. beacon_int is not listed, because the capability line was already
    // active.
    EXPECT_EQ(Conf(), WithLines(crlf, {{"ssid=NVR_7A21C4\r", std::string("ssid=") + kSsid},
                                       {"#special=0\r", "#special=3"},
                                       {"ignore_broadcast_ssid=0\r", "ignore_broadcast_ssid=1"},
                                       {"hw_mode=g\r", "hw_mode=g"},
                                       {"channel=6\r", "channel=11"},
                                       {std::string(kHt40Line) + "\r", "ht_capab=[HT40-]"},
                                       {"wpa=2\r", "wpa=2"},
                                       {"wpa_passphrase=factory-Pass-01\r", std::string("wpa_passphrase=") + kPass}}));
    ApOutputs out;
    ASSERT_EQ(out.Read(), 0);
    EXPECT_EQ(out.Ssid(), kSsid);
    EXPECT_EQ(out.Passwd(), kPass);
    EXPECT_EQ(out.channel, 11);
    EXPECT_EQ(out.hidden, 1);
    EXPECT_EQ(out.ht40, 1);
    EXPECT_EQ(out.open, 0);
}

// Unlike Quorl_Get_ApSsid, this lookup also counts commented lines, so #channel=9 wins over the
// channel=3 below it. A mention without a number gives 0, and -1 means that no line mentions a
// channel.
TEST_F(ApTest, ChannelLookupTakesTheFirstMention) {
    const struct {
        std::string file;
        int channel;
    } cases[] = {
        {Fixture("hostapd_ht20.conf"), 11},
        {"#channel=9\nchannel=3\n", 9},
        {"# channel selection\nchannel=3\n", 0},
        {"channel=\n", 0},
        {"ssid=x\n", -1},
    };
    for (const auto& c : cases) {
        WriteFile(HostapdConf(), c.file);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Quorl_Get_ApChannel(), c.channel) << c.file;
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(RadioLockFree());
}

TEST_F(ApTest, MissingConfigurationFileFails) {
    // Declared outside the table because the "get" row works on it by reference and the checks
    // after the loop look at what that failed read left behind.
    ApOutputs out;
    const struct {
        const char* name;
        std::function<int()> op;
        const char* message;
    } cases[] = {
        {"set", [] { return Quorl_Set_ApSsid(kSsid, kPass, 6, 0, 1, 0, 0); }, "open error"},
        {"get", [&out] { return out.Read(); }, "open error"},
        {"channel", [] { return Quorl_Get_ApChannel(); }, nullptr},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.op(), -1) << c.name;
        const std::string printed = testing::internal::GetCapturedStdout();
        // A null message means that the text printed is not checked, only the result and the lock.
        if (c.message) {
            EXPECT_EQ(printed, c.message) << c.name;
        }
        EXPECT_TRUE(RadioLockFree()) << c.name;
    }
    // The setter must not create the file it failed to open.
    EXPECT_TRUE(DirEntries(confDir_).empty());
    EXPECT_EQ(out.Ssid(), "prev");
    EXPECT_EQ(out.channel, -7);
    // The 40 MHz flag goes from 1 to 0 although the read fails, while the name and channel keep
    // the caller's values. A caller has to look at the result before using the flag.
    EXPECT_EQ(out.ht40, 0);
}

TEST_F(ApTest, StartRunsTheDaemonOnTheConfigurationFile) {
    EXPECT_EQ(Quorl_ApMode_Start(), 0);
    // The interface is brought up before the daemon starts. The comparison is exact, including the
    // two spaces after hostapd; -B makes the daemon go to the background, so the command returns.
    EXPECT_EQ(standIns_.Commands(),
              (std::vector<std::string>{"ifconfig wlan0 up", "hostapd  " + HostapdConf() + " -B -ddddd"}));
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_TRUE(RadioLockFree());
}

TEST_F(ApTest, StopKillsTheDaemonAndTakesTheInterfaceDown) {
    EXPECT_EQ(Quorl_ApMode_Stop(), 0);
    // The reverse order of the start: the daemon goes first, then the interface it was using.
    EXPECT_EQ(standIns_.Commands(), (std::vector<std::string>{"busybox killall hostapd", "ifconfig wlan0 down"}));
    EXPECT_TRUE(Sleeps().empty());
    EXPECT_TRUE(RadioLockFree());
}

TEST_F(ApTest, StopRetriesOnceAfterTwoSecondsWhenNoShellCanRun) {
    const auto outcome = RunUnableToSpawn([] { return Quorl_ApMode_Stop(); });
    EXPECT_EQ(outcome.result, 0);
    // Stopping issues two commands, yet there is a single pause of 2000 ms, and the result is 0
    // even though nothing could be run.
    EXPECT_EQ(outcome.sleeps, std::vector<uint64_t>{2000});
    EXPECT_TRUE(standIns_.Commands().empty());
}

// The grep pattern finds "mon." anywhere in a line, so the br0 row gets through it. The probe
// itself must insist that the line begins with it, which is why that row still counts as down.
TEST_F(ApTest, ProbeLooksForTheMonitorInterface) {
    const struct {
        const char* listing;
        int result;
        const char* line;
    } cases[] = {
        {"wlan0     Link encap:Ethernet\nmon.wlan0 Link encap:UNSPEC\n", 0, "[quorl_wifi]AP UP\n"},
        {"mon.p2p0  Link encap:UNSPEC\n", 0, "[quorl_wifi]AP UP\n"},
        {"br0  Link encap:Ethernet  (mon.)\n", -1, "[quorl_wifi]AP DOWN\n"},
        {"wlan0     Link encap:Ethernet\n", -1, "[quorl_wifi]AP DOWN\n"},
        {"", -1, "[quorl_wifi]AP DOWN\n"},
    };
    for (const auto& c : cases) {
        standIns_.SetOutput("ifconfig", c.listing);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Quorl_Check_Ap(), c.result) << c.listing;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.listing;
    }
    // Five rows, five identical command lines: each probe runs the pipeline once and keeps no
    // answer from the previous one.
    EXPECT_EQ(standIns_.Commands(), std::vector<std::string>(std::size(cases), "ifconfig | grep mon."));
    EXPECT_EQ(Quorl_Get_ApStatus(), 0);
}

TEST_F(ApTest, ProbeWithoutAPipeFails) {
    testing::internal::CaptureStderr();
    const auto outcome = RunUnableToSpawn([] { return Quorl_Check_Ap(); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.result, -1);
    // rfind with position 0 tests for a prefix. The system's error text that follows is not
    // compared.
    EXPECT_EQ(err.rfind("Fail to popen\n: ", 0), 0u) << err;
    // Without a listing nothing is known about the access point, so neither the UP nor the DOWN
    // line may be printed.
    EXPECT_EQ(err.find("AP "), std::string::npos) << err;
}

}  // namespace
