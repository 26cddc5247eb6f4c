/*
 * Turns the text values of the installation settings into the camera's configuration record and
 * its loop options. Two kinds of code do this: tables that tie a key to a record field, a fallback
 * and, for integers, a range, walked by FillOptions, and hand-written checks for text fields in
 * FillTexts. LoadCameraRecord reads the settings and passes them to FillCameraRecord, which lets
 * the installation part fill the record before the camera's options go on top. The first bad value
 * stops the work with a message, so a record is complete only when the result is true.
 */
#include "CameraSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "LinkRecord.h"

namespace {

// Defaults: the record's constructor for the four fields it sets, the recorder's values otherwise,
// except wired_repeater: a wired root never looks for a parent, so a camera out of the box joins
// the tree as a station and only an installer's setting makes it a root.
struct FlagOption {
    // A new flag needs only a row in the table: the member pointer tells FillOptions which field
    // to write, and the same key appears in the error message.
    const char* key;
    uint8_t AirbondCfg::*field;
    uint8_t fallback;
};
const FlagOption kFlags[] = {
    {"wired_repeater", &AirbondCfg::IsRepeater, 0},    {"leaf_station", &AirbondCfg::IsConnectRepeater, 0},
    {"wifi_over_eth", &AirbondCfg::WifiOverEth, 1},    {"keep_ap_cfg", &AirbondCfg::KeepApCfg, 0},
    {"same_passwd", &AirbondCfg::SamePasswd, 1},       {"check_eth", &AirbondCfg::CheckEth, 1},
    {"no_mac_db", &AirbondCfg::NoMacDb, 0},            {"tx_power_ctrl", &AirbondCfg::TxPowerCtrl, 1},
    {"fw_debug", &AirbondCfg::FwDebug, 0},
};

struct IntOption {
    const char* key;
    int32_t AirbondCfg::*field;
    int32_t fallback;
    // Both bounds are inclusive and apply to configured text only; the fallback is stored without
    // a check, so keep it within them.
    int32_t min;
    int32_t max;
};
const IntOption kInts[] = {
    {"switch_times", &AirbondCfg::SwitchTimes, 4, 0, 1000000},
    {"disconnect_times", &AirbondCfg::DisconnectTimes, 30, 0, 1000000},
    {"max_level", &AirbondCfg::MaxLevel, 8, 1, 126},
    {"announce_period", &AirbondCfg::AnnouncePeriod, 5, 0, 1000000},
    {"log_level", &AirbondCfg::LogLevel, 1, 0, 3},
};

struct RealOption {
    const char* key;
    double AirbondCfg::*field;
    double fallback;
};
const RealOption kReals[] = {
    {"rela_slope", &AirbondCfg::RelaSlope, 1.7},     {"rela_scale", &AirbondCfg::RelaScale, 0.03},
    {"rela_offset", &AirbondCfg::RelaOffset, 0.7},   {"parent_bonus", &AirbondCfg::ParentBonus, 0.08},
    {"level_penalty", &AirbondCfg::LevelPenalty, 0.1},
};

// The result points into the settings themselves, so it must not outlive them. Null means the key
// is absent, which is different from a key with an empty value.
const std::string* Find(const InstallSettings& s, const char* key) {
    auto it = s.values.find(key);
    return it == s.values.end() ? nullptr : &it->second;
}

// The whole text must be a number: "12x" stops at "x" and is refused. errno is cleared first
// because strtol reports overflow through it and never resets it. `out` is overwritten even on
// failure, so callers must drop it then.
bool ParseInt(const std::string& text, long min, long max, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && out >= min && out <= max;
}

bool ParseReal(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // isfinite refuses "inf" and "nan", which strtod accepts, and numbers too large for a double.
    return *end == '\0' && std::isfinite(out);
}

// Printable text that fits a field of `width` bytes with its terminator.
bool CopyText(const std::string& text, char* field, size_t width) {
    // One byte stays free for the terminator: a 10-byte field takes at most 9 characters. A
    // refused text leaves the field as it was.
    if (text.size() >= width) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    // Clearing the full width supplies the terminator and removes the tail of a longer earlier
    // value.
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), text.size());
    return true;
}

// As the kernel names interfaces: not empty, not "." or "..", no "/", ":" or blank.
bool CopyInterfaceName(const std::string& text, char* field, size_t width) {
    const bool named = !text.empty() && text != "." && text != ".." && text.find_first_of("/: \t") == std::string::npos;
    return named && CopyText(text, field, width);
}

// Returns false so that a caller can report and leave in one statement. The rule is copied into
// `error`, so it may come from a temporary string.
bool Fail(std::string& error, const char* key, const char* rule) {
    error = std::string("\"") + key + "\" " + rule;
    return false;
}

bool FillOptions(const InstallSettings& s, AirbondCfg& cfg, std::string& error) {
    for (const auto& o : kFlags) {
        // The fallback stands unless the key is present; a present but malformed value is an error
        // and never falls back silently.
        long v = o.fallback;
        const std::string* text = Find(s, o.key);
        if (text && !ParseInt(*text, 0, 1, v)) return Fail(error, o.key, "must be 0 or 1");
        cfg.*o.field = static_cast<uint8_t>(v);
    }
    // With max_level set to "200" the message reads: "max_level" must be a whole number from 1 to
    // 126.
    for (const auto& o : kInts) {
        long v = o.fallback;
        const std::string* text = Find(s, o.key);
        if (text && !ParseInt(*text, o.min, o.max, v))
            return Fail(error, o.key, ("must be a whole number from " + std::to_string(o.min) + " to " +
                                       std::to_string(o.max)).c_str());
        cfg.*o.field = static_cast<int32_t>(v);
    }
    for (const auto& o : kReals) {
        double v = o.fallback;
        const std::string* text = Find(s, o.key);
        if (text && !ParseReal(*text, v)) return Fail(error, o.key, "must be a number");
        cfg.*o.field = v;
    }
    return true;
}

bool FillTexts(const InstallSettings& s, AirbondCfg& cfg, std::string& error) {
    const std::string* text = Find(s, "mac_ifname");
    // Only an absent key gives wlan0; a key with an empty value is refused by CopyInterfaceName.
    if (!CopyInterfaceName(text ? *text : "wlan0", cfg.MacIfName, sizeof cfg.MacIfName))
        return Fail(error, "mac_ifname", "must be an interface name of at most 9 characters");
    text = Find(s, "log_file");
    // Without the key the field keeps what it held before this call. An empty value is accepted
    // and clears it.
    if (text && !CopyText(*text, cfg.LogFile, sizeof cfg.LogFile))
        return Fail(error, "log_file", "must be a path of at most 24 characters");
    text = Find(s, "ap_ssid");
    if (text && !CopyText(*text, cfg.ApCfg.ssid, sizeof cfg.ApCfg.ssid))
        return Fail(error, "ap_ssid", "must be at most 31 printable characters");
    long channel = 38;
    text = Find(s, "ap_channel");
    // ParseInt alone would let the gap between 14 and 38 through: "20" lies within 0 to 38 but is
    // refused by the second test. An absent key means 38, not 0.
    if (text && (!ParseInt(*text, 0, 38, channel) || (channel > 14 && channel != 38)))
        return Fail(error, "ap_channel", "must be 0, 1 to 14 or 38");
    cfg.ApCfg.channel = static_cast<int32_t>(channel);
    return true;
}

}  // namespace

bool FillCameraRecord(const InstallSettings& settings, AirbondCfg& cfg, std::string& error) {
    // This must run first: it writes to the same record, and the camera's options have to be the
    // last word on any field both set.
    FillInstallationRecord(settings, cfg);
    return FillOptions(settings, cfg, error) && FillTexts(settings, cfg, error);
}

bool FillCameraLoopOptions(const InstallSettings& settings, CameraLoopOptions& options, std::string& error) {
    options = CameraLoopOptions{};
    const std::string* text = Find(settings, "search_period");
    long passes = 0;
    // An explicit "0" is refused, since the range starts at 1; the only way to get 0, the
    // library's default, is to leave the key out.
    if (text && !ParseInt(*text, 1, 180, passes))
        return Fail(error, "search_period", "must be a whole number from 1 to 180");
    options.searchPeriod = static_cast<int>(passes);
    return true;
}

bool LoadCameraRecord(InstallSettings& settings, AirbondCfg& cfg, std::string& error) {
    // If loading fails, the record is not touched at all.
    return LoadInstallSettings(kInstallSettingsPath, settings, error) && FillCameraRecord(settings, cfg, error);
}
