// Driver load and interface control, inside sandboxes with TAP interfaces, real ifconfig and
// recording stand-ins for the module tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CaptureOutput.h"
#include "platform/Quorl_wifi_api.h"
#include "Sandbox.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

namespace {

// The "/tmp/ko" part must match the directory the tests hand to Quorl_Wifi_Init or copy into
// g_ko_path, and the whole path must match the first file Installation writes, since the expected
// insmod and rmmod lines are built from it.
const std::string kDriverPath = "/tmp/ko/vkt330m_wifi_usb.ko";

// A complete installation: module and configuration directories, both radio interfaces,
// module tools that only record.
void Installation() {
    sandbox::MakeDirs("/tmp/ko");
    sandbox::MakeDirs("/tmp/conf");
    for (const char* file : {"/tmp/ko/vkt330m_wifi_usb.ko", "/tmp/ko/llc.ko", "/tmp/ko/stp.ko", "/tmp/ko/bridge.ko",
                             "/tmp/conf/hostapd.conf", "/tmp/conf/wpa_supplicant.conf"}) {
        // Empty files are enough: the messages expected below concern whether a file exists, and
        // the recording insmod loads nothing.
        sandbox::WriteFile(file, "");
    }
    // A new TAP interface starts down, so finding it up after an init proves that the init raised
    // it.
    sandbox::CreateTap("wlan0");
    sandbox::CreateTap("p2p0");
    sandbox::AddStandin("insmod");
    sandbox::AddStandin("rmmod", "exit 1");  // every removal fails: the order must still hold
}

// Runs `fn` with no descriptor free above the standard three.
int WithoutFreeDescriptors(const std::function<int()>& fn) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit none = limit;
    // The limit is one above the highest descriptor number allowed, so 3 leaves just 0, 1 and 2.
    // The next open would need number 3 and fails with "Too many open files". Descriptors that are
    // already open keep working. The hard limit stays as it was, which is what lets the process
    // raise the soft limit again.
    none.rlim_cur = 3;
    setrlimit(RLIMIT_NOFILE, &none);
    const int result = fn();
    // Restored before returning, so whatever runs next in the sandbox can open files again.
    setrlimit(RLIMIT_NOFILE, &limit);
    return result;
}

}  // namespace

TEST(WifiInit, LoadsTheDriverThenBringsBothInterfacesUp) {
    sandbox::Run([] {
        Installation();
        // Starts at a value that is not the expected 0, so a result that was never assigned cannot
        // pass.
        int result = -2;
        const auto output = testio::Capture([&] { result = Quorl_Wifi_Init("/tmp/ko", "/tmp/conf"); });
        EXPECT_EQ(0, result);
        EXPECT_EQ("", output.out);
        // The directories are kept in globals because later calls take no path: Quorl_Wifi_uInit
        // finds the modules through g_ko_path.
        EXPECT_STREQ("/tmp/ko", g_ko_path);
        EXPECT_STREQ("/tmp/conf", g_conf_path);
        EXPECT_THAT(sandbox::ShellCommands(),
                    ElementsAre("insmod " + kDriverPath, "ifconfig wlan0 up", "ifconfig p2p0 up",
                                "ifconfig | grep \"wlan0\"", "ifconfig | grep \"p2p0\""));
        EXPECT_THAT(sandbox::Calls(), ElementsAre("insmod " + kDriverPath));
        EXPECT_TRUE(sandbox::IsUp("wlan0"));
        EXPECT_TRUE(sandbox::IsUp("p2p0"));
    });
}

TEST(WifiUninit, RemovesTheFourModulesInOrderWhateverTheyReturn) {
    sandbox::Run([] {
        Installation();
        // Filling the global by hand takes the place of an init, so the call log holds removals
        // and no insmod.
        std::strcpy(g_ko_path, "/tmp/ko");
        EXPECT_EQ(0, Quorl_Wifi_uInit());
        EXPECT_THAT(sandbox::Calls(), ElementsAre("rmmod /tmp/ko/llc.ko", "rmmod /tmp/ko/stp.ko",
                                                  "rmmod /tmp/ko/bridge.ko", "rmmod " + kDriverPath));
    });
}

TEST(CheckNetInterface, AnyListingLineWithTheNameCounts) {
    sandbox::Run([] {
        sandbox::CreateTap("xwlan0x");
        sandbox::CreateTap("p2p0");
        // Plain ifconfig lists the interfaces that are up, so raising this one alone keeps p2p0
        // out of the listing.
        sandbox::SetUp("xwlan0x");
        EXPECT_EQ(0, Quorl_Check_NetInterface("wlan0"));   // satisfied by "xwlan0x"
        EXPECT_EQ(0, Quorl_Check_NetInterface("lo"));
        EXPECT_EQ(-1, Quorl_Check_NetInterface("p2p0"));   // exists but down
        // A missing interface and one that is down give the same -1, so this check cannot tell
        // them apart.
        EXPECT_EQ(-1, Quorl_Check_NetInterface("eth0"));   // does not exist
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("ifconfig | grep \"wlan0\"", "ifconfig | grep \"lo\"",
                                                          "ifconfig | grep \"p2p0\"", "ifconfig | grep \"eth0\""));
        // Emptied so that the check for no shell commands covers just the two refused names.
        sandbox::ClearLogs();
        // The name is pasted between double quotes, where a shell still expands $(...), so it has
        // to be refused before any command line is built.
        EXPECT_EQ(-1, Quorl_Check_NetInterface("lo$(reboot)"));
        // Sixteen characters, one more than an interface name can have beside its terminator in
        // the 16-byte kernel field.
        EXPECT_EQ(-1, Quorl_Check_NetInterface("0123456789abcdef"));
        EXPECT_TRUE(sandbox::ShellCommands().empty());
    });
}

TEST(CheckBridgeInterface, ListedPortsAndBridges) {
    sandbox::Run([] {
        sandbox::CreateTap("p2p0");
        sandbox::MustExec({"brctl", "addbr", "br0"});
        // The port has to be attached, not merely exist: brctl show names an interface once it
        // belongs to a bridge.
        sandbox::MustExec({"brctl", "addif", "br0", "p2p0"});
        EXPECT_EQ(0, Quorl_Check_BridgeInterface("p2p0"));
        EXPECT_EQ(-1, Quorl_Check_BridgeInterface("wlan0"));
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("brctl show | grep \"p2p0\"", "brctl show | grep \"wlan0\""));
    });
}

TEST(DetectEthtool, BringsEth0UpAndReportsItsCarrier) {
    sandbox::Run([] {
        const int eth0 = sandbox::CreateTap("eth0");  // down, carrier while we hold it
        // eth0 is still down, so the listing misses it and the bring-up line follows. The link
        // state is then asked by ioctl, which leaves no trace in the shell log.
        EXPECT_EQ(0, Quorl_Detect_Ethtool("eth0"));
        EXPECT_TRUE(sandbox::IsUp("eth0"));
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("ifconfig | grep \"eth0\"", "ifconfig eth0 up"));

        sandbox::ClearLogs();
        sandbox::SetCarrier(eth0, false);  // cable pulled
        // No carrier gives -1. A query that itself fails gives -2, as the failure table below
        // expects, so callers can tell the two apart.
        EXPECT_EQ(-1, Quorl_Detect_Ethtool("eth0"));
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("ifconfig | grep \"eth0\""));  // already up

        sandbox::SetCarrier(eth0, true);
        EXPECT_EQ(0, Quorl_Detect_Ethtool("eth0"));

        // Whatever is asked about, it is eth0 that gets brought up.
        const int wlan0 = sandbox::CreateTap("wlan0");
        sandbox::SetCarrier(wlan0, false);
        // eth0 still has its carrier here, so the -1 shows that the link state reported is that of
        // the interface asked about.
        EXPECT_EQ(-1, Quorl_Detect_Ethtool("wlan0"));
    });
}

TEST(GetMacAddr, PadsEachByteWithABlank) {
    sandbox::Run([] {
        sandbox::CreateTap("wlan0");
        sandbox::SetMac("wlan0", "02:03:1a:0b:ff:00");
        char text[18];
        // The filler leaves no zero byte behind, so the string comparison passes only if the call
        // writes its own terminator.
        std::memset(text, '#', sizeof text);
        // Six bytes of two characters and five colons make 17, and the 18-byte buffer leaves room
        // for the terminator. Digits are upper case and a leading zero becomes a blank: 0b is
        // printed as " B".
        EXPECT_EQ(17, Quorl_Get_MacAddr(text, "wlan0", sizeof text));
        EXPECT_STREQ(" 2: 3:1A: B:FF: 0", text);

        char small[6];
        // As with snprintf, the return value is the full length, not what was stored: 5 characters
        // and a terminator fit in 6 bytes. A result of 17 therefore does not mean the text is
        // complete.
        EXPECT_EQ(17, Quorl_Get_MacAddr(small, "wlan0", sizeof small));  // cut, still counted
        EXPECT_STREQ(" 2: 3", small);
    });
}

// Every failure situation of driver load and interface control, each in a fresh sandbox with a
// complete installation that the row then breaks.
TEST(DriverInterfaceFailures, Table) {
    // It does not start with '/' and names no directory either, so the message about its length
    // shows that the length is checked before both of those.
    const std::string full64(64, 'k');  // a 64-byte field with no terminator
    struct Row {
        const char* situation;
        std::function<int()> action;
        int result;
        std::string out;
        std::string err;     // expected part of standard error ("" = nothing printed)
        Lines calls;         // stand-in calls the row must end with
    };
    const Row rows[] = {
        {"null directory argument", [] { return Quorl_Wifi_Init(nullptr, "/tmp/conf"); }, -1,
         "ko file path is NULL", "", {}},
        {"module directory missing", [] { return Quorl_Wifi_Init("/tmp/nope", "/tmp/conf"); }, -1,
         "ko file path /tmp/nope not find\n", "", {}},
        {"module directory fills its field", [&] { return Quorl_Wifi_Init(full64.c_str(), "/tmp/conf"); }, -1,
         "ko file path refused: longer than 63 characters\n", "", {}},
        // The directories are pasted into shell lines: only plain absolute paths are taken, and the
        // refused text is not printed (it could hold anything).
        {"module directory with shell text",
         [] {
             // The directory really exists under this name, so the refusal must come from its
             // characters and not from a failed lookup.
             sandbox::MakeDirs("/tmp/ko;insmod evil;");
             return Quorl_Wifi_Init("/tmp/ko;insmod evil;", "/tmp/conf");
         },
         -1, "ko file path refused: holds a character other than letters, digits, '/', '.', '_', '-'\n", "", {}},
        {"configuration directory not absolute",
         [] {
             // From /tmp the relative name "conf" does lead to the existing directory, so being
             // relative is the only reason left to refuse it.
             if (chdir("/tmp") != 0) return -99;
             return Quorl_Wifi_Init("/tmp/ko", "conf");
         },
         -1, "conf file path refused: not an absolute path\n", "", {}},
        {"configuration directory climbing out", [] { return Quorl_Wifi_Init("/tmp/ko", "/tmp/ko/../conf"); }, -1,
         "conf file path refused: holds \"..\"\n", "", {}},
        {"configuration directory missing", [] { return Quorl_Wifi_Init("/tmp/ko", "/tmp/nope"); }, -1,
         "conf file path /tmp/nope not find\n", "", {}},
        {"wpa_supplicant.conf missing",
         [] {
             // The missing file is reported but does not stop the init: insmod still runs and the
             // result is 0.
             unlink("/tmp/conf/wpa_supplicant.conf");
             return Quorl_Wifi_Init("/tmp/ko", "/tmp/conf");
         },
         0, "file not exisit /tmp/conf/wpa_supplicant.conf\n", "", {"insmod " + kDriverPath}},
        {"hostapd.conf missing",
         [] {
             // Unlike wpa_supplicant.conf, this file is required: the init ends with -1 before
             // insmod, though the directory has already been stored in g_conf_path.
             unlink("/tmp/conf/hostapd.conf");
             const int result = Quorl_Wifi_Init("/tmp/ko", "/tmp/conf");
             return std::strcmp(g_conf_path, "/tmp/conf") == 0 ? result : -99;  // recorded anyway
         },
         -1, "file not exisit /tmp/conf/hostapd.conf\n", "", {}},
        {"driver module file missing",
         [] {
             unlink(kDriverPath.c_str());
             return Quorl_Wifi_Init("/tmp/ko", "/tmp/conf");
         },
         0, "file not exisit " + kDriverPath + "\n", "", {"insmod " + kDriverPath}},
        {"wlan0 not up after bring-up",
         [] {
             // The failure shows up only after the module load, so the insmod call is already
             // recorded when the init returns -1.
             sandbox::MustExec({"ip", "link", "del", "wlan0"});
             return Quorl_Wifi_Init("/tmp/ko", "/tmp/conf");
         },
         -1, "ifconfig wlan0 up fail", "No such device", {"insmod " + kDriverPath}},
        {"p2p0 not up after bring-up",
         [] {
             sandbox::MustExec({"ip", "link", "del", "p2p0"});
             return Quorl_Wifi_Init("/tmp/ko", "/tmp/conf");
         },
         -1, "ifconfig p2p0 up fail", "No such device", {"insmod " + kDriverPath}},
        {"link-test socket fails",
         [] {
             // eth0 exists, so the descriptor shortage alone causes the failure. The listing fails
             // first, at popen, and the function still goes on to the socket, whose failure
             // decides the -2.
             sandbox::CreateTap("eth0");
             return WithoutFreeDescriptors([] { return Quorl_Detect_Ethtool("eth0"); });
         },
         -2, "[ETHTOOL]:socket error", "Fail to popen\n: Too many open files\n", {}},
        {"link-test request fails", [] { return Quorl_Detect_Ethtool("eth0"); }, -2,
         "[ETHTOOL]ETHTOOL_GLINK failed: No such device\n", "No such device", {}},
        {"link-test name longer than 15 characters", [] { return Quorl_Detect_Ethtool("eth0eth0eth0eth0"); }, -2,
         "", "", {}},
        {"hardware-address socket fails",
         [] {
             char text[18];
             return WithoutFreeDescriptors([&] { return Quorl_Get_MacAddr(text, "wlan0", 18); });
         },
         -1, "", "socket: Too many open files\n", {}},
        {"hardware-address request fails",
         [] {
             char text[18];
             return Quorl_Get_MacAddr(text, "eth7", 18);
         },
         -1, "", "ioctl: No such device\n", {}},
        {"hardware-address name longer than 15 characters",
         [] {
             char text[18] = "untouched";
             // A refused name must leave the buffer alone. If the text changed, -99 is added to
             // the -1 and the row fails with -100.
             return Quorl_Get_MacAddr(text, "wlan0wlan0wlan0w", 18) + (std::strcmp(text, "untouched") ? -99 : 0);
         },
         -1, "", "", {}},
    };
    for (const auto& row : rows) {
        sandbox::Run([&] {
            Installation();
            int result = -99;
            const auto output = testio::Capture([&] { result = row.action(); });
            EXPECT_EQ(row.result, result) << row.situation;
            EXPECT_EQ(row.out, output.out) << row.situation;
            // An empty expectation needs its own branch: every string contains the empty one, so
            // HasSubstr would accept any error output.
            if (row.err.empty()) {
                EXPECT_EQ("", output.err) << row.situation;
            } else {
                EXPECT_THAT(output.err, HasSubstr(row.err)) << row.situation;
            }
            EXPECT_EQ(row.calls, sandbox::Calls()) << row.situation;
        });
    }
}
