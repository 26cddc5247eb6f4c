// Installation settings shared by the host programs: the kit's AES key, the access point pass
// phrases, and optional per-device values, read from a key=value file in the configuration folder.
//
// File format: one "key=value" per line; blank lines and lines starting with '#' are ignored.
// Blanks around the key are dropped, the value is taken verbatim up to the line end. A key may
// appear once. Keys other than the four below are kept in `values` for per-device options.
#pragma once

#include <cstdint>
#include <map>
#include <string>

constexpr const char* kInstallSettingsPath = "/mnt/mtd/wfcfg/airbond.install";
constexpr const char* kSettingAesKey = "aes_key";                            // 32 hex digits
constexpr const char* kSettingApPassphrase = "ap_passphrase";                // 8..31 printable
constexpr const char* kSettingSsidPassphrase = "set_ssid_passphrase";        // 8..31 printable
constexpr const char* kSettingChannelPassphrase = "set_channel_passphrase";  // 8..31 printable
// Exit status of a program whose installation settings are missing or malformed (EX_CONFIG).
constexpr int kExitBadInstallSettings = 78;

struct InstallSettings {
    uint8_t aesKey[16] = {};
    std::string apPassphrase;       // the node's own access point
    std::string ssidPassphrase;     // written with a new SSID by the control protocol
    std::string channelPassphrase;  // written with a new channel by the control protocol
    std::map<std::string, std::string> values;  // every key of the file, for per-device options
};

// Reads and validates the file; on failure returns false with a message that names no secret.
bool LoadInstallSettings(const std::string& path, InstallSettings& out, std::string& error);

// The file holds the kit key and pass phrases: when group or others may read or write it, a
// one-line warning that names the file and its mode (never its content); empty otherwise.
std::string LooseModeWarning(const std::string& path);
