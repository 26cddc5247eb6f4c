// Shell command runner and file helpers. Everything runs in sandboxes: private /tmp, and process
// state (signal handlers, limits, chroot) changed by a case dies with it.
#include "platform/Net_info.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "CaptureOutput.h"
#include "Sandbox.h"
#include "WaitUntil.h"

using ::testing::ElementsAre;

namespace {

// Being installed is enough: a caught signal interrupts a blocking wait, whereas the default
// action of SIGALRM would end the process and an ignored signal would go unnoticed.
void NoOpHandler(int) {}

// Descriptors held by the process whose pid is in `pidFile`, once it runs `program`.
std::set<std::string> DescriptorsOfDaemon(const std::string& pidFile, const std::string& program) {
    const std::string pid = std::to_string(std::atoi(sandbox::ReadFile(pidFile).c_str()));
    // A background child starts as a copy of the shell and becomes the program only at exec, which
    // is also when close-on-exec descriptors vanish. Listing earlier could show descriptors the
    // daemon does not keep.
    testsupport::WaitUntil([&] { return sandbox::ReadFile("/proc/" + pid + "/comm") == program + "\n"; },
                           testsupport::kSettleDeadline, std::chrono::milliseconds(10));
    std::set<std::string> fds;
    // cmd2_system returns just the last piece of the output, so tr joins the names into one line;
    // with one name per line only the last descriptor would come back.
    const std::string listing = cmd2_system(("ls /proc/" + pid + "/fd | tr '\\n' ' '").c_str());
    // A blank follows every name, the last one too. "0 1 2 " yields the names at 0, 2 and 4, and
    // the search from 6 finds no blank and ends the loop.
    for (size_t start = 0, blank; (blank = listing.find(' ', start)) != std::string::npos; start = blank + 1) {
        fds.insert(listing.substr(start, blank - start));
    }
    return fds;
}

// A command that sends `signal` to the calling process while it is blocked waiting for the
// command, however late the machine lets either of them run. The command outlives the
// interrupted wait (a child that has ended would end the wait instead): it leaves once the
// caller blocks again.
std::string SignalParentWhileItWaits(int signal) {
    // The first field of this /proc file is the number of the call the process is blocked in, and
    // $PPID is the caller of system_cmd, whose waitpid shows up as wait4.
    const std::string waiting = "[ \"$(cut -d' ' -f1 /proc/$PPID/syscall)\" = " + std::to_string(SYS_wait4) + " ]";
    // This counter rises whenever the caller gives up the processor by itself, as on blocking. The
    // ^ keeps the nonvoluntary line out.
    const std::string blocks = "$(grep ^voluntary_ctxt_switches /proc/$PPID/status | cut -f2)";
    // Polls every 10 ms and gives up after 3000 tries, some 30 seconds, so a condition that is not
    // met delays the test but cannot hang it.
    const auto until = [](const std::string& condition) {
        return "i=0; until " + condition + " || [ $i -ge 3000 ]; do sleep 0.01; i=$((i+1)); done; ";
    };
    // The count is read before the signal goes out and must have grown afterwards. Looking only
    // for wait4 could succeed on the wait that the signal has yet to interrupt, and the command
    // would leave too early.
    return until(waiting) + "n=" + blocks + "; kill -" + std::to_string(signal) + " $PPID; " +
           until("{ [ " + blocks + " -gt $n ] && " + waiting + "; }");
}

}  // namespace

// A raw wait status keeps the exit code in its second byte and the killing signal in the low bits:
// exit 1 gives 256, an unknown program 127 * 256 = 32512, and a shell that kills itself plain 9.
TEST(SystemCmd, ReturnsTheShellsRawWaitStatus) {
    sandbox::Run([] {
        struct Case {
            const char* command;
            int status;
        } const cases[] = {
            {"true", 0},
            {"exit 1", 1 << 8},  // non-zero and not -1: callers' retry does not fire
            {"no_such_program_anywhere", 127 << 8},
            {"kill -9 $$", SIGKILL},
        };
        for (const auto& c : cases) {
            int status = -2;
            testio::Capture([&] { status = system_cmd(c.command); });
            EXPECT_EQ(c.status, status) << c.command;
        }
    });
}

TEST(SystemCmd, BackgroundDaemonInheritsNoDescriptorAboveTwo) {
    sandbox::Run([] {
        const int held = open("/tmp/held", O_CREAT | O_RDWR, 0600);  // inheritable on purpose
        ASSERT_GE(held, 0);
        ASSERT_EQ(100, dup2(held, 100));
        // The daemon's own 0, 1 and 2 are redirected, so whatever else it holds was inherited. The
        // caller appends the file that receives its pid.
        const char* daemon = "sleep 30 </dev/null >/dev/null 2>&1 & echo $! > ";

        ASSERT_EQ(0, system_cmd((std::string(daemon) + "/tmp/ours.pid").c_str()));
        EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), DescriptorsOfDaemon("/tmp/ours.pid", "sleep"));

        // The same daemon started by the C library's system() keeps them: the check can fail.
        ASSERT_EQ(0, system((std::string(daemon) + "/tmp/libc.pid").c_str()));
        EXPECT_EQ(1u, DescriptorsOfDaemon("/tmp/libc.pid", "sleep").count("100"));
    });
}

TEST(Cmd2System, ReturnsTheLastPieceOfOutput) {
    sandbox::Run([] {
        // printf pads the empty text to 2100 blanks and tr turns them into x. Two pieces take 2044
        // bytes, and the 57 left are 56 times x and the line end.
        const std::string longLine = "printf '%2100s\\n' '' | tr ' ' x";  // 2101 bytes: 1022+1022+57
        struct Case {
            std::string command;
            std::string last;
        } const cases[] = {
            {"printf 'one\\ntwo\\nthree\\n'", "three\n"},
            {"true", ""},
            {"printf 'no line end'", "no line end"},
            {longLine, std::string(56, 'x') + "\n"},
        };
        for (const auto& c : cases) EXPECT_EQ(c.last, cmd2_system(c.command.c_str())) << c.command;
        EXPECT_EQ("", cmd2_system(nullptr));
    });
}

// The key is matched as plain text anywhere in a line, comment lines included, and the value
// begins one character after it, whatever that character is. Seeking "wpa" in
// "wpa_passphrase=secret-ish" skips the underscore and returns the rest, line end included.
TEST(SeekKeyValue, FirstLineContainingTheKeyWins) {
    sandbox::Run([] {
        const std::string longPrefix(1100, '#');  // the key lies in the line's second piece
        struct Case {
            std::string file;
            const char* key;
            int result;
            std::string value;
            std::string out;
        } const cases[] = {
            {"#ctrl_interface=/old\nctrl_interface=/var/run/wpa\n", "ctrl_interface", 0, "/old\n", ""},
            {"hw_mode=g\nchannel=\n", "channel", 0, "\n", ""},
            {"wpa_passphrase=secret-ish\nwpa=2\n", "wpa", 0, "passphrase=secret-ish\n", ""},
            {"  xx channel=6\n", "channel", 0, "6\n", ""},
            {"ssid=no-line-end", "ssid", 0, "no-line-end", ""},
            {"last word is the key ssid", "ssid", 0, "", ""},
            {longPrefix + "channel=11\n", "channel", 0, "11\n", ""},
            {"a=1\nb=2\n", "channel", -1, "", "get key channel fail\n"},
        };
        for (const auto& c : cases) {
            sandbox::WriteFile("/tmp/keys", c.file);
            // The last case expects an empty value, so a failed search has to clear what the
            // caller's string held before.
            std::string value = "stale";
            int result = -2;
            const auto output = testio::Capture([&] { result = Quorl_Seek_KeyValue("/tmp/keys", c.key, value); });
            EXPECT_EQ(c.result, result) << c.file;
            EXPECT_EQ(c.value, value) << c.file;
            EXPECT_EQ(c.out, output.out) << c.file;
        }
    });
}

// The one check for directories that are pasted into shell lines.
TEST(PathRefusal, OnlyPlainAbsolutePathsPass) {
    const std::string other = "holds a character other than letters, digits, '/', '.', '_', '-'";
    const struct {
        // A std::string rather than a C string, because one path contains a NUL and the bytes
        // behind it must reach the check too.
        std::string path;
        // The limit itself is still allowed: a slash and 46 letters make 47 characters and pass,
        // one letter more is refused.
        size_t maxLength;
        std::string refusal;
    } cases[] = {
        {"/mnt/mtd/wfcfg", 63, ""},
        {"/var/run/wpa_supplicant/", 47, ""},
        {"/a.b/c-d/E_9", 63, ""},
        {"/", 1, ""},
        {"/" + std::string(46, 'd'), 47, ""},
        {"/" + std::string(47, 'd'), 47, "longer than 47 characters"},
        {"", 63, "empty"},
        {"mnt/wfcfg", 63, "not an absolute path"},
        {"-rf", 63, "not an absolute path"},
        {"/tmp;reboot", 63, other},
        {"/tmp/$(reboot)", 63, other},
        {"/tmp/a b", 63, other},
        {"/tmp/`id`", 63, other},
        {"/tmp/\"x\"", 63, other},
        {"/tmp/x\n", 63, other},
        {std::string("/tmp/\0x", 7), 63, other},
        {"/tmp/\xc3\xa9", 63, other},
        {"/var/../etc", 63, "holds \"..\""},
        {"/var/run/..", 63, "holds \"..\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.refusal, quorl::PathRefusal(c.path, c.maxLength)) << c.path;
}

// The variable's value and the file name are joined with nothing in between, so a directory must
// bring its own final slash: "/tmp/ko" asks for /tmp/kox.ko. The joined path is handed back on
// failure too.
TEST(FileExist, JoinsTheVariableAsAPrefix) {
    sandbox::Run([] {
        sandbox::MakeDirs("/tmp/ko");
        sandbox::WriteFile("/tmp/ko/x.ko", "");
        // A neighbour that merely begins with the wrongly joined name: a check by prefix would
        // find it and the second case would succeed.
        sandbox::WriteFile("/tmp/kox.ko.not", "");
        struct Case {
            const char* variable;
            const char* value;
            std::function<int(const char*, std::string&)> check;
            int result;
            std::string path;
            std::string out;
        } const cases[] = {
            {"WIFI_PATH_KO", "/tmp/ko/", Quorl_Check_FileExist_Ko, 0, "/tmp/ko/x.ko", ""},
            {"WIFI_PATH_KO", "/tmp/ko", Quorl_Check_FileExist_Ko, -1, "/tmp/kox.ko", "file not exisit /tmp/kox.ko\n"},
            {"WIFI_PATH_CONF", "/tmp/ko/", Quorl_Check_FileExist_Conf, 0, "/tmp/ko/x.ko", ""},
            {"WIFI_PATH_CONF", "/tmp/none/", Quorl_Check_FileExist_Conf, -1, "/tmp/none/x.ko",
             "file not exisit /tmp/none/x.ko\n"},
        };
        for (const auto& c : cases) {
            setenv(c.variable, c.value, 1);
            std::string path;
            int result = -2;
            const auto output = testio::Capture([&] { result = c.check("x.ko", path); });
            unsetenv(c.variable);
            EXPECT_EQ(c.result, result) << c.value;
            EXPECT_EQ(c.path, path) << c.value;
            EXPECT_EQ(c.out, output.out) << c.value;
        }
    });
}

// With no variable set both checks fall back to /ext/demo/wifi/. The configuration check prints
// the joined path even for a missing file; the driver check prints only a failure.
TEST(FileExist, DefaultDirectoryAnnouncedOnlyForConfigurationFiles) {
    sandbox::Run([] {
        // A root of our own in which the default directory exists.
        sandbox::MakeDirs("/tmp/root/ext/demo/wifi");
        sandbox::WriteFile("/tmp/root/ext/demo/wifi/hostapd.conf", "");
        ASSERT_EQ(0, chroot("/tmp/root"));
        // chroot leaves the working directory where it was, outside the new root; this brings it
        // inside.
        ASSERT_EQ(0, chdir("/"));
        std::string path;
        int result = -2;
        auto output = testio::Capture([&] { result = Quorl_Check_FileExist_Conf("hostapd.conf", path); });
        EXPECT_EQ(0, result);
        EXPECT_EQ("/ext/demo/wifi/hostapd.conf", path);
        EXPECT_EQ("Quorl_Check_FileExist_Conf:/ext/demo/wifi/hostapd.conf\n", output.out);

        output = testio::Capture([&] { result = Quorl_Check_FileExist_Conf("missing.conf", path); });
        EXPECT_EQ(-1, result);
        EXPECT_EQ("Quorl_Check_FileExist_Conf:/ext/demo/wifi/missing.conf\n"
                  "file not exisit /ext/demo/wifi/missing.conf\n",
                  output.out);

        output = testio::Capture([&] { result = Quorl_Check_FileExist_Ko("hostapd.conf", path); });
        EXPECT_EQ(0, result);
        EXPECT_EQ("", output.out);

        output = testio::Capture([&] { result = Quorl_Check_FileExist_Ko("bridge.ko", path); });
        EXPECT_EQ(-1, result);
        EXPECT_EQ("file not exisit /ext/demo/wifi/bridge.ko\n", output.out);
    });
}

// p2p0 exists as an interface but belongs to no bridge, so its -1 shows that existence alone does
// not count.
TEST(CheckBridgeStaus, AnyRowOfTheListingCounts) {
    sandbox::Run([] {
        sandbox::CreateTap("wlan0");
        sandbox::CreateTap("p2p0");
        sandbox::MustExec({"brctl", "addbr", "br0"});
        sandbox::MustExec({"brctl", "addif", "br0", "wlan0"});
        sandbox::ClearLogs();
        EXPECT_EQ(0, Quorl_Check_BridgeStaus("wlan0"));  // a port row
        EXPECT_EQ(0, Quorl_Check_BridgeStaus("br0"));    // the bridge row
        EXPECT_EQ(-1, Quorl_Check_BridgeStaus("p2p0"));
        EXPECT_THAT(sandbox::ShellCommands(), ElementsAre("brctl show | grep \"wlan0\"", "brctl show | grep \"br0\"",
                                                          "brctl show | grep \"p2p0\""));
        // Names that cannot be interfaces never reach the shell.
        sandbox::ClearLogs();
        EXPECT_EQ(-1, Quorl_Check_BridgeStaus("br0\"; touch /tmp/pwned; \""));
        EXPECT_EQ(-1, Quorl_Check_BridgeStaus("wlan0wlan0wlan0w"));  // 16 characters
        EXPECT_EQ(-1, Quorl_Check_BridgeStaus(""));
        EXPECT_EQ(-1, Quorl_Check_BridgeStaus(nullptr));
        // The results alone would not prove this: a grep without a match gives -1 as well.
        EXPECT_TRUE(sandbox::ShellCommands().empty());
    });
}

// One row per failure situation of the layer's foundation, each in a fresh sandbox.
TEST(NetInfoFailures, Table) {
    struct Row {
        const char* situation;
        std::function<int()> action;
        int result;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {"null command", [] { return system_cmd(nullptr); }, -1, "", ""},
        {"wait interrupted by a signal",
         [] {
             // system_cmd reports the interruption and waits again, which is why the row expects
             // the command's own 0 and not -1.
             struct sigaction sa {};
             sa.sa_handler = NoOpHandler;  // no SA_RESTART: waitpid sees EINTR
             sigaction(SIGALRM, &sa, nullptr);
             return system_cmd(SignalParentWhileItWaits(SIGALRM).c_str());
         },
         0, "cmd got EINTR\n", ""},
        {"wait fails otherwise",
         [] {
             // With SIGCHLD ignored no exit status is kept: waitpid blocks until the child is gone
             // and then fails, although the command was started.
             signal(SIGCHLD, SIG_IGN);  // children reaped by the kernel: ECHILD
             return system_cmd("true");
         },
         -1, "cmd fail: No child processes\n", ""},
        {"key file cannot be opened",
         [] {
             std::string value;
             return Quorl_Seek_KeyValue("/tmp/missing.conf", "ssid", value);
         },
         -1, "open error /tmp/missing.conf\n", ""},
        {"key not found",
         [] {
             sandbox::WriteFile("/tmp/a.conf", "ssid=x\n");
             std::string value;
             return Quorl_Seek_KeyValue("/tmp/a.conf", "channel", value);
         },
         -1, "get key channel fail\n", ""},
        {"default directory missing",
         [] {
             mkdir("/tmp/empty", 0755);
             if (chroot("/tmp/empty") != 0) return -2;
             std::string path;
             // Both checks must fail to give the row's result: -1 + -1 + 1 is -1, whereas one
             // success would make it 0.
             return Quorl_Check_FileExist_Ko("x.ko", path) + Quorl_Check_FileExist_Conf("x.conf", path) + 1;
         },
         -1, "wifi config path err default /ext/demo/wifi/\nwifi config path err default /ext/demo/wifi/\n", ""},
        {"driver or configuration file missing",
         [] {
             setenv("WIFI_PATH_CONF", "/tmp/", 1);
             std::string path;
             return Quorl_Check_FileExist_Conf("hostapd.conf", path);
         },
         -1, "file not exisit /tmp/hostapd.conf\n", ""},
        {"bridge listing pipe cannot be opened",
         [] {
             rlimit limit{};
             getrlimit(RLIMIT_NOFILE, &limit);
             rlimit none = limit;
             // The limit is one above the highest descriptor allowed. Only the soft value drops,
             // so the process may raise it again afterwards without privileges.
             none.rlim_cur = 3;  // 0, 1 and 2 are taken: no pipe possible
             setrlimit(RLIMIT_NOFILE, &none);
             const int result = Quorl_Check_BridgeStaus("wlan0");
             setrlimit(RLIMIT_NOFILE, &limit);
             return result;
         },
         -1, "", "Fail to popen\n: Too many open files\n"},
    };
    for (const auto& row : rows) {
        sandbox::Run([&] {
            int result = -99;
            const auto output = testio::Capture([&] { result = row.action(); });
            EXPECT_EQ(row.result, result) << row.situation;
            EXPECT_EQ(row.out, output.out) << row.situation;
            EXPECT_EQ(row.err, output.err) << row.situation;
        });
    }
}
