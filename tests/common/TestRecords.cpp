/*
 * Builds records by letting the host programs' fill functions do their work first and then
 * installing the recording callbacks, so that these replace whatever callbacks were set before.
 */
#include "TestRecords.h"

#include <cstring>

#include "LinkRecord.h"
#include "RecordingHost.h"

namespace testsupport {

// The array reference fixes the key at 16 bytes at compile time.
InstallSettings TestInstallation(const uint8_t (&key)[16], const std::string& apPassphrase) {
    InstallSettings s;
    std::memcpy(s.aesKey, key, sizeof s.aesKey);
    s.apPassphrase = apPassphrase;
    return s;
}

InstallSettings TestInstallation(uint8_t firstKeyByte, const std::string& apPassphrase) {
    uint8_t key[16];
    // Wraps past 255: a first byte of 250 gives 250 to 255, then 0 to 9.
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(firstKeyByte + i);
    return TestInstallation(key, apPassphrase);
}

AirbondCfg InstallationRecord(const InstallSettings& installation) {
    AirbondCfg cfg;
    FillInstallationRecord(installation, cfg);
    UseRecordingHost(cfg);
    std::strcpy(cfg.MacIfName, "wlan0");
    return cfg;
}

AirbondCfg RecorderRecord(const InstallSettings& installation, int channel) {
    AirbondCfg cfg;
    FillRecorderRecord(installation, channel, cfg);
    UseRecordingHost(cfg);
    return cfg;
}

}  // namespace testsupport
