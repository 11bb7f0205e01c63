// aesio's AES objects over the cipher and modes of aes.cpp.
#include "shared-bindings/aesio/__init__.h"

// Ties an AES object's stored mode to the cipher functions, which work in place on the caller's
// buffer. Construction records mode and counter and then shares the rekey path, and encrypt and
// decrypt pick the function by the current mode. CBC and CTR carry their chain in ctx between
// calls, so the order of calls matters.
void shared_module_aesio_aes_construct(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len,
                                       const uint8_t *iv, uint8_t mode, kx_obj_t counter) {
    self->mode = mode;
    self->counter = counter;
    shared_module_aesio_aes_rekey(self, key, key_len, iv);
}

void shared_module_aesio_aes_rekey(aesio_aes_obj_t *self, const uint8_t *key, size_t key_len,
                                   const uint8_t *iv) {
    aes_init_ctx_iv(&self->ctx, key, key_len, iv);
}

// The key schedule and the chaining block stay as they are; only rekey replaces them.
void shared_module_aesio_aes_set_mode(aesio_aes_obj_t *self, uint8_t mode) {
    self->mode = mode;
}

void shared_module_aesio_aes_encrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
    case AES_MODE_ECB:
        // ECB handles exactly one 16-byte block and ignores len.
        aes_ecb_encrypt(&self->ctx, buf);
        break;
    case AES_MODE_CBC:
        aes_cbc_encrypt_buffer(&self->ctx, buf, len);
        break;
    case AES_MODE_CTR:
        aes_ctr_xcrypt_buffer(&self->ctx, buf, len);
        break;
    }
}

void shared_module_aesio_aes_decrypt(aesio_aes_obj_t *self, uint8_t *buf, size_t len) {
    switch (self->mode) {
    case AES_MODE_ECB:
        aes_ecb_decrypt(&self->ctx, buf);
        break;
    case AES_MODE_CBC:
        aes_cbc_decrypt_buffer(&self->ctx, buf, len);
        break;
    case AES_MODE_CTR:
        aes_ctr_xcrypt_buffer(&self->ctx, buf, len);
        break;
    }
}
