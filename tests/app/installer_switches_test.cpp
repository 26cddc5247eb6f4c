/*
 * Runs a table of command lines through ParseInstallerSwitches, one test per row. A row holds the
 * arguments after the program name, whether smartlink is allowed, and the expected outcome. A
 * refused row must give a message and leave the pair count as it was.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "InstallerSwitches.h"

namespace {

struct Case {
    std::vector<const char*> args;
    bool smartLinkAllowed;
    bool ok;
    int pair;
    int smartLink;
};

// Names each case after its arguments (CTest shows it instead of the record's raw bytes).
void PrintTo(const Case& c, std::ostream* os) {
    *os << "args";
    for (const char* a : c.args) *os << ' ' << a;
    if (!c.smartLinkAllowed) *os << " (no smartlink)";
}

class InstallerSwitchesTest : public ::testing::TestWithParam<Case> {};

TEST_P(InstallerSwitchesTest, Parses) {
    const Case& c = GetParam();
    // The program name comes first, as in main, so a row's own arguments start at index 1.
    std::vector<const char*> argv = {"airbond-ipc"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    InstallerSwitches out;
    out.pairPasses = -7;  // untouched on failure
    std::string error;
    ASSERT_EQ(c.ok, ParseInstallerSwitches(static_cast<int>(argv.size()), argv.data(), c.smartLinkAllowed, out, error))
        << error;
    // Refused rows end here, so the zeros in their last two columns are not compared.
    if (!c.ok) {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(-7, out.pairPasses);
        return;
    }
    EXPECT_EQ(c.pair, out.pairPasses);
    EXPECT_EQ(c.smartLink, out.smartLinkSeconds);
}

// 99999999999 exceeds the largest 32-bit int, 2147483647, and must be refused, not wrapped. "12x"
// must not pass as 12.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerSwitchesTest,
    ::testing::Values(Case{{}, true, true, 0, 0}, Case{{"--pair", "30"}, false, true, 30, 0},
                      Case{{"--smartlink", "120", "--pair", "5"}, true, true, 5, 120},
                      Case{{"--smartlink", "120"}, false, false, 0, 0},  // not on this program
                      Case{{"--pair"}, true, false, 0, 0}, Case{{"--pair", "0"}, true, false, 0, 0},
                      Case{{"--pair", "-3"}, true, false, 0, 0}, Case{{"--pair", "12x"}, true, false, 0, 0},
                      Case{{"--pair", "99999999999"}, true, false, 0, 0},
                      Case{{"--pair", "3", "--pair", "4"}, true, false, 0, 0},
                      Case{{"--pairing", "3"}, true, false, 0, 0}, Case{{"30"}, true, false, 0, 0}));

}  // namespace
