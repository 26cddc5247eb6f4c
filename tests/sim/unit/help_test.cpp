// `airbond-sim COMMAND --help` prints that command's usage and exits 0, with no world running and
// whatever else is on the line.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The code stays -1 when no pipe could be made or a signal ended the program, so such a run can
// match neither the 0 nor the 2 the tests expect.
struct Result {
    int code = -1;
    std::string out, err;
};

// Reads until the last write end of the pipe is closed, then closes fd itself, so the caller must
// not close it again. A read error ends the loop just as the end of the text does.
std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// The simulator with `args`, told to act on a world that does not exist.
Result RunSim(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Set after the fork, so the test process keeps its own environment.
        setenv("AIRBOND_SIM_WORLD", "no-such-world", 1);
        // The pointers borrow the strings of args, which live until execv replaces the process;
        // execv needs the closing null.
        std::vector<char*> argv = {const_cast<char*>(AIRBOND_SIM_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run and flush twice.
        _exit(127);
    }
    // The parent's copies of the write ends must go before the reading starts, or ReadAll would
    // wait forever for an end of file.
    close(out[1]);
    close(err[1]);
    Result r;
    r.out = ReadAll(out[0]);  // small texts: neither pipe fills while the other is read
    r.err = ReadAll(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::vector<std::string> kCommands = {"run", "status", "exec", "event", "link", "move", "kill"};

TEST(Help, EveryCommandPrintsItsOwnUsageOnStdoutAndExitsZero) {
    struct Case {
        std::vector<std::string> args;
        std::string command;
    };
    const std::vector<Case> cases = {
        {{"run", "--help"}, "run"},
        {{"run", "-h"}, "run"},
        {{"run", "sim/worlds/none.json", "--until-converged", "--help"}, "run"},
        {{"run", "--bogus", "--help"}, "run"},
        {{"status", "--help"}, "status"},
        {{"status", "--json", "-h"}, "status"},
        {{"exec", "--help"}, "exec"},
        {{"exec", "cam1", "-h", "--", "true"}, "exec"},
        {{"event", "--help"}, "event"},
        {{"event", "cam1", "power-off", "--help"}, "event"},
        {{"link", "-h"}, "link"},
        {{"link", "cam1", "nvr", "-70", "--help"}, "link"},
        {{"move", "--help"}, "move"},
        {{"move", "cam1", "-5", "-h"}, "move"},
        {{"kill", "--help"}, "kill"},
        {{"status", "--world", "x", "--help"}, "status"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " " + a;
        Result r = RunSim(c.args);
        EXPECT_EQ(r.code, 0) << line;
        EXPECT_EQ(r.err, "") << line;
        // rfind from position 0 finds a match only at the very start, so nothing may be printed
        // ahead of the usage.
        EXPECT_EQ(r.out.rfind("usage: airbond-sim " + c.command + " ", 0), 0u) << line << "\n" << r.out;
        for (const auto& other : kCommands) {
            if (other == c.command) continue;
            EXPECT_EQ(r.out.find("airbond-sim " + other + " "), std::string::npos) << line << " shows " << other;
        }
    }
}

TEST(Help, WithoutACommandOrWithHelpAloneTheWholeUsage) {
    for (const char* word : {"--help", "-h", "help"}) {
        Result r = RunSim({word});
        EXPECT_EQ(r.code, 0) << word;
        for (const auto& command : kCommands) {
            EXPECT_NE(r.out.find("airbond-sim " + command + " "), std::string::npos) << word << " lacks " << command;
        }
    }
    // No command at all is an error, unlike a request for help: the usage goes to stderr and the
    // exit code is 2.
    Result bare = RunSim({});
    EXPECT_EQ(bare.code, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err.rfind("usage: airbond-sim run ", 0), 0u) << bare.err;
}

TEST(Help, HelpAfterExecsSeparatorBelongsToTheCommandAndOtherWordsStayErrors) {
    // Without a running world (or without root) these fail; none of them may print a usage.
    const std::vector<std::vector<std::string>> lines = {
        {"exec", "cam1", "--", "ls", "--help"}, {"exec", "cam1", "--", "-h"}, {"run", "--bogus"}, {"frob", "--help"}};
    for (const auto& args : lines) {
        Result r = RunSim(args);
        EXPECT_EQ(r.code, 2) << args[0] << " " << args.back();
        EXPECT_EQ(r.out, "") << args[0] << " " << args.back();
        EXPECT_EQ(r.err.rfind("airbond-sim: ", 0), 0u) << r.err;
    }
    // Without --help the unknown option is reported; with it, as in the cases of the first test,
    // the usage wins.
    EXPECT_EQ(RunSim({"run", "--bogus"}).err, "airbond-sim: unknown option --bogus\n");
}

}  // namespace
