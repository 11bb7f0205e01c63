// The `aesio` module: AES encryption and decryption in place, in ECB, CBC or CTR mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objmodule.h"
#include "shared-module/aesio/aes.h"

KX_DECLARE_CONST_MODULE(kx_module_aesio);

enum aesio_mode_t : uint8_t {
    AES_MODE_ECB = 1,
    AES_MODE_CBC = 2,
    AES_MODE_CTR = 6,
};

struct aesio_aes_obj_t {
    kx_obj_base_t base;
    AES_ctx ctx;
    uint8_t mode;
    kx_obj_t counter; // given at construction; kept, not used
};

extern const kx_obj_type_t aesio_aes_type;

// The bindings have checked the lengths (key 16, 24 or 32 bytes; iv null or 16 bytes) and mode.
void shared_module_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len,
                                       const uint8_t *iv, uint8_t mode, kx_obj_t counter);
void shared_module_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len,
                                   const uint8_t *iv);
void shared_module_aesio_aes_set_mode(aesio_aes_obj_t *self, uint8_t mode);
// In place; len fits the mode (16 for ECB, a multiple of 16 for CBC, anything for CTR).
void shared_module_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
void shared_module_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len);
