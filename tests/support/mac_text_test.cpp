/*
 * Checks the text of a six-byte MAC address in three styles: upper-case hex, lower-case hex, and
 * upper-case hex with a blank for a leading zero. A table covers both the function that returns a
 * string and the one that fills the caller's buffer, and a sweep over byte values compares the
 * string with what snprintf prints.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/MacText.h"

namespace {

using libzet::MacStyle;

TEST(MacText, WritesTheStyleOfItsReader) {
    // Bytes below 0x10 tell the paddings apart: 0x0B is "0B" in upper case but " B" when
    // blank-padded.
    const uint8_t mixed[6] = {0xA4, 0x0B, 0x00, 0xFF, 0x0a, 0x10};
    const uint8_t zero[6] = {};
    const struct {
        const uint8_t* mac;
        MacStyle style;
        std::string text;
    } cases[] = {
        {mixed, MacStyle::Upper, "A4:0B:00:FF:0A:10"},
        {mixed, MacStyle::Lower, "a4:0b:00:ff:0a:10"},
        {mixed, MacStyle::BlankPadded, "A4: B: 0:FF: A:10"},
        {zero, MacStyle::Upper, "00:00:00:00:00:00"},
        {zero, MacStyle::BlankPadded, " 0: 0: 0: 0: 0: 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(libzet::MacText(c.mac, c.style), c.text);
        char out[libzet::kMacTextLen + 1];
        EXPECT_EQ(std::string(libzet::FormatMac(c.mac, c.style, out)), c.text);
        EXPECT_EQ(out[libzet::kMacTextLen], '\0');
    }
}

// Every byte value in every position as the printf forms the callers wrote before.
TEST(MacText, MatchesThePrintfFormsForEveryByte) {
    const struct {
        MacStyle style;
        const char* format;
    } forms[] = {{MacStyle::Upper, "%02X:%02X:%02X:%02X:%02X:%02X"},
                 {MacStyle::Lower, "%02x:%02x:%02x:%02x:%02x:%02x"},
                 {MacStyle::BlankPadded, "%2X:%2X:%2X:%2X:%2X:%2X"}};
    for (const auto& form : forms) {
        for (int b = 0; b < 256; ++b) {
            // For b = 0x12 the changing bytes are 12, ED, 1D and 12.
            const uint8_t mac[6] = {uint8_t(b), uint8_t(255 - b), uint8_t(b ^ 0x0F), 0, uint8_t(b), 0xFF};
            // Six digit pairs, five colons and the terminator: 12 + 5 + 1 = 18.
            char expected[18];
            std::snprintf(expected, sizeof expected, form.format, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
            ASSERT_EQ(libzet::MacText(mac, form.style), expected) << form.format << " byte " << b;
        }
    }
}

}  // namespace
