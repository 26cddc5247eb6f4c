// Running access point settings read into and written from fixed-width ApInfo records.
#pragma once

#include <cstring>
#include <string>

#include "Quorl_wifi_api.h"

namespace engine {

// Text of a fixed-width field that may fill its width without a terminator.
inline std::string FieldText(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

// Reads hostapd's settings into `ap`; fields the platform does not touch keep their value.
inline int ReadRunningAp(ApInfo& ap) {
    int hidden = 0;
    return Quorl_Get_ApSsid(ap.ssid, ap.passwd, &ap.channel, &ap.ht40, &ap.open, &hidden);
}

// Writes `ap` as a plain access point (special 0, not hidden).
inline int WriteAp(const ApInfo& ap) {
    const std::string ssid = FieldText(ap.ssid, sizeof ap.ssid);
    const std::string passwd = FieldText(ap.passwd, sizeof ap.passwd);
    return Quorl_Set_ApSsid(ssid.c_str(), passwd.c_str(), ap.channel, 0, ap.ht40, ap.open, 0);
}

}  // namespace engine
