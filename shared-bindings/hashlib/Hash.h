// hashlib's Hash objects: a running hash operation of the cryptography library's PSA interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <psa/crypto.h>

#include "py/obj.h"

struct hashlib_hash_obj_t {
    kx_obj_base_t base;
    psa_hash_operation_t hash_object; // owns no memory: nothing to release when collected
    psa_algorithm_t hash_alg;
};

extern const kx_obj_type_t hashlib_hash_type;

constexpr size_t HASHLIB_MAX_DIGEST_SIZE = 32;

// Starts the hash for the name "sha1" or "sha256"; false for any other name.
bool shared_module_hashlib_hash_construct(hashlib_hash_obj_t *self, const char *algorithm);
void shared_module_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len);
// The digest of everything fed so far; the hash goes on accepting data.
void shared_module_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *out, size_t out_len);
size_t shared_module_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self);
