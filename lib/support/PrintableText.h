// Text from outside (network names, datagram and frame contents) made safe for one log or console
// line: printable ASCII stays, every other byte and the backslash itself are shown as escapes, so
// a stranger's bytes can neither split or forge a line nor drive the reader's terminal. Header
// only: the host programs use it too, and they see the library only through its C interface.
#pragma once

#include <cstddef>
#include <string>

namespace libzet {

// Up to `maxLen` bytes of `text`, stopping at its first NUL.
inline std::string PrintableText(const char* text, size_t maxLen) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < maxLen && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

inline std::string PrintableText(const std::string& text) { return PrintableText(text.c_str(), text.size()); }

}  // namespace libzet
