// A six-byte MAC address as text, the colon-separated form every kit component writes. Header
// only: the host programs and the simulator use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace libzet {

enum class MacStyle {
    Upper,        // "A4:0B:..."; the kit's own form: tree map, pairing record, logs, worlds
    Lower,        // "a4:0b:..."; as wpa_cli and hostapd print addresses
    BlankPadded,  // "A4: B:..."; the interface address query's form, which getMac reads back
};

constexpr size_t kMacTextLen = 17;

// Writes the text and its terminator into `out` and returns it. Allocates nothing: the monitor
// receiver calls it for every frame.
inline const char* FormatMac(const uint8_t* mac, MacStyle style, char (&out)[kMacTextLen + 1]) {
    const char* digits = style == MacStyle::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    char* at = out;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) *at++ = ':';
        const unsigned high = mac[i] >> 4;
        *at++ = high == 0 && style == MacStyle::BlankPadded ? ' ' : digits[high];
        *at++ = digits[mac[i] & 0x0F];
    }
    *at = '\0';
    return out;
}

inline std::string MacText(const uint8_t* mac, MacStyle style = MacStyle::Upper) {
    char out[kMacTextLen + 1];
    return FormatMac(mac, style, out);
}

}  // namespace libzet
