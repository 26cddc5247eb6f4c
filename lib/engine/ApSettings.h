// Running access point settings read into and written from fixed-width ApInfo records. Every
// read and write of hostapd's settings in the engine and the API goes through here: a name or
// pass phrase may fill its 32 bytes without a terminator, and must reach hostapd as exactly that.
#pragma once

#include <string>

#include "support/FieldText.h"
#include "engine/Global.h"
#include "platform/Quorl_wifi_api.h"

namespace engine {

// Channels an access point may run on.
inline bool ValidApChannel(int channel) { return (channel >= 1 && channel <= 14) || channel == 38; }

// Reads hostapd's settings into `ap`; fields the platform does not touch keep their value.
inline int ReadRunningAp(ApInfo& ap) {
    int hidden = 0;
    return Quorl_Get_ApSsid(ap.ssid, ap.passwd, &ap.channel, &ap.ht40, &ap.open, &hidden);
}

// Reads the running settings over those in force (fields the platform leaves keep their value)
// and makes the result the settings in force.
inline ApInfo AdoptRunningAp(Global& g) {
    ApInfo ap = g.GetCurAp();
    ReadRunningAp(ap);
    g.SetCurAp(ap);
    return ap;
}

// Writes `ap` as a plain access point (special 0), broadcasting its name unless `hidden` says.
inline int WriteAp(const ApInfo& ap, int hidden = 0) {
    const std::string ssid = libzet::FieldText(ap.ssid, sizeof ap.ssid);
    const std::string passwd = libzet::FieldText(ap.passwd, sizeof ap.passwd);
    return Quorl_Set_ApSsid(ssid.c_str(), passwd.c_str(), ap.channel, 0, ap.ht40, ap.open, hidden);
}

}  // namespace engine
