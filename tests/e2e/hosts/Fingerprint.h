// A stable hash of a pass phrase, so the test host can report one and a test can compare it
// without the text itself ever being printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kit {

// FNV-1a over at most `max` bytes up to the first NUL, as 16 hex digits.
inline std::string Fingerprint(const char* text, size_t max) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < max && text[i]; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 1099511628211ULL;
    char out[17];
    snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

}  // namespace kit
