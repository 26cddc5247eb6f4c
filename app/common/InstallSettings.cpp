/*
 * Loads the installation file and checks the required values before the caller gets any of them.
 * LoadInstallSettings reads the whole text, splits it into a map, and then takes the hex key and
 * the three pass phrases from that map. The first problem ends the load with one message, prefixed
 * with the path. LooseModeWarning works apart from this and looks only at the file's permission
 * bits.
 */
#include "InstallSettings.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

namespace {

constexpr size_t kHexKeyLen = 32;
constexpr size_t kPassphraseMin = 8;
// WPA allows 63, but access point settings and beacon records carry 31 characters and a terminator.
constexpr size_t kPassphraseMax = 31;

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `key` is filled as the digits are read, so after false it may hold some new bytes.
bool ParseHexKey(const std::string& text, uint8_t key[16]) {
    if (text.size() != kHexKeyLen) return false;
    for (size_t i = 0; i < 16; ++i) {
        int hi = HexDigit(text[2 * i]);
        int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// WPA pass phrase: 8 or more printable ASCII characters.
bool ValidPassphrase(const std::string& p) {
    if (p.size() < kPassphraseMin || p.size() > kPassphraseMax) return false;
    for (unsigned char c : p)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// Reads key=value lines; errors name the line, never its value.
bool ParseLines(const std::string& text, std::map<std::string, std::string>& values, std::string& error) {
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Steps past the line end before any `continue`. After a last line without '\n' this is
        // one past the text, which ends the loop.
        start = end + 1;
        // With CRLF line ends the '\r' would otherwise stay in the value, and a 32-digit key would
        // count 33 characters.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string trimmed = Trim(line);
        // The trimmed copy serves only this test; the split below uses `line`, so blanks in a
        // value survive.
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
        if (key.empty()) {
            error = "line " + std::to_string(number) + " is not a key=value line";
            return false;
        }
        // emplace leaves an existing entry alone and reports it, which is how a repeated key is
        // noticed.
        if (!values.emplace(key, line.substr(eq + 1)).second) {
            error = "key \"" + key + "\" is given twice (line " + std::to_string(number) + ")";
            return false;
        }
    }
    return true;
}

// Through stdio: a C++ file stream would set up the locale machinery, some 350 KiB of resident
// library pages in a program that reads this one file once.
bool ReadWholeFile(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return false;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returns 0 both at the end and on an error, so the stream must be asked before it is
    // closed.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool TakePassphrase(const std::map<std::string, std::string>& values, const char* key, std::string& out,
                    std::string& error) {
    auto it = values.find(key);
    if (it == values.end()) {
        error = std::string("missing key \"") + key + "\"";
        return false;
    }
    if (!ValidPassphrase(it->second)) {
        error = std::string("\"") + key + "\" must be 8 to 31 printable ASCII characters";
        return false;
    }
    out = it->second;
    return true;
}

}  // namespace

bool LoadInstallSettings(const std::string& path, InstallSettings& out, std::string& error) {
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = "cannot read installation settings " + path;
        return false;
    }
    // Filled on the side, so `out` keeps its old content when the load fails.
    InstallSettings parsed;
    bool ok = ParseLines(text, parsed.values, error);
    if (ok) {
        auto key = parsed.values.find(kSettingAesKey);
        if (key == parsed.values.end()) {
            error = std::string("missing key \"") + kSettingAesKey + "\"";
            ok = false;
        } else if (!ParseHexKey(key->second, parsed.aesKey)) {
            error = std::string("\"") + kSettingAesKey + "\" must be exactly 32 hexadecimal digits";
            ok = false;
        }
    }
    // The chain stops at the first failure, so `error` describes that one and is not overwritten
    // by a later check.
    ok = ok && TakePassphrase(parsed.values, kSettingApPassphrase, parsed.apPassphrase, error) &&
         TakePassphrase(parsed.values, kSettingSsidPassphrase, parsed.ssidPassphrase, error) &&
         TakePassphrase(parsed.values, kSettingChannelPassphrase, parsed.channelPassphrase, error);
    if (!ok) {
        error = path + ": " + error;
        return false;
    }
    out = std::move(parsed);
    return true;
}

std::string LooseModeWarning(const std::string& path) {
    struct stat st;
    // A file that cannot be examined gives no warning here; LoadInstallSettings reports one it
    // cannot read.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return path + " may be read or written by group or others (mode " + mode +
           "); it holds the kit key and pass phrases: chmod 600 it";
}
