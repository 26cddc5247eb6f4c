/*
 * Checks how raw bytes are turned into printable text: printable ASCII stays, a backslash is
 * doubled, and other bytes become \x with two upper-case hex digits. Reading ends at a zero byte
 * or at the given length, whichever comes first.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/PrintableText.h"

namespace {

struct Case {
    std::string input;
    size_t maxLen;
    std::string shown;
};

// GoogleTest finds this by argument lookup and uses it to show a case by its expected text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.shown; }

class PrintableTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(PrintableTextTest, ShowsOnlyPrintableAsciiAndEscapesTheRest) {
    const Case& c = GetParam();
    EXPECT_EQ(libzet::PrintableText(c.input.data(), c.maxLen), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTextTest,
    ::testing::Values(Case{"NVR_Hall 1", 32, "NVR_Hall 1"},
                      Case{"a\nFAKE LINE\r", 32, "a\\x0AFAKE LINE\\x0D"},
                      Case{"\x1b[2Jcls", 32, "\\x1B[2Jcls"},
                      Case{"back\\slash", 32, "back\\\\slash"},
                      Case{"\xff\x80ok", 32, "\\xFF\\x80ok"},
                      Case{std::string("stop\0hidden", 11), 11, "stop"},
                      Case{"0123456789", 4, "0123"}));

TEST(PrintableText, NullTextIsEmpty) { EXPECT_EQ(libzet::PrintableText(nullptr, 8), ""); }

}  // namespace
