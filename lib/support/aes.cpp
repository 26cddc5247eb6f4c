#include "support/aes.h"

#include <mbedtls/aes.h>
#include <mbedtls/version.h>

#include <cstring>

namespace {

constexpr uint32_t kBlock = 16;
constexpr unsigned kKeyBits = 128;

// The cipher key is the first round key, so a context needs no other copy of it.
const uint8_t* CipherKey(const AES_ctx* ctx) { return ctx->RoundKey; }

uint32_t WholeBlocks(uint32_t length) { return (length + kBlock - 1) / kBlock * kBlock; }

// mbedTLS has no public accessor for the schedule; read its round-key words.
const uint32_t* ScheduleWords(const mbedtls_aes_context& aes) {
#if MBEDTLS_VERSION_MAJOR >= 3
    return aes.MBEDTLS_PRIVATE(buf) + aes.MBEDTLS_PRIVATE(rk_offset);
#else
    return aes.rk;
#endif
}

// CBC in place over whole blocks; mbedTLS leaves the last ciphertext block in the IV.
void Cbc(AES_ctx* ctx, int mode, uint8_t* buf, uint32_t length) {
    uint32_t size = WholeBlocks(length);
    if (size == 0) return;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (mode == MBEDTLS_AES_ENCRYPT)
        mbedtls_aes_setkey_enc(&aes, CipherKey(ctx), kKeyBits);
    else
        mbedtls_aes_setkey_dec(&aes, CipherKey(ctx), kKeyBits);
    mbedtls_aes_crypt_cbc(&aes, mode, size, ctx->Iv, buf, buf);
    mbedtls_aes_free(&aes);
}

}  // namespace

void KeyExpansion(uint8_t* roundKeys, const uint8_t* key) {
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, key, kKeyBits);
    const uint32_t* words = ScheduleWords(aes);
    // Words hold their bytes little-endian first (FIPS-197 byte order).
    for (int i = 0; i < 44; ++i)
        for (int b = 0; b < 4; ++b) roundKeys[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
    mbedtls_aes_free(&aes);
}

void AES_init_ctx(AES_ctx* ctx, const uint8_t* key) { KeyExpansion(ctx->RoundKey, key); }

void AES_init_ctx_iv(AES_ctx* ctx, const uint8_t* key, const uint8_t* iv) {
    KeyExpansion(ctx->RoundKey, key);
    std::memcpy(ctx->Iv, iv, kBlock);
}

void AES_ctx_set_iv(AES_ctx* ctx, const uint8_t* iv) { std::memcpy(ctx->Iv, iv, kBlock); }

void AES_CBC_encrypt_buffer(AES_ctx* ctx, uint8_t* buf, uint32_t length) {
    Cbc(ctx, MBEDTLS_AES_ENCRYPT, buf, length);
}

void AES_CBC_decrypt_buffer(AES_ctx* ctx, uint8_t* buf, uint32_t length) {
    Cbc(ctx, MBEDTLS_AES_DECRYPT, buf, length);
}
