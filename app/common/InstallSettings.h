// Installation settings shared by the host programs: the kit's AES key, the access point pass
// phrases, and optional per-device values, read from a key=value file in the configuration folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct InstallSettings {
    uint8_t aesKey[16] = {};
    std::string apPassphrase;       // the node's own access point
    std::string ssidPassphrase;     // written with a new SSID by the control protocol
    std::string channelPassphrase;  // written with a new channel by the control protocol
    std::map<std::string, std::string> values;  // every key of the file, for per-device options
};

// Reads and validates the file; on failure returns false with a message that names no secret.
bool LoadInstallSettings(const std::string& path, InstallSettings& out, std::string& error);
