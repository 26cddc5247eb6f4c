#include <gtest/gtest.h>

#include <string>

#include "support/FieldText.h"

namespace {

// Each field sits before guard bytes that are no terminator, as a network name sits before the
// channel in ApInfo: a read past the width would take them in.
TEST(FieldText, ReadsUpToTheFirstNulWithinTheWidth) {
    const struct {
        const char* name;
        std::string bytes;
        size_t width;
        std::string text;
    } cases[] = {
        {"short", std::string("NVR_1\0\0\0", 8), 8, "NVR_1"},
        {"empty", std::string(32, '\0'), 32, ""},
        {"full 32, unterminated", std::string(32, 'S'), 32, std::string(32, 'S')},
        {"one short of full", std::string(31, 'S') + '\0', 32, std::string(31, 'S')},
        {"stops at the first NUL", std::string("ab\0cd", 5), 5, "ab"},
        {"the width cuts", "0123456789", 4, "0123"},
        {"no width", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        const std::string memory = c.bytes + std::string(8, 'G');
        EXPECT_EQ(libzet::FieldText(memory.data(), c.width), c.text) << c.name;
    }
}

}  // namespace
