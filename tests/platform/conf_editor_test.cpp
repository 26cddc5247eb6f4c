// The whole-line configuration editor: line handling and atomic replacement of the file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "platform/ConfEditor.h"
#include "conf_support.h"

namespace {

using conftest::DirEntries;
using conftest::ReadFile;
using conftest::WriteFile;
using quorl::ConfEditor;

// A value has to fit on one line of a configuration file, so a line end or zero byte anywhere in
// it, even as the last character, makes it unacceptable. Quotes, backslashes, shell characters and
// the empty string must all pass.
TEST(ConfValueTest, OnlyLineEndsAndZeroBytesAreRefused) {
    const struct {
        // Held as std::string because one case carries a zero byte inside it: 4 letters, the zero
        // and 4 letters make the explicit length of 9.
        std::string value;
        bool accepted;
    } cases[] = {
        {"plain", true},
        {"", true},
        {"q\"uo'te $(reboot) `id` ; 100% \\", true},
        {"two\nlines", false},
        {"carriage\rreturn", false},
        {std::string("zero\0byte", 9), false},
        {"trailing\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(quorl::IsSingleLineValue(c.value), c.accepted) << c.value;
}

// Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
// and text without a number gives 0. So " 2437\t-45" yields 2437, and values outside the range of
// int stop at its limits instead of wrapping.
TEST(ConfValueTest, LeadingIntReadsTheNumberAtTheStart) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"6", 6},        {"11\n", 11},         {" 2437\t-45", 2437}, {"-67\t[WPA2]", -67},
        {"+3", 3},       {"abc", 0},           {"", 0},              {"12abc", 12},
        {"\t-", 0},      {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(quorl::LeadingInt(c.text), c.value) << c.text;
}

class ConfEditorTest : public conftest::RadioTest {
protected:
    // Initialised after the base class constructor has run, so ConfPath already sees the test's
    // own directory.
    std::string path_ = ConfPath("daemon.conf");
};

TEST_F(ConfEditorTest, LongLinesAreMatchedByTheirStartAndNeverSplit) {
    // Read in 1023-character pieces, the second piece of this comment would begin "ssid=".
    const std::string comment = "#" + std::string(1022, 'x') + "ssid=not-a-setting" + std::string(2000, 'y');
    // 1515 characters, so the old line is also longer than one such piece; after the replacement
    // none of its tail may remain.
    const std::string longPass = "wpa_passphrase=" + std::string(1500, 'p');
    // The last line has no line end. Because it is replaced, the expected result below ends in
    // "channel=6\n".
    const std::string original = "ssid=old\n" + comment + "\n" + longPass + "\nchannel=1";
    WriteFile(path_, original);

    ConfEditor conf;
    ASSERT_TRUE(conf.Load(path_));
    EXPECT_EQ(conf.Replace("ssid=", "ssid=new"), 1);
    EXPECT_EQ(conf.Replace("wpa_passphrase=", "wpa_passphrase=short"), 1);
    EXPECT_EQ(conf.Replace("channel=", "channel=6"), 1);
    ASSERT_TRUE(conf.Save());

    EXPECT_EQ(ReadFile(path_), "ssid=new\n" + comment + "\nwpa_passphrase=short\nchannel=6\n");
}

TEST_F(ConfEditorTest, UntouchedLinesKeepEveryByte) {
    // The explicit length of 48 carries the text past its embedded zero byte. The sample mixes a
    // CR LF ending, an empty line, an indented key and a last line without a line end.
    const std::string original = std::string("a=1\r\n#b=2\n\n  ssid=indented\nbin\0ary=3\nlast=no-end", 48);
    WriteFile(path_, original);
    ConfEditor conf;
    ASSERT_TRUE(conf.Load(path_));
    // A prefix matches only at the very start of a line, so the indented "  ssid=" does not count.
    // Saving with no replacement made must still succeed and must not add the missing final line
    // end.
    EXPECT_EQ(conf.Replace("ssid=", "ssid=x"), 0);
    ASSERT_TRUE(conf.Save());
    EXPECT_EQ(ReadFile(path_), original);
}

TEST_F(ConfEditorTest, DecisionsUseTheContentAsLoaded) {
    WriteFile(path_, "psk=old\n#key_mgmt=NONE\n");
    ConfEditor conf;
    ASSERT_TRUE(conf.Load(path_));
    EXPECT_EQ(conf.Replace("psk=", "#psk="), 1);
    // The line just commented out is neither re-matched nor seen as a "#psk" key.
    EXPECT_EQ(conf.Replace("#psk=", "psk=again"), 0);
    // The key still counts as present because HasKey, like Replace, looks at the lines as Load
    // read them. The leading "#" is part of the name, which is why "#key_mgmt" is found and
    // "key_mgmt" is not.
    EXPECT_TRUE(conf.HasKey("psk"));
    EXPECT_FALSE(conf.HasKey("#psk"));
    EXPECT_TRUE(conf.HasKey("#key_mgmt"));
    EXPECT_FALSE(conf.HasKey("key_mgmt"));
    ASSERT_TRUE(conf.Save());
    EXPECT_EQ(ReadFile(path_), "#psk=\n#key_mgmt=NONE\n");
}

TEST_F(ConfEditorTest, AnnouncementsArePrintedOnlyForChangesThatWereSaved) {
    WriteFile(path_, "ssid=a\n");
    ConfEditor conf;
    ASSERT_TRUE(conf.Load(path_));
    conf.Replace("ssid=", "ssid=b", "note ssid");
    conf.Replace("channel=", "channel=3", "note channel");
    // Capturing begins after both Replace calls, so the expected text can only come from Save. The
    // "channel=" call matched no line, and its note must not appear.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(conf.Save());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "note ssid\n");
}

// The daemons' files hold pass phrases: whatever mode the installation gave them and whatever
// the umask, a rewrite leaves them to their owner alone.
TEST_F(ConfEditorTest, ReplacementIsOwnerOnlyKeepsTheOwnerAndLeavesNoTemporaryFile) {
    const struct {
        mode_t mode;
        mode_t umask;
    } cases[] = {{0644, 022}, {0640, 022}, {0666, 0}, {0755, 0}, {0600, 022}, {0400, 0277}};
    for (const auto& c : cases) {
        WriteFile(path_, "ssid=a\n", c.mode);
        if (geteuid() == 0) {
            // Only root may give a file away. With a foreign owner in place, a replacement that
            // simply kept the creating process's ids would fail the owner checks below.
            ASSERT_EQ(chown(path_.c_str(), 1234, 4321), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(path_.c_str(), &before), 0);

        // The umask 0277 is the hard case: a file created with mode 0600 under it comes out as
        // 0400, so the mode has to be set explicitly to reach 0600.
        const mode_t savedUmask = umask(c.umask);
        ConfEditor conf;
        const bool loaded = conf.Load(path_);
        conf.Replace("ssid=", "ssid=b");
        const bool saved = loaded && conf.Save();
        // The umask belongs to the whole process and a failing ASSERT leaves the function at once,
        // so it is put back before any result is asserted.
        umask(savedUmask);
        ASSERT_TRUE(saved) << std::oct << c.mode;

        struct stat after {};
        ASSERT_EQ(stat(path_.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "rewritten in place instead of replaced";
        EXPECT_EQ(after.st_mode & 07777, 0600u) << std::oct << c.mode;
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(ReadFile(path_), "ssid=b\n");
        EXPECT_EQ(DirEntries(confDir_), std::vector<std::string>{"daemon.conf"});
    }
}

// A temporary file left by a power cut is never written through: it may carry a wider mode, or
// be another file's second name.
TEST_F(ConfEditorTest, StrayTemporaryFileIsReplacedNotReused) {
    WriteFile(path_, "ssid=a\n", 0600);
    const std::string other = dir_.Path("other");
    WriteFile(other, "not a configuration\n", 0644);
    // The stray temporary name is a hard link to the other file. Opening it for writing would
    // truncate that file, and changing its mode would change that file's mode too, which the
    // checks on `other` would reveal.
    ASSERT_EQ(link(other.c_str(), (path_ + ".tmp").c_str()), 0);

    ConfEditor conf;
    ASSERT_TRUE(conf.Load(path_));
    conf.Replace("ssid=", "ssid=b");
    ASSERT_TRUE(conf.Save());

    struct stat otherStat {};
    ASSERT_EQ(stat(other.c_str(), &otherStat), 0);
    EXPECT_EQ(ReadFile(other), "not a configuration\n");
    EXPECT_EQ(otherStat.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(path_), "ssid=b\n");
    EXPECT_EQ(DirEntries(confDir_), std::vector<std::string>{"daemon.conf"});
}

TEST_F(ConfEditorTest, SymbolicLinkStaysALinkAndItsTargetIsEdited) {
    const std::string realDir = dir_.Path("flash");
    std::filesystem::create_directories(realDir);
    WriteFile(realDir + "/daemon.conf", "ssid=a\n");
    std::filesystem::create_symlink(realDir + "/daemon.conf", path_);

    ConfEditor conf;
    ASSERT_TRUE(conf.Load(path_));
    conf.Replace("ssid=", "ssid=b");
    ASSERT_TRUE(conf.Save());

    // Renaming the new file onto path_ itself would have turned the link into a regular file and
    // left the target with the old text.
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(ReadFile(realDir + "/daemon.conf"), "ssid=b\n");
    // Both directories are checked, since a temporary file could be left beside the link or beside
    // its target.
    EXPECT_EQ(DirEntries(realDir), std::vector<std::string>{"daemon.conf"});
    EXPECT_EQ(DirEntries(confDir_), std::vector<std::string>{"daemon.conf"});
}

TEST_F(ConfEditorTest, FailedWriteLeavesTheOriginalAndNoTemporaryFile) {
    const std::string original = conftest::Fixture("hostapd_ht40.conf");
    WriteFile(path_, original);
    ConfEditor conf;
    ASSERT_TRUE(conf.Load(path_));
    conf.Replace("ssid=", "ssid=changed");

    // The file size limit makes the write of the temporary file fail part-way.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. Keeping the hard limit lets an unprivileged process raise
    // the soft one again afterwards.
    const struct rlimit small = {64, saved.rlim_max};
    // Exceeding the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
    // write fail with an error that Save can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is checked only after the limit is lifted, because the limit covers every file
    // the process writes, including redirected test output.
    const bool saved_ok = conf.Save();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(ReadFile(path_), original);
    EXPECT_EQ(DirEntries(confDir_), std::vector<std::string>{"daemon.conf"});
}

TEST_F(ConfEditorTest, UnwritableDirectoryLeavesTheOriginal) {
    // The file itself is writable by everyone and only its directory is closed, so falling back to
    // writing in place would succeed and show up as changed content.
    WriteFile(path_, "ssid=a\n", 0666);
    chmod(confDir_.c_str(), 0555);
    testing::internal::CaptureStdout();
    // Root ignores directory permissions, so the attempt runs in the unprivileged child. Its
    // result tells the steps apart: 1 means loading failed, 2 means saving failed.
    const auto outcome = RunUnableToSpawn([this] {
        ConfEditor conf;
        if (!conf.Load(path_)) return 1;
        conf.Replace("ssid=", "ssid=b");
        return conf.Save() ? 0 : 2;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    chmod(confDir_.c_str(), 0755);
    EXPECT_EQ(outcome.result, 2);
    EXPECT_EQ(out, "write error " + path_ + "\n");
    EXPECT_EQ(ReadFile(path_), "ssid=a\n");
    EXPECT_EQ(DirEntries(confDir_), std::vector<std::string>{"daemon.conf"});
}

TEST_F(ConfEditorTest, MissingFileCannotBeLoaded) {
    ConfEditor conf;
    // Load must report the failure without creating the file, hence the check for an empty
    // directory.
    EXPECT_FALSE(conf.Load(path_));
    EXPECT_TRUE(DirEntries(confDir_).empty());
}

}  // namespace
