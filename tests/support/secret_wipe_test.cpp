/*
 * Checks that WipeOnExit zeroes its memory when the scope ends and not earlier, for a whole object
 * and for a pointer with a length. The memory is filled with 0x5A first, so that zeros can only
 * come from the wipe.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/SecretWipe.h"
#include "support/aes.h"

namespace {

struct Secrets {
    char passwd[33];
    AES_ctx ctx;
};

bool AllZero(const void* p, size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

TEST(WipeOnExit, ClearsTheWholeObjectOrRangeWhenTheScopeEnds) {
    Secrets secrets;
    std::memset(&secrets, 0x5A, sizeof secrets);
    char around[48];
    std::memset(around, 0x5A, sizeof around);
    {
        libzet::WipeOnExit wholeObject(secrets);
        // Covers bytes 8 to 39, which makes 7 and 40 the nearest bytes that must keep their value.
        libzet::WipeOnExit range(around + 8, 32);
        EXPECT_FALSE(AllZero(&secrets, sizeof secrets)) << "wiped only at the end of the scope";
    }
    EXPECT_TRUE(AllZero(&secrets, sizeof secrets));
    EXPECT_TRUE(AllZero(around + 8, 32));
    EXPECT_EQ(around[7], 0x5A) << "nothing before the range";
    EXPECT_EQ(around[40], 0x5A) << "nothing after the range";
}

}  // namespace
