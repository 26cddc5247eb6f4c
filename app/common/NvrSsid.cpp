/*
 * Finds the recorder's SSID by scanning the access point configuration line by line and copying
 * from the first match into a fixed field.
 */
#include "NvrSsid.h"

#include <cstring>

#include "AppPrint.h"
#include "support/PrintableText.h"

bool ExtractNvrSsid(const char* line, char ssid[kSsidField]) {
    const char* match = std::strstr(line, "NVR");
    if (!match) return false;
    // A last line without a line end loses its last character all the same.
    size_t len = std::strlen(match) - 1;
    if (len > kSsidField - 1) len = kSsidField - 1;
    // Clearing all 32 bytes first supplies the terminator: "ssid=NVR-12\n" leaves "NVR-12"
    // followed by zeros.
    std::memset(ssid, 0, kSsidField);
    std::memcpy(ssid, match, len);
    return true;
}

bool ReadNvrSsid(FILE* stream, char ssid[kSsidField]) {
    char line[1024];
    // A longer line arrives in pieces, and each piece is searched by itself.
    while (std::fgets(line, sizeof line, stream))
        if (ExtractNvrSsid(line, ssid)) return true;
    return false;
}

bool ReadInstalledNvrSsid(char ssid[kSsidField]) {
    FILE* pipe = popen("cat /mnt/mtd/wfcfg/hostapd.conf", "re");
    if (!pipe) return false;
    const bool found = ReadNvrSsid(pipe, ssid);
    pclose(pipe);
    if (found) AppPrint("get ap ssid:[%s]\n", libzet::PrintableText(ssid, kSsidField).c_str());
    return found;
}
