/*
 * Edits key=value text files by whole lines and swaps the result in through a temporary file and a
 * rename. Load cuts the file into lines, Replace notes new text beside the originals without
 * changing them, and Save joins the two and writes the result. Until the rename the file on disk
 * is untouched, so an editor dropped without Save changes nothing. ReadKeyValue is a separate
 * one-shot reader built on the same line cutting and key splitting. Nothing here takes a lock: a
 * caller that loads, changes and saves has to keep other writers out for that whole span.
 */
#include "platform/ConfEditor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/FieldText.h"
#include "platform/Quorl_wifi_api.h"

namespace quorl {
namespace {

// Appends to `content`, which may hold part of the file when the result is false.
bool ReadAll(int fd, std::string& content) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        content.append(buf, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that accepts nothing counts as a failure, otherwise the loop could spin forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes the rename itself survive a power cut.
void SyncDirectoryOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    // The slash stays in the directory name, so "/x.conf" gives "/" and not an empty string.
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Each line with its "\n"; the last one may have none.
std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < content.size();) {
        const size_t end = content.find('\n', start);
        // "a\nb" gives "a\n" and "b", and empty content gives no lines. Joined again, the pieces
        // are the content byte for byte, which WriteReplacement relies on.
        const size_t next = end == std::string::npos ? content.size() : end + 1;
        lines.push_back(content.substr(start, next - start));
        start = next;
    }
    return lines;
}

// A fresh file only ever created 0600: a stray one left by a power cut is removed first, never
// reused with whatever mode, owner or links it has.
int CreateTemporary(const std::string& temp) {
    if (unlink(temp.c_str()) != 0 && errno != ENOENT) return -1;
    // O_EXCL makes the call fail if the name has reappeared since the unlink.
    return open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// A rename onto a symbolic link would replace the link itself, so the link is resolved first. When
// realpath fails, the path is used as given.
std::string FinalTarget(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    std::string target = resolved ? resolved : path;
    free(resolved);
    return target;
}

}  // namespace

std::string ConfFilePath(const char* name) {
    return libzet::FieldText(g_conf_path, sizeof g_conf_path) + "/" + name;
}

bool IsSingleLineValue(std::string_view value) {
    // The length 3 is explicit because the zero byte would otherwise end the literal and drop out
    // of the search.
    return value.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

int LeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        // The cap is one above INT_MAX so that a negative number can still reach INT_MIN:
        // "-99999999999" stops at 2147483648 and becomes -2147483648. One more digit on the cap
        // gives at most 21474836489, far inside long long.
        if (n > INT_MAX) n = INT_MAX + 1LL;  // saturate; stays within long long
    }
    if (negative) n = -n;
    if (n > INT_MAX) return INT_MAX;
    return n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

bool SplitKeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    // The line feed goes first, since the carriage return is the last character only after that:
    // "a=b\r\n" gives "b".
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    return true;
}

bool ReadKeyValue(const std::string& path, std::string_view key, std::string& value) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string content;
    const bool read = fd >= 0 && ReadAll(fd, content);
    if (fd >= 0) close(fd);
    if (!read) {
        printf("open error %s\n", path.c_str());
        return false;
    }
    for (const std::string& line : SplitLines(content)) {
        std::string_view lineKey, lineValue;
        if (SplitKeyValue(line, lineKey, lineValue) && lineKey == key) {
            value = lineValue;
            return true;
        }
    }
    printf("get key %.*s fail\n", static_cast<int>(key.size()), key.data());
    return false;
}

// Save may follow only a Load that returned true: a failed one leaves no lines, and saving would
// put an empty file in place.
bool ConfEditor::Load(const std::string& path) {
    path_ = path;
    lines_.clear();
    announcements_.clear();
    // Opened for writing too, although it is only read here, so that a file the process may not
    // write is refused before any editing.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string content;
    const bool ok = fstat(fd, &st) == 0 && ReadAll(fd, content);
    close(fd);
    if (!ok) return false;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    for (std::string& line : SplitLines(content)) lines_.push_back({std::move(line), std::nullopt});
    return true;
}

bool ConfEditor::HasKey(std::string_view key) const {
    for (const Line& line : lines_) {
        std::string_view lineKey, value;
        if (SplitKeyValue(line.original, lineKey, value) && lineKey == key) return true;
    }
    return false;
}

int ConfEditor::Replace(std::string_view prefix, const std::string& line, std::string announcement) {
    int count = 0;
    for (Line& l : lines_) {
        // Matching uses the loaded text and skips lines already replaced, so the first replacement
        // wins and a later call never sees the text an earlier one put in.
        if (l.replacement || l.original.compare(0, prefix.size(), prefix) != 0) continue;
        l.replacement = line;
        ++count;
    }
    if (count > 0 && !announcement.empty()) announcements_.push_back(std::move(announcement));
    return count;
}

// The views point into the editor's own lines and end with the next Load or with the editor.
std::vector<std::string_view> ConfEditor::Lines() const {
    std::vector<std::string_view> out;
    out.reserve(lines_.size());
    for (const Line& l : lines_) out.emplace_back(l.original);
    return out;
}

bool ConfEditor::Save() const {
    if (!WriteReplacement(FinalTarget(path_))) {
        printf("write error %s\n", path_.c_str());
        return false;
    }
    for (const std::string& a : announcements_) printf("%s\n", a.c_str());
    return true;
}

bool ConfEditor::WriteReplacement(const std::string& target) const {
    std::string content;
    // A replaced line ends in "\n" even if the original had "\r\n" or no line end; the others keep
    // their exact bytes.
    for (const Line& l : lines_) content += l.replacement ? *l.replacement + "\n" : l.original;

    // One fixed name per file: a power cut between creating and renaming it leaves one stray
    // file that the next write replaces, never a new one per cut.
    const std::string temp = target + ".tmp";
    int fd = CreateTemporary(temp);
    if (fd < 0) return false;
    if (fchown(fd, owner_, group_) != 0) {
        // Only a privileged process may give a file away; the file then stays ours.
    }
    // Exactly 0600: the umask may have narrowed the creation mode further.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failed write, and its own
    // error also stops the rename.
    ok = close(fd) == 0 && ok;
    // The data is synced before the rename, so the final name never refers to content that has not
    // reached the disk.
    if (ok && rename(temp.c_str(), target.c_str()) == 0) {
        SyncDirectoryOf(target);
        return true;
    }
    unlink(temp.c_str());
    return false;
}

}  // namespace quorl
