/*
 * Pins where the encoder breaks lines and what the decoder makes of text that is broken up,
 * malformed or cut short. Encode adds CR LF after each full 76 characters, even when the text ends
 * there, and Decode steps over it. Decode adds the number of bytes to outLen, so the tests start
 * the counter at zero except where the addition itself is checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/base64.h"

namespace {

std::string Enc(const std::string& s) {
    return base64::Encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

std::string Dec(const std::string& s, int& outLen) {
    return base64::Decode(s.data(), static_cast<int>(s.size()), outLen);
}

std::string Bytes(size_t n) {
    std::string s;
    // 37 is odd, so no value repeats within 256 bytes, and a run of 200 includes NUL and values
    // above 127.
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(i * 37 + 11);
    return s;
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(Enc(plain), text);
        int n = 0;
        EXPECT_EQ(Dec(text, n), plain);
        EXPECT_EQ(n, static_cast<int>(std::string(plain).size()));
    }
    EXPECT_EQ(base64::Encode(reinterpret_cast<const unsigned char*>("x"), -3), "");
}

TEST(Base64, LineBreakAfterEvery76Characters) {
    std::string t57 = Enc(Bytes(57));
    // 57 bytes make 19 groups of 4, which is 76 characters, plus the break: 78.
    ASSERT_EQ(t57.size(), 78u);
    EXPECT_EQ(t57.substr(76), "\r\n");
    EXPECT_EQ(t57.find('\r'), 76u);

    std::string t58 = Enc(Bytes(58));
    // The 58th byte adds one padded group, 78 + 4 = 82, and the short second line gets no break.
    ASSERT_EQ(t58.size(), 82u);
    EXPECT_EQ(t58.substr(0, 78), t57);
    EXPECT_EQ(t58.substr(80), "==");

    EXPECT_EQ(Enc(Bytes(68)).size(), 94u);  // beacon record
    std::string t114 = Enc(Bytes(114));
    // Two full lines, 2 * 78, so the second break ends the text.
    EXPECT_EQ(t114.size(), 156u);
    EXPECT_EQ(t114.substr(154), "\r\n");
}

TEST(Base64, DecodeSkipsLineBreaksAndRoundTrips) {
    // The sizes cover all three remainders by 3 and both sides of the 57-byte line.
    for (size_t n : {1u, 2u, 3u, 56u, 57u, 58u, 68u, 200u}) {
        std::string plain = Bytes(n);
        std::string text = Enc(plain);
        int outLen = 0;
        EXPECT_EQ(Dec(text, outLen), plain) << n;
        EXPECT_EQ(outLen, static_cast<int>(n));
        std::string flat;
        for (char c : text)
            if (c != '\r' && c != '\n') flat += c;
        int flatLen = 0;
        EXPECT_EQ(Dec(flat, flatLen), plain) << n;
    }
}

TEST(Base64, OutLenIsAddedToNotReset) {
    int outLen = 5;
    EXPECT_EQ(Dec("QQ==", outLen), "A");
    EXPECT_EQ(outLen, 6);
}

TEST(Base64, JunkDecodesWithoutFailing) {
    int n = 0;
    // '{' is outside the alphabet and counts as 0, so four of them give 24 zero bits, or three NUL
    // bytes.
    EXPECT_EQ(Dec("{{{{", n), std::string(3, '\0'));
    EXPECT_EQ(n, 3);
    n = 0;
    // These bytes are negative where char is signed, so this covers a lookup that would index
    // below its table.
    std::string high = "\xC3\xA9\xFF\x80";
    EXPECT_EQ(Dec(high, n), std::string(3, '\0'));
    n = 0;
    std::string mixed = "Q{==";  // '{' counts 0: (16 << 2) | 0
    EXPECT_EQ(Dec(mixed, n), std::string(1, '\x40'));
}

TEST(Base64, ShortFinalGroupStaysWithinTheText) {
    // Exactly five characters on the heap: nothing past them may be read.
    std::unique_ptr<char[]> text(new char[5]{'Q', 'U', 'J', 'D', 'R'});
    int n = 0;
    std::string bytes = base64::Decode(text.get(), 5, n);
    // What the lone fifth character yields is left open; only the count must agree with the bytes
    // returned.
    EXPECT_EQ(bytes.substr(0, 3), "ABC");
    EXPECT_EQ(n, static_cast<int>(bytes.size()));
    n = 0;
    EXPECT_EQ(base64::Decode(text.get(), 0, n), "");
    EXPECT_EQ(n, 0);
}

}  // namespace
