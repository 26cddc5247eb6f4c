// Whole-line editor of the daemons' key=value configuration files (hostapd.conf,
// wpa_supplicant.conf), done in-process: no shell or external editor ever sees a value.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// "<configuration directory>/<name>".
std::string ConfFilePath(const char* name);

// True when `value` can be written as the rest of one line: no line feed, carriage return or
// zero byte, so it can never add or change another setting.
bool IsSingleLineValue(std::string_view value);

// The decimal number at the start of `text` (blanks, optional sign, digits), 0 when there is
// none, saturated to the int range.
int LeadingInt(std::string_view text);

// A line's key is its text before the first "="; the value is the rest without the line end
// ("\n" or "\r\n": a file written on another system must not hand a CR on with the value).
// False for a line without "=".
bool SplitKeyValue(std::string_view line, std::string_view& key, std::string_view& value);

// The value of the first line of `path` whose key is `key` exactly (a line that begins with the
// key and "="; comments and other values that mention it do not count). Prints "open error %s\n"
// with the path when the file cannot be read and "get key %s fail\n" with the key when no line
// has it.
bool ReadKeyValue(const std::string& path, std::string_view key, std::string& value);

// Lines of a file as loaded, with replacements decided on that content and applied on Save.
//
// A line is everything up to and including its "\n", however long. The layer elsewhere reads
// lines in pieces of at most 1023 characters; here a longer line is never split into pieces:
// it is matched by its start only and kept, or replaced, as a whole, so the tail of a long line
// can neither be taken for a line of its own nor be cut off.
class ConfEditor {
public:
    // Reads `path`; false (nothing printed) when it cannot be opened for reading and writing.
    bool Load(const std::string& path);

    // True when some loaded line has exactly `key` before its first "=".
    bool HasKey(std::string_view key) const;

    // Every loaded line that begins with `prefix` and is not yet replaced becomes `line` plus a
    // line end. `announcement` (if any) is printed once after a Save that wrote the change; it
    // must never contain a secret. Returns the number of lines concerned.
    int Replace(std::string_view prefix, const std::string& line, std::string announcement = {});

    // The loaded lines (line ends kept), for readers.
    std::vector<std::string_view> Lines() const;

    // Replaces the file atomically: a temporary file "<name>.tmp" beside it (in the directory
    // of the final target when the path is a symbolic link), created anew with mode 0600, written,
    // synced, given the original's owner, renamed over it. The files hold pass phrases: whatever
    // mode the original had, the result is readable and writable by its owner only. On failure
    // prints "write error %s\n" with the path, removes the temporary file and leaves the original
    // byte-identical.
    bool Save() const;

private:
    struct Line {
        std::string original;
        std::optional<std::string> replacement;
    };
    bool WriteReplacement(const std::string& target) const;

    std::string path_;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    std::vector<Line> lines_;
    std::vector<std::string> announcements_;
};

}  // namespace quorl
