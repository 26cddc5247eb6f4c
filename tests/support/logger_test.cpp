/*
 * Checks the process-wide logger: the format of a line's head, the level threshold, the choice of
 * destination and the reset. Tests point the singleton at a file in the fixture's temporary
 * directory or at stderr, log through AB_LOG and look at the text that arrives. Stderr is captured
 * around the logging because lines for a file are echoed there too. A destination holds until
 * Reset, so a test can only choose its own if the logger has none when it starts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "FileText.h"
#include "support/Logger.h"
#include "TempDir.h"
#include "VirtualClock.h"

namespace {

using libzet::Logger;

using testsupport::ReadFile;

// Each test starts with a silent logger (test_main's reset point).
class LoggerTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

TEST_F(LoggerTest, LineHasTheExactHeadFormat) {
    testsupport::ScopedVirtualClock clock;
    clock->Advance(7);  // 7 ms past a whole second: printed as 007
    std::string path = dir.Path("head.log");
    Logger::GetInstance().Configure(path, libzet::Debug);
    ::testing::internal::CaptureStderr();
    // The AB_LOG call must stay on the very next line, because its line number is what the head is
    // compared with.
    int line = __LINE__ + 1;
    AB_LOG(Info, "hello %d", 42);
    std::string echoed = ::testing::internal::GetCapturedStderr();

    std::string text = ReadFile(path);
    std::smatch m;
    // Groups 1 to 6 are the date and time, 7 the milliseconds, 8 the source line, 9 the process
    // and 10 the thread.
    std::regex head(R"(^\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\]\[airbond:(\d+)\])"
                    R"(\[pid=(\d+)\]\[thread=(\d+)\]\[Info\]hello 42\n$)");
    ASSERT_TRUE(std::regex_match(text, m, head)) << text;
    // The virtual clock has not moved since the line was logged, so this reads the same instant.
    struct timespec wall = clock->WallClock();
    struct tm local;
    localtime_r(&wall.tv_sec, &local);
    EXPECT_EQ(std::stoi(m[1]), local.tm_year + 1900);
    EXPECT_EQ(std::stoi(m[2]), local.tm_mon + 1);
    EXPECT_EQ(std::stoi(m[3]), local.tm_mday);
    EXPECT_EQ(std::stoi(m[4]), local.tm_hour);
    EXPECT_EQ(std::stoi(m[5]), local.tm_min);
    EXPECT_EQ(std::stoi(m[6]), local.tm_sec);
    EXPECT_EQ(m[7], "007");
    EXPECT_EQ(std::stoi(m[8]), line);
    EXPECT_EQ(std::stol(m[9]), static_cast<long>(getpid()));
    // The head carries the thread id narrowed to unsigned, so the same cast is needed here before
    // comparing.
    EXPECT_EQ(std::stoul(m[10]), static_cast<unsigned long>(static_cast<unsigned>(pthread_self())));
    EXPECT_EQ(echoed, text);  // a log file is mirrored on stderr
}

TEST_F(LoggerTest, SilentUntilConfigured) {
    ::testing::internal::CaptureStderr();
    for (int level = libzet::Error; level <= libzet::Debug; ++level) {
        EXPECT_EQ(Logger::GetInstance().WriteHead("airbond", 1, static_cast<libzet::LEVEL>(level)), -1);
        AB_LOG(Error, "never %d", level);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoggerTest, ThresholdDecidesWhichLevelsAreWritten) {
    std::string path = dir.Path("threshold.log");
    Logger::GetInstance().Configure(path, 0);
    Logger& log = Logger::GetInstance();
    ::testing::internal::CaptureStderr();
    for (int threshold = 0; threshold <= 3; ++threshold) {
        log.threshold = threshold;
        for (int level = 0; level <= 3; ++level) {
            // WriteHead gives back the level it wrote, or -1 when the level is above the
            // threshold: with threshold 1, levels 0 and 1 give 0 and 1, while 2 and 3 give -1.
            int expected = level <= threshold ? level : -1;
            // WriteHead is called directly here, so the test itself holds the line lock around the
            // write.
            std::lock_guard<std::mutex> g(log.lineLock);
            EXPECT_EQ(log.WriteHead("airbond", 1, static_cast<libzet::LEVEL>(level)), expected)
                << "threshold " << threshold << " level " << level;
        }
    }
    ::testing::internal::GetCapturedStderr();
}

TEST_F(LoggerTest, ThresholdOneKeepsErrorsAndWarningsOnly) {
    std::string path = dir.Path("one.log");
    Logger::GetInstance().Configure(path, 1);
    ::testing::internal::CaptureStderr();
    AB_LOG(Error, "e");
    AB_LOG(Warning, "w");
    AB_LOG(Info, "i");
    AB_LOG(Debug, "d");
    ::testing::internal::GetCapturedStderr();
    std::string text = ReadFile(path);
    EXPECT_NE(text.find("[Error]e\n"), std::string::npos);
    EXPECT_NE(text.find("[Warning]w\n"), std::string::npos);
    EXPECT_EQ(text.find("[Info]"), std::string::npos);
    EXPECT_EQ(text.find("[Debug]"), std::string::npos);
}

TEST_F(LoggerTest, LogFileIsAppendedTo) {
    std::string path = dir.Path("append.log");
    { std::ofstream(path) << "earlier\n"; }
    Logger::GetInstance().Configure(path, 2);
    ::testing::internal::CaptureStderr();
    AB_LOG(Info, "later");
    ::testing::internal::GetCapturedStderr();
    std::string text = ReadFile(path);
    // Searching backwards from position 0 can only match at the very start, so this proves that
    // the old content still comes first.
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    EXPECT_NE(text.find("[Info]later\n"), std::string::npos);
}

// The file stays open for the program's life: no program it starts may inherit it.
TEST_F(LoggerTest, LogFileIsNotInheritedByChildren) {
    Logger::GetInstance().Configure(dir.Path("kept.log"), libzet::Debug);
    ASSERT_NE(Logger::GetInstance().out, nullptr);
    const int flags = fcntl(fileno(Logger::GetInstance().out), F_GETFD);
    // A failed call gives -1, which has every bit set and would pass the flag check below.
    ASSERT_NE(flags, -1);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST_F(LoggerTest, StderrDestinationWritesEachLineOnce) {
    Logger::GetInstance().Configure("", 3);
    ::testing::internal::CaptureStderr();
    AB_LOG(Debug, "once");
    std::string echoed = ::testing::internal::GetCapturedStderr();
    // "[Debug]once\n" has 7 + 4 + 1 = 12 characters, so a first match at size - 12 means that the
    // output ends with it.
    EXPECT_EQ(echoed.find("[Debug]once\n"), echoed.size() - 12) << echoed;
    EXPECT_EQ(echoed.find("[Debug]once"), echoed.rfind("[Debug]once"));
}

TEST_F(LoggerTest, DestinationIsChosenOnlyOnce) {
    Logger& log = Logger::GetInstance();
    log.Configure("", 1);
    // Neither the path nor the threshold of this second call may take effect; the file must not
    // even be created.
    log.Configure(dir.Path("second.log"), 3);
    EXPECT_EQ(log.out, stderr);
    EXPECT_EQ(log.threshold, 1);
    EXPECT_NE(access(dir.Path("second.log").c_str(), F_OK), 0);
}

TEST_F(LoggerTest, ResetClosesTheFileAndAllowsANewDestination) {
    Logger& log = Logger::GetInstance();
    log.Configure(dir.Path("first.log"), 3);
    ASSERT_NE(log.out, nullptr);
    // Taken before Reset, which sets out to null.
    const int firstFd = fileno(log.out);
    log.Reset();
    EXPECT_EQ(log.out, nullptr);
    EXPECT_EQ(log.threshold, 0);
    // On a closed descriptor fcntl fails with -1. This has to come before anything else is opened,
    // since a new file could be given the same number.
    EXPECT_EQ(fcntl(firstFd, F_GETFD), -1) << "the first file stays open";
    ::testing::internal::CaptureStderr();
    AB_LOG(Error, "dropped");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    log.Configure(dir.Path("second.log"), 3);
    ::testing::internal::CaptureStderr();
    AB_LOG(Error, "kept");
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(ReadFile(dir.Path("second.log")).find("[Error]kept\n"), std::string::npos);
    // Configure created the file, but Reset came before any line was logged, so it is empty.
    EXPECT_EQ(ReadFile(dir.Path("first.log")), "");
}

TEST_F(LoggerTest, UnopenableFileLeavesTheLoggerSilent) {
    Logger& log = Logger::GetInstance();
    // The parent directories do not exist, so the file cannot be created.
    log.Configure(dir.Path("missing/dir/x.log"), 3);
    EXPECT_EQ(log.out, nullptr);
    ::testing::internal::CaptureStderr();
    AB_LOG(Error, "dropped");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoggerTest, OutsideTextWithPercentSignsIsPrintedLiterally) {
    std::string path = dir.Path("percent.log");
    Logger::GetInstance().Configure(path, 3);
    // The percent signs come in through an argument and not through the format. Read as a format,
    // %s and %n would take arguments that were never passed.
    const char* ssid = "NVR_%s%n%d";
    ::testing::internal::CaptureStderr();
    AB_LOG(Info, "ssid=%s", ssid);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(ReadFile(path).find("[Info]ssid=NVR_%s%n%d\n"), std::string::npos);
}

}  // namespace
