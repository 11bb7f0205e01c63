// AES (FIPS-197) on bytes: the state is 16 bytes in input order (column by column), and the
// S-boxes are computed at compile time from their definition (the multiplicative inverse in
// GF(2^8) followed by the affine map), so no table is typed in by hand.
#include "shared-module/aesio/aes.h"

#include <array>
#include <cstring>

namespace {

using block_t = uint8_t[AES_BLOCKLEN];

constexpr uint8_t xtime(uint8_t x) {
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr uint8_t rotl8(uint8_t x, int n) {
    return uint8_t((x << n) | (x >> (8 - n)));
}

// Walks the multiplicative group with the generator 3: p runs over 3^k and q over its inverse
// 3^-k, so the S-box of p is the affine map of q.
constexpr std::array<uint8_t, 256> make_sbox() {
    std::array<uint8_t, 256> s{};
    uint8_t p = 1;
    uint8_t q = 1;
    do {
        p = uint8_t(p ^ xtime(p));
        q = uint8_t(q ^ (q << 1));
        q = uint8_t(q ^ (q << 2));
        q = uint8_t(q ^ (q << 4));
        if (q & 0x80) {
            q ^= 0x09;
        }
        s[p] = uint8_t(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    s[0] = 0x63; // 0 has no inverse; it maps to the affine constant
    return s;
}

constexpr std::array<uint8_t, 256> sbox = make_sbox();

constexpr std::array<uint8_t, 256> make_inverse(const std::array<uint8_t, 256> &s) {
    std::array<uint8_t, 256> inv{};
    for (int i = 0; i < 256; i++) {
        inv[s[i]] = uint8_t(i);
    }
    return inv;
}

constexpr std::array<uint8_t, 256> rsbox = make_inverse(sbox);

static_assert(sbox[0x00] == 0x63 && sbox[0x01] == 0x7c && sbox[0x53] == 0xed && sbox[0xff] == 0x16);

constexpr uint8_t round_constants[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

void key_expansion(AES_ctx *ctx, const uint8_t *key) {
    const unsigned nk = ctx->Nk;
    const unsigned words = 4 * (ctx->Nr + 1u);
    uint8_t *w = ctx->RoundKey;
    std::memcpy(w, key, 4 * nk);
    for (unsigned i = nk; i < words; i++) {
        uint8_t t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            const uint8_t first = t[0];
            t[0] = uint8_t(sbox[t[1]] ^ round_constants[i / nk]);
            t[1] = sbox[t[2]];
            t[2] = sbox[t[3]];
            t[3] = sbox[first];
        } else if (nk > 6 && i % nk == 4) {
            for (uint8_t &b : t) {
                b = sbox[b];
            }
        }
        for (unsigned j = 0; j < 4; j++) {
            w[4 * i + j] = uint8_t(w[4 * (i - nk) + j] ^ t[j]);
        }
    }
}

void add_round_key(uint8_t *state, const AES_ctx *ctx, unsigned round) {
    const uint8_t *k = ctx->RoundKey + AES_BLOCKLEN * round;
    for (size_t i = 0; i < AES_BLOCKLEN; i++) {
        state[i] ^= k[i];
    }
}

// SubBytes and ShiftRows together: byte (row r, column c) is state[4c + r], and row r moves r
// columns to the left.
void sub_shift(uint8_t *state) {
    block_t t;
    for (unsigned c = 0; c < 4; c++) {
        for (unsigned r = 0; r < 4; r++) {
            t[4 * c + r] = sbox[state[4 * ((c + r) % 4) + r]];
        }
    }
    std::memcpy(state, t, AES_BLOCKLEN);
}

void inv_shift_sub(uint8_t *state) {
    block_t t;
    for (unsigned c = 0; c < 4; c++) {
        for (unsigned r = 0; r < 4; r++) {
            t[4 * ((c + r) % 4) + r] = rsbox[state[4 * c + r]];
        }
    }
    std::memcpy(state, t, AES_BLOCKLEN);
}

void mix_columns(uint8_t *state) {
    for (unsigned c = 0; c < 4; c++) {
        uint8_t *a = state + 4 * c;
        const uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        const uint8_t all = uint8_t(a0 ^ a1 ^ a2 ^ a3);
        a[0] = uint8_t(a0 ^ all ^ xtime(uint8_t(a0 ^ a1)));
        a[1] = uint8_t(a1 ^ all ^ xtime(uint8_t(a1 ^ a2)));
        a[2] = uint8_t(a2 ^ all ^ xtime(uint8_t(a2 ^ a3)));
        a[3] = uint8_t(a3 ^ all ^ xtime(uint8_t(a3 ^ a0)));
    }
}

// The inverse matrix is the forward one times (4x^2 + 5): a pre-step, then MixColumns.
void inv_mix_columns(uint8_t *state) {
    for (unsigned c = 0; c < 4; c++) {
        uint8_t *a = state + 4 * c;
        const uint8_t u = xtime(xtime(uint8_t(a[0] ^ a[2])));
        const uint8_t v = xtime(xtime(uint8_t(a[1] ^ a[3])));
        a[0] ^= u;
        a[1] ^= v;
        a[2] ^= u;
        a[3] ^= v;
    }
    mix_columns(state);
}

void xor_block(uint8_t *dst, const uint8_t *src) {
    for (size_t i = 0; i < AES_BLOCKLEN; i++) {
        dst[i] ^= src[i];
    }
}

// The counter block as a 128-bit big-endian number.
void increment_counter(uint8_t *counter) {
    for (size_t i = AES_BLOCKLEN; i-- > 0;) {
        if (++counter[i] != 0) {
            return;
        }
    }
}

} // namespace

void aes_init_ctx_iv(AES_ctx *ctx, const uint8_t *key, size_t key_len, const uint8_t *iv) {
    ctx->KeyLength = uint8_t(key_len);
    ctx->Nk = uint8_t(key_len / 4);
    ctx->Nr = uint8_t(ctx->Nk + 6);
    key_expansion(ctx, key);
    if (iv != nullptr) {
        std::memcpy(ctx->Iv, iv, AES_BLOCKLEN);
    } else {
        std::memset(ctx->Iv, 0, AES_BLOCKLEN);
    }
}

void aes_ecb_encrypt(const AES_ctx *ctx, uint8_t *block) {
    add_round_key(block, ctx, 0);
    for (unsigned round = 1; round < ctx->Nr; round++) {
        sub_shift(block);
        mix_columns(block);
        add_round_key(block, ctx, round);
    }
    sub_shift(block);
    add_round_key(block, ctx, ctx->Nr);
}

void aes_ecb_decrypt(const AES_ctx *ctx, uint8_t *block) {
    add_round_key(block, ctx, ctx->Nr);
    for (unsigned round = ctx->Nr - 1u; round > 0; round--) {
        inv_shift_sub(block);
        add_round_key(block, ctx, round);
        inv_mix_columns(block);
    }
    inv_shift_sub(block);
    add_round_key(block, ctx, 0);
}

void aes_cbc_encrypt_buffer(AES_ctx *ctx, uint8_t *buf, size_t len) {
    for (size_t i = 0; i + AES_BLOCKLEN <= len; i += AES_BLOCKLEN) {
        xor_block(buf + i, ctx->Iv);
        aes_ecb_encrypt(ctx, buf + i);
        std::memcpy(ctx->Iv, buf + i, AES_BLOCKLEN);
    }
}

void aes_cbc_decrypt_buffer(AES_ctx *ctx, uint8_t *buf, size_t len) {
    for (size_t i = 0; i + AES_BLOCKLEN <= len; i += AES_BLOCKLEN) {
        block_t ciphertext;
        std::memcpy(ciphertext, buf + i, AES_BLOCKLEN);
        aes_ecb_decrypt(ctx, buf + i);
        xor_block(buf + i, ctx->Iv);
        std::memcpy(ctx->Iv, ciphertext, AES_BLOCKLEN);
    }
}

void aes_ctr_xcrypt_buffer(AES_ctx *ctx, uint8_t *buf, size_t len) {
    block_t keystream;
    size_t used = AES_BLOCKLEN;
    for (size_t i = 0; i < len; i++) {
        if (used == AES_BLOCKLEN) {
            std::memcpy(keystream, ctx->Iv, AES_BLOCKLEN);
            aes_ecb_encrypt(ctx, keystream);
            increment_counter(ctx->Iv);
            used = 0;
        }
        buf[i] ^= keystream[used++];
    }
}
