/*
 * Turns bytes into base64 text and back. Encode packs three bytes at a time into four characters
 * and pads a remainder of one or two bytes with '='. Decode reverses this through a lookup table
 * built once, on first use, and takes whatever it is given instead of reporting errors.
 */
#include "support/base64.h"

#include <array>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kGroupsPerLine = 19;  // 76 characters

// Indexed by every byte value, so no input can read outside it; non-alphabet bytes give 0.
std::array<unsigned char, 256> MakeDecodeTable() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

const std::array<unsigned char, 256>& DecodeTable() {
    static const std::array<unsigned char, 256> table = MakeDecodeTable();
    return table;
}

}  // namespace

std::string base64::Encode(const unsigned char* data, int len) {
    std::string text;
    if (len <= 0) return text;
    // 57 bytes fill a line of 76 characters and add two for its break: 68 bytes reserve 88 + 2 + 4
    // = 94 characters, exactly what they encode to.
    text.reserve(static_cast<size_t>(len) / 3 * 4 + static_cast<size_t>(len) / 57 * 2 + 4);
    int i = 0;
    for (int groups = 1; i + 3 <= len; i += 3, ++groups) {
        unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
        // The break follows a full line even when no data is left, so 57 bytes give 78 characters.
        if (groups % kGroupsPerLine == 0) text += "\r\n";
    }
    int rest = len - i;
    if (rest == 0) return text;
    unsigned v = unsigned{data[i]} << 16;
    if (rest == 2) v |= unsigned{data[i + 1]} << 8;
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    text += '=';
    return text;
}

std::string base64::Decode(const char* text, int len, int& outLen) {
    const auto& table = DecodeTable();
    std::string bytes;
    // Characters past the end of the text read as padding, so nothing beyond len is touched.
    auto at = [&](int k) { return k < len ? static_cast<unsigned char>(text[k]) : static_cast<unsigned char>('='); };
    int i = 0;
    while (i < len) {
        unsigned char c0 = at(i);
        // Line breaks are skipped only between groups; inside one they count as characters of
        // value 0.
        if (c0 == '\r' || c0 == '\n') {
            ++i;
            continue;
        }
        unsigned char c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
        i += 4;
        bytes += static_cast<char>((table[c0] << 2) | (table[c1] >> 4));
        ++outLen;
        // Padding ends this group, not the text: decoding resumes with the next four characters.
        if (c2 == '=') continue;
        bytes += static_cast<char>(((table[c1] & 0x0F) << 4) | (table[c2] >> 2));
        ++outLen;
        if (c3 == '=') continue;
        bytes += static_cast<char>(((table[c2] & 0x03) << 6) | table[c3]);
        ++outLen;
    }
    return bytes;
}
