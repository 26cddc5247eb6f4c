// The private-command tool with a table of its own and no control socket: every ioctl fails,
// so only what the tool does before issuing it is seen.
#include <gtest/gtest.h>
#include <iwlib.h>

#include <cstring>
#include <vector>

#include "CaptureOutput.h"
#include "platform/iwpriv.h"

namespace {

iw_priv_args Entry(__u32 cmd, __u16 setArgs, const char* name, size_t nameLen) {
    iw_priv_args e{};
    e.cmd = cmd;
    e.set_args = setArgs;
    std::memcpy(e.name, name, nameLen);
    return e;
}

TEST(IwprivTable, SixteenCharacterNameIsPrintedWithoutReadingBeyondIt) {
    // The next entry's number follows the unterminated name directly in memory.
    std::vector<iw_priv_args> table = {Entry(0x8BE0, IW_PRIV_TYPE_CHAR | 64, "0123456789abcdef", IFNAMSIZ),
                                       Entry(0x8BE1, IW_PRIV_TYPE_CHAR | 64, "next", 4)};
    char text[] = "hello";
    char area[64] = {};
    char* args[] = {text, area};
    char ifname[] = "wlan0";
    char cmdname[] = "0123456789abcdef";
    int rc = 0;
    testio::Output out = testio::Capture([&] {
        rc = set_private_cmd(-1, args, 2, ifname, cmdname, table.data(), static_cast<int>(table.size()));
    });
    EXPECT_EQ(rc, -1) << "no control socket";
    EXPECT_NE(out.out.find("priv[0].name = 0123456789abcdef \n"), std::string::npos) << out.out;
}

}  // namespace
