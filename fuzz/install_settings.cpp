// The installation settings file is written by installers and their tools and read by both
// programs at start. Whatever its bytes, it either loads with every value in its documented range
// (the kit key, the pass phrases, the camera's record and loop options, the control protocol's
// settings) or is refused with a message that cannot quote a secret: the same file with other
// characters in the key and the pass phrases, of the same kinds so that every check comes out the
// same, is refused with the same message.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CameraSettings.h"
#include "FuzzSupport.h"
#include "InstallSettings.h"
#include "RecorderControl.h"

using fuzzsupport::Require;

namespace {

std::string g_path;

bool IsSecretKey(const std::string& key) {
    return key == kSettingAesKey || key == kSettingApPassphrase || key == kSettingSsidPassphrase ||
           key == kSettingChannelPassphrase;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Another character of the same kind: a hexadecimal digit of the same case, another printable
// character that is no hexadecimal digit, or the same byte.
char Sibling(char c) {
    static const std::string kinds[] = {"0123456789", "abcdef", "ABCDEF",
                                        " !\"#$%&'()*+,-./:;<=>?@GHIJKLMNOPQRSTUVWXYZ[\\]^_`ghijklmnopqrstuvwxyz{|}~"};
    for (const std::string& kind : kinds) {
        const size_t at = kind.find(c);
        if (at != std::string::npos) return kind[(at + 1) % kind.size()];
    }
    return c;
}

// The file with every character of the secrets' values replaced by its sibling. Lines are read
// as the loader reads them: up to "\n", one trailing "\r" dropped, the key before the first "=".
std::string WithOtherSecrets(const std::string& text) {
    std::string out = text;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t valueEnd = end;
        if (valueEnd > start && text[valueEnd - 1] == '\r') --valueEnd;
        const size_t eq = text.find('=', start);
        if (eq < valueEnd && IsSecretKey(Trim(text.substr(start, eq - start))))
            for (size_t i = eq + 1; i < valueEnd; ++i) out[i] = Sibling(text[i]);
        start = end + 1;
    }
    return out;
}

bool Load(const std::string& text, InstallSettings& settings, std::string& error) {
    fuzzsupport::WriteFile(g_path, text);
    return LoadInstallSettings(g_path, settings, error);
}

bool Printable(const char* text, size_t width) {
    const size_t n = strnlen(text, width);
    if (n == width) return false;  // no terminator
    for (size_t i = 0; i < n; ++i)
        if (text[i] < 0x20 || text[i] > 0x7E) return false;
    return true;
}

bool ValidPassphrase(const std::string& p) {
    return p.size() >= 8 && p.size() <= 31 && Printable(p.c_str(), p.size() + 1);
}

int HexValue(char c) {
    const char* digits = "0123456789abcdef";
    const char* at = std::strchr(digits, c | 0x20);
    return c && at ? static_cast<int>(at - digits) : -1;
}

void CheckLoaded(const InstallSettings& s) {
    const std::string& hex = s.values.at(kSettingAesKey);
    Require(hex.size() == 32, "key of 32 digits");
    for (size_t i = 0; i < 16; ++i)
        Require(HexValue(hex[2 * i]) >= 0 && HexValue(hex[2 * i + 1]) >= 0 &&
                    s.aesKey[i] == (HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1])),
                "key as written");
    Require(ValidPassphrase(s.apPassphrase) && s.apPassphrase == s.values.at(kSettingApPassphrase),
            "access point pass phrase of 8 to 31 printable characters");
    Require(ValidPassphrase(s.ssidPassphrase) && ValidPassphrase(s.channelPassphrase),
            "protocol pass phrases of 8 to 31 printable characters");
}

bool InRange(int32_t v, int32_t min, int32_t max) { return v >= min && v <= max; }

bool IsInterfaceName(const char* name) {
    const std::string n = name;
    return !n.empty() && n != "." && n != ".." && n.find_first_of("/: \t") == std::string::npos;
}

void CheckCameraRecord(const InstallSettings& s, const AirbondCfg& cfg) {
    for (uint8_t flag : {cfg.IsRepeater, cfg.IsConnectRepeater, cfg.WifiOverEth, cfg.KeepApCfg, cfg.SamePasswd,
                         cfg.CheckEth, cfg.NoMacDb, cfg.TxPowerCtrl, cfg.FwDebug})
        Require(flag <= 1, "flags 0 or 1");
    for (int32_t count : {cfg.SwitchTimes, cfg.DisconnectTimes, cfg.AnnouncePeriod})
        Require(InRange(count, 0, 1000000), "counts and periods from 0 to 1000000");
    Require(InRange(cfg.MaxLevel, 1, 126), "max_level from 1 to 126");
    Require(InRange(cfg.LogLevel, 0, 3), "log_level from 0 to 3");
    for (double v : {cfg.RelaSlope, cfg.RelaScale, cfg.RelaOffset, cfg.ParentBonus, cfg.LevelPenalty})
        Require(std::isfinite(v), "metric numbers finite");
    Require(cfg.ApCfg.channel == 38 || InRange(cfg.ApCfg.channel, 0, 14), "ap_channel 0, 1 to 14 or 38");
    Require(Printable(cfg.ApCfg.ssid, sizeof cfg.ApCfg.ssid), "ap_ssid printable and terminated");
    Require(Printable(cfg.MacIfName, sizeof cfg.MacIfName) && IsInterfaceName(cfg.MacIfName),
            "mac_ifname an interface name");
    Require(Printable(cfg.LogFile, sizeof cfg.LogFile), "log_file printable and terminated");
    Require(std::memcmp(cfg.AesKey, s.aesKey, sizeof cfg.AesKey) == 0, "the kit key in the record");
    Require(s.apPassphrase == cfg.ApCfg.passwd && cfg.ApCfg.open == 0, "the access point secured with its pass phrase");
}

void CheckGate(const InstallSettings& s, const ControlGate& gate) {
    auto auth = s.values.find(kSettingControlAuth);
    Require(gate.auth.has_value() == (auth != s.values.end() && auth->second == "1"), "control_auth=1 alone signs");
    auto from = s.values.find(kSettingControlFrom);
    Require(from != s.values.end() ? from->second == ControlFromName(gate.from) : gate.from == ControlFrom::Any,
            "control_from as written, any by default");
}

// Each step that refuses the settings must refuse the sibling settings with the same message.
void CheckSameMessage(bool ok, bool siblingOk, const std::string& error, const std::string& siblingError) {
    Require(ok == siblingOk, "secrets' characters do not decide");
    if (!ok) Require(!error.empty() && error == siblingError, "the message does not depend on the secrets");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = fuzzsupport::ScratchDir() + "/airbond.install";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    InstallSettings settings, sibling;
    std::string error, siblingError;
    const bool loaded = Load(text, settings, error);
    CheckSameMessage(loaded, Load(WithOtherSecrets(text), sibling, siblingError), error, siblingError);
    if (!loaded) return 0;
    CheckLoaded(settings);

    AirbondCfg cfg, siblingCfg;
    const bool filled = FillCameraRecord(settings, cfg, error);
    CheckSameMessage(filled, FillCameraRecord(sibling, siblingCfg, siblingError), error, siblingError);
    if (filled) CheckCameraRecord(settings, cfg);

    CameraLoopOptions options, siblingOptions;
    const bool optionsFilled = FillCameraLoopOptions(settings, options, error);
    CheckSameMessage(optionsFilled, FillCameraLoopOptions(sibling, siblingOptions, siblingError), error, siblingError);
    const bool ownPeriod = options.searchPeriod == 0 && !settings.values.count("search_period");
    if (optionsFilled)
        Require(ownPeriod || InRange(options.searchPeriod, 1, 180), "search_period from 1 to 180, or the library's own");

    ControlGate gate, siblingGate;
    const bool applied = ApplyControlSettings(settings, gate, error);
    CheckSameMessage(applied, ApplyControlSettings(sibling, siblingGate, siblingError), error, siblingError);
    if (applied) CheckGate(settings, gate);
    return 0;
}
