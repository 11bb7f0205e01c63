// The AES block cipher (FIPS-197) with 128, 192 and 256-bit keys, and the ECB, CBC and CTR modes
// of NIST SP 800-38A over it, all in place on a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t AES_BLOCKLEN = 16;
constexpr size_t AES_MAX_ROUNDS = 14;
constexpr size_t AES_KEY_EXP_SIZE = AES_BLOCKLEN * (AES_MAX_ROUNDS + 1);

struct AES_ctx {
    uint8_t RoundKey[AES_KEY_EXP_SIZE]; // the key schedule: Nr + 1 round keys
    uint8_t Iv[AES_BLOCKLEN];           // CBC: the previous ciphertext block; CTR: the counter
    uint8_t KeyLength;                  // 16, 24 or 32
    uint8_t Nr;                         // rounds: 10, 12 or 14
    uint8_t Nk;                         // key words: 4, 6 or 8
};

// key_len must be 16, 24 or 32; a null iv means all zeros.
void aes_init_ctx_iv(AES_ctx *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv);

// One block.
void aes_ecb_encrypt(const AES_ctx *ctx, uint8_t *block);
void aes_ecb_decrypt(const AES_ctx *ctx, uint8_t *block);
// len a multiple of 16; the chain continues across calls through ctx->Iv.
void aes_cbc_encrypt_buffer(AES_ctx *ctx, uint8_t *buf, size_t len);
void aes_cbc_decrypt_buffer(AES_ctx *ctx, uint8_t *buf, size_t len);
// Any length; each call starts with a fresh counter block, so unused keystream is dropped.
void aes_ctr_xcrypt_buffer(AES_ctx *ctx, uint8_t *buf, size_t len);
