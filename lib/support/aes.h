// AES-128-CBC, in place, whole blocks, IV chained across calls on one context.
#pragma once

#include <cstdint>

struct AES_ctx {
    uint8_t RoundKey[176];
    uint8_t Iv[16];
};

void KeyExpansion(uint8_t* roundKeys, const uint8_t* key);
void AES_init_ctx(AES_ctx* ctx, const uint8_t* key);
void AES_init_ctx_iv(AES_ctx* ctx, const uint8_t* key, const uint8_t* iv);
void AES_ctx_set_iv(AES_ctx* ctx, const uint8_t* iv);
// `length` is rounded up to whole 16-byte blocks; the buffer must hold the rounded size.
void AES_CBC_encrypt_buffer(AES_ctx* ctx, uint8_t* buf, uint32_t length);
void AES_CBC_decrypt_buffer(AES_ctx* ctx, uint8_t* buf, uint32_t length);
