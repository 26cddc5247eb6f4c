// The recorder's SSID as installed in hostapd.conf: the first line holding "NVR".
#pragma once

#include <cstdio>

constexpr size_t kSsidField = 32;  // 31 characters and a terminator

// From one line as read by fgets: the text from the first "NVR" to the end, minus its last
// character (the line end), cut to 31 characters. False, and `ssid` untouched, without "NVR".
bool ExtractNvrSsid(const char* line, char ssid[kSsidField]);

// Reads lines of up to 1023 characters and stops at the first that holds "NVR".
bool ReadNvrSsid(FILE* stream, char ssid[kSsidField]);

// The SSID installed in /mnt/mtd/wfcfg/hostapd.conf, read through the shell ("cat") as the
// product always has; prints "get ap ssid:[...]" with it when found.
bool ReadInstalledNvrSsid(char ssid[kSsidField]);
