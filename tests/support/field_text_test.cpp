#include <gtest/gtest.h>

#include <string>

#include "FieldText.h"

namespace {

struct Case {
    const char* name;
    std::string bytes;  // the field's bytes; the fixture puts a guard after them
    size_t width;
    std::string text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FieldTextTest : public ::testing::TestWithParam<Case> {};

// The field sits between guard bytes that are no terminator, as a network name sits before the
// channel in ApInfo: reading past the width would take them in.
TEST_P(FieldTextTest, ReadsUpToTheFirstNulWithinTheWidth) {
    const Case& c = GetParam();
    const std::string memory = c.bytes + std::string(8, 'G');
    EXPECT_EQ(libzet::FieldText(memory.data(), c.width), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTextTest,
    ::testing::Values(Case{"short", std::string("NVR_1\0\0\0", 8), 8, "NVR_1"},
                      Case{"empty", std::string(32, '\0'), 32, ""},
                      Case{"full_32_unterminated", std::string(32, 'S'), 32, std::string(32, 'S')},
                      Case{"one_short_of_full", std::string(31, 'S') + '\0', 32, std::string(31, 'S')},
                      Case{"stops_at_first_nul", std::string("ab\0cd", 5), 5, "ab"},
                      Case{"width_cuts", "0123456789", 4, "0123"},
                      Case{"zero_width", "abc", 0, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
