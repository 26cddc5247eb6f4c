// The shipped busybox/sysvinit start script, configured as an installation configures it and run
// in a sandbox (its own /run, /var/log and /mnt) against a stand-in program, by busybox's sh as
// on the device and by this machine's: the output goes to syslog through logger, never to a file
// that grows for as long as the device runs, and the script still knows the program's own PID to
// stop it.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "DistFiles.h"
#include "Sandbox.h"
#include "WaitUntil.h"

namespace {

const char* const kPrefix = "/tmp/prefix";
const char* const kScript = "/tmp/prefix/share/airbond/init.d/airbond-nvr";

// What `cmake --install` writes from the template.
std::string Configured(std::string text) {
    const std::pair<const char*, const char*> vars[] = {
        {"@PROGRAM@", "airbond-nvr"}, {"@DESCRIPTION@", "airbond recorder Wi-Fi link manager"},
        {"@PREFIX@", kPrefix},        {"@BINDIR@", "bin"},
        {"@SHAREDIR@", "share/airbond"}};
    for (const auto& v : vars) text = std::regex_replace(text, std::regex(v.first), v.second);
    return text;
}

void WriteExecutable(const std::string& path, const std::string& text) {
    sandbox::WriteFile(path, text);
    chmod(path.c_str(), 0755);
}

bool Eventually(const std::function<bool()>& done) {
    return testsupport::WaitUntil(done, std::chrono::seconds(10), std::chrono::milliseconds(20));
}

}  // namespace

class InitScript : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(InitScript, OutputGoesToSyslogAndStopEndsTheProgramItself) {
    const std::vector<std::string> shell = GetParam();
    auto run = [&](const char* verb) {
        std::vector<std::string> argv = shell;
        argv.insert(argv.end(), {kScript, verb});
        return sandbox::Exec(argv);
    };
    sandbox::Run([&] {
        for (const char* dir : {"/run", "/var/log", "/mnt"}) ASSERT_EQ(mount("tmpfs", dir, "tmpfs", 0, "mode=0755"), 0);
        sandbox::MakeDirs("/mnt/mtd/wfcfg");
        sandbox::WriteFile("/mnt/mtd/wfcfg/airbond.install", "");
        sandbox::MakeDirs(std::string(kPrefix) + "/bin");
        sandbox::MakeDirs(std::string(kPrefix) + "/share/airbond/init.d");
        // The program: says it started, and on TERM that it stops.
        WriteExecutable(std::string(kPrefix) + "/bin/airbond-nvr",
                        "#!/bin/sh\necho program started\ntrap 'echo program stopping; exit 0' TERM\n"
                        "while :; do sleep 0.1; done\n");
        sandbox::AddStandin("logger", "cat >> /tmp/syslog");
        WriteExecutable(kScript, Configured(distfiles::Read("init.d/airbond.in")));

        ASSERT_EQ(run("start"), 0);
        const std::string pid = sandbox::ReadFile("/var/run/airbond-nvr.pid");
        ASSERT_FALSE(pid.empty());
        // The background shell that becomes the program (once the FIFO has its reader).
        const std::string cmdline = "/proc/" + pid.substr(0, pid.find('\n')) + "/cmdline";
        EXPECT_TRUE(Eventually([&] { return sandbox::ReadFile(cmdline).find("bin/airbond-nvr") != std::string::npos; }))
            << "the PID file names another process: " << sandbox::ReadFile(cmdline);
        EXPECT_TRUE(Eventually([] { return sandbox::ReadFile("/tmp/syslog").find("program started\n") != std::string::npos; }))
            << sandbox::ReadFile("/tmp/syslog");
        EXPECT_EQ(sandbox::Calls(), (std::vector<std::string>{"logger -t airbond-nvr"}));
        EXPECT_EQ(run("status"), 0);

        ASSERT_EQ(run("stop"), 0);
        EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the program still runs";
        EXPECT_TRUE(Eventually([] { return sandbox::ReadFile("/tmp/syslog").find("program stopping\n") != std::string::npos; }));
        EXPECT_EQ(run("status"), 3);
        EXPECT_EQ(sandbox::Output({"ls", "-A", "/var/log"}), "") << "a log file of its own";
    });
}

INSTANTIATE_TEST_SUITE_P(Shells, InitScript,
                         ::testing::Values(std::vector<std::string>{"busybox", "sh"}, std::vector<std::string>{"sh"}));
