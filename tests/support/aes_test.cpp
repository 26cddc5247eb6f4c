/*
 * Checks AES-128 in CBC mode against published vectors, starting with the key schedule, then pins
 * how the routines treat state and length. The context carries the IV from call to call: each run
 * leaves it at the last ciphertext block, so two calls can continue one stream, and a test that
 * turns from encrypting to decrypting must set it again. Buffers are changed in place, so the
 * shared constants are copied first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/aes.h"

namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // Takes two digits per byte and drops an odd last one: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// NIST SP 800-38A, F.2.1 / F.2.2 (CBC-AES128).
const auto kKey = Hex("2b7e151628aed2a6abf7158809cf4f3c");
const auto kIv = Hex("000102030405060708090a0b0c0d0e0f");
const auto kPlain = Hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const auto kCipher = Hex(
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");

TEST(Aes, KeyExpansionMatchesFips197AppendixA1) {
    // AES-128 uses 11 round keys of 16 bytes, 176 in all.
    uint8_t rk[176];
    KeyExpansion(rk, kKey.data());
    EXPECT_EQ(std::vector<uint8_t>(rk, rk + 16), kKey);
    EXPECT_EQ(std::vector<uint8_t>(rk + 16, rk + 20), Hex("a0fafe17"));
    // The last word of the schedule depends on the ones before it, so an error earlier in the
    // chain shows here.
    EXPECT_EQ(std::vector<uint8_t>(rk + 172, rk + 176), Hex("b6630ca6"));
}

TEST(Aes, SingleBlockWithZeroIvIsFips197AppendixC1) {
    auto key = Hex("000102030405060708090a0b0c0d0e0f");
    auto block = Hex("00112233445566778899aabbccddeeff");
    uint8_t iv[16] = {};
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, key.data(), iv);
    AES_CBC_encrypt_buffer(&ctx, block.data(), 16);
    EXPECT_EQ(block, Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    EXPECT_EQ(std::vector<uint8_t>(ctx.Iv, ctx.Iv + 16), block);  // IV = last ciphertext block
}

TEST(Aes, CbcMatchesSp80038aBothWays) {
    auto buf = kPlain;
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, kKey.data(), kIv.data());
    AES_CBC_encrypt_buffer(&ctx, buf.data(), 64);
    EXPECT_EQ(buf, kCipher);

    // Encryption has moved the IV on, and decrypting the first block needs the original one.
    AES_init_ctx_iv(&ctx, kKey.data(), kIv.data());
    AES_CBC_decrypt_buffer(&ctx, buf.data(), 64);
    EXPECT_EQ(buf, kPlain);
    // The IV must be the last ciphertext block, not the plaintext that has replaced it in the
    // buffer.
    EXPECT_EQ(std::vector<uint8_t>(ctx.Iv, ctx.Iv + 16), std::vector<uint8_t>(kCipher.end() - 16, kCipher.end()));
}

TEST(Aes, TwoCallsOnOneContextFormOneStream) {
    for (int mode = 0; mode < 2; ++mode) {
        auto buf = mode == 0 ? kPlain : kCipher;
        AES_ctx ctx;
        AES_init_ctx(&ctx, kKey.data());
        AES_ctx_set_iv(&ctx, kIv.data());
        auto run = mode == 0 ? AES_CBC_encrypt_buffer : AES_CBC_decrypt_buffer;
        run(&ctx, buf.data(), 32);
        // Block three chains on block two's ciphertext, so this matches only if the first call
        // left that in the context.
        run(&ctx, buf.data() + 32, 32);
        EXPECT_EQ(buf, mode == 0 ? kCipher : kPlain) << "mode " << mode;
    }
}

TEST(Aes, PartialLengthIsRoundedUpToWholeBlocks) {
    auto buf = kPlain;  // 17 bytes asked: blocks one and two change, the rest stays
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, kKey.data(), kIv.data());
    // 17 rounds up to 32, so a caller's buffer must have room for the rounded length.
    AES_CBC_encrypt_buffer(&ctx, buf.data(), 17);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 32), std::vector<uint8_t>(kCipher.begin(), kCipher.begin() + 32));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 32, buf.end()), std::vector<uint8_t>(kPlain.begin() + 32, kPlain.end()));
}

TEST(Aes, ZeroLengthTouchesNothing) {
    auto buf = kPlain;
    AES_ctx ctx;
    AES_init_ctx_iv(&ctx, kKey.data(), kIv.data());
    AES_CBC_encrypt_buffer(&ctx, buf.data(), 0);
    AES_CBC_decrypt_buffer(&ctx, buf.data(), 0);
    EXPECT_EQ(buf, kPlain);
    // An unchanged IV means an empty call in mid-stream does not disturb the chaining.
    EXPECT_EQ(std::vector<uint8_t>(ctx.Iv, ctx.Iv + 16), kIv);
}

}  // namespace
