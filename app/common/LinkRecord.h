// The link configuration records of the host programs. Both start from what the installation
// gives every device: the host callbacks, the key, the configuration folder and the access
// point's pass phrase.
#pragma once

#include "InstallSettings.h"
#include "airbond/airbond.h"

// Clears `cfg` and fills what every device of the installation shares.
void FillInstallationRecord(const InstallSettings& settings, AirbondCfg& cfg);

// The recorder's record, serving its access point on `channel`; the access point's name is left
// empty for the caller (the recorder program reads it from hostapd.conf).
void FillRecorderRecord(const InstallSettings& settings, int channel, AirbondCfg& cfg);
