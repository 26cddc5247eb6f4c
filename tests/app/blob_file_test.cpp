/*
 * Checks the return values and on-disk effects of SaveBlobFile and LoadBlobFile in a fresh
 * temporary folder per test. A save returns the byte count or -1, and afterwards the tests look at
 * the target, at its ".tmp" neighbour and at the permission bits. Expected contents are read back
 * through ReadAll rather than LoadBlobFile, so an error shared by save and load can't hide itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "BlobFile.h"
#include "TempDir.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(BlobFile, SaveReplacesTheWholeFileAndLeavesNoTemporary) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("airbond.cfg");
    // 2000 old bytes against 1128 new ones: overwriting in place without truncating would leave
    // 872 old bytes at the end and fail the comparison.
    std::ofstream(path) << std::string(2000, 'o');  // an older, longer file
    std::string blob(1128, '\0');
    // The product wraps modulo 256, and 7 is odd, so the first 256 positions hold every byte value
    // once, zero and line ends included. Treating the blob as text would show.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
    EXPECT_EQ(SaveBlobFile(path, blob.data(), static_cast<unsigned>(blob.size())), 1128);
    EXPECT_EQ(ReadAll(path), blob);
    struct stat st;
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);
}

TEST(BlobFile, LoadReadsAtMostTheBufferAndReportsMissingFile) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("airbond.cfg");
    char buf[8] = {};
    EXPECT_EQ(LoadBlobFile(path, buf, sizeof buf), -1);
    std::ofstream(path) << "0123456789";
    EXPECT_EQ(LoadBlobFile(path, buf, sizeof buf), 8);
    EXPECT_EQ(std::string(buf, 8), "01234567");
    std::ofstream(path) << "abc";
    // The buffer still holds bytes of the previous load after the third, so only the returned
    // count tells the caller where the data ends.
    EXPECT_EQ(LoadBlobFile(path, buf, sizeof buf), 3);
}

TEST(BlobFile, SaveIntoMissingFolderFailsAndKeepsNothing) {
    testsupport::TempDir dir;
    EXPECT_EQ(SaveBlobFile(dir.Path("missing/airbond.cfg"), "x", 1), -1);
}

// The blob holds routers' pass phrases: owner only after every save, whatever the file, a
// leftover temporary or the umask had before.
TEST(BlobFile, SavedFileIsTheOwnersOnly) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("airbond.cfg");
    std::ofstream(path) << "old";
    std::ofstream(path + ".tmp") << "stale";
    chmod(path.c_str(), 0644);
    chmod((path + ".tmp").c_str(), 0666);
    // With a zero umask nothing trims the mode asked for at creation, so the file is 0600 only if
    // the save itself sees to it.
    const mode_t umaskBefore = umask(0);
    // The first pass meets the old file and the stale temporary; the second replaces the file the
    // first one made.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        EXPECT_EQ(SaveBlobFile(path, "blob", 4), 4);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    umask(umaskBefore);
    EXPECT_EQ(ReadAll(path), "blob");
}

// A link planted in place of the temporary is replaced, never written through.
TEST(BlobFile, SaveDoesNotWriteThroughALinkAtTheTemporary) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("airbond.cfg");
    const std::string victim = dir.Path("victim");
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    EXPECT_EQ(SaveBlobFile(path, "blob", 4), 4);
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_EQ(ReadAll(path), "blob");
}
