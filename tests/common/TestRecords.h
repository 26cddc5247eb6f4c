// Configuration records for tests, made as the host programs make theirs (app/common/LinkRecord)
// with the recording host's callbacks in place of the device's. A test sets on top only what it
// is about.
#pragma once

#include <cstdint>
#include <string>

#include "InstallSettings.h"
#include "RecordingHost.h"
#include "airbond/airbond.h"

namespace testsupport {

// An installation with `key` and the access point pass phrase `apPassphrase`.
InstallSettings TestInstallation(const uint8_t (&key)[16], const std::string& apPassphrase);
// The same with the key bytes counting up from `firstKeyByte`.
InstallSettings TestInstallation(uint8_t firstKeyByte, const std::string& apPassphrase);

// What every device of `installation` shares (FillInstallationRecord), identity interface wlan0.
AirbondCfg InstallationRecord(const InstallSettings& installation);
// The recorder program's record (FillRecorderRecord) serving its access point on `channel`.
AirbondCfg RecorderRecord(const InstallSettings& installation, int channel);

}  // namespace testsupport
