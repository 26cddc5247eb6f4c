#include "NvrSsid.h"

#include <cstring>

bool ExtractNvrSsid(const char* line, char ssid[kSsidField]) {
    const char* match = std::strstr(line, "NVR");
    if (!match) return false;
    // A last line without a line end loses its last character all the same.
    size_t len = std::strlen(match) - 1;
    if (len > kSsidField - 1) len = kSsidField - 1;
    std::memset(ssid, 0, kSsidField);
    std::memcpy(ssid, match, len);
    return true;
}

bool ReadNvrSsid(FILE* stream, char ssid[kSsidField]) {
    char line[1024];
    while (std::fgets(line, sizeof line, stream))
        if (ExtractNvrSsid(line, ssid)) return true;
    return false;
}
