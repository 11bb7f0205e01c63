// hashlib's digests through the PSA Crypto interface of the cryptography library.
//
// A digest finishes a clone of the running operation, so the original goes on accepting data
// and later digests cover everything fed so far.
#include <cstring>

#include "py/runtime.h"
#include "shared-bindings/hashlib/Hash.h"

namespace {

struct algorithm_t {
    const char *name;
    psa_algorithm_t alg;
};
constexpr algorithm_t algorithms[] = {
    {"sha1", PSA_ALG_SHA_1},
    {"sha256", PSA_ALG_SHA_256},
};

void check(psa_status_t status) {
    if (status != PSA_SUCCESS) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Hash operation failed"));
    }
}

} // namespace

bool shared_module_hashlib_hash_construct(hashlib_hash_obj_t *self, const char *algorithm) {
    for (const algorithm_t &a : algorithms) {
        if (std::strcmp(algorithm, a.name) == 0) {
            check(psa_crypto_init()); // does nothing once the library is up
            self->hash_object = psa_hash_operation_init();
            self->hash_alg = a.alg;
            check(psa_hash_setup(&self->hash_object, a.alg));
            return true;
        }
    }
    return false;
}

void shared_module_hashlib_hash_update(hashlib_hash_obj_t *self, const uint8_t *data, size_t len) {
    check(psa_hash_update(&self->hash_object, data, len));
}

void shared_module_hashlib_hash_digest(hashlib_hash_obj_t *self, uint8_t *out, size_t out_len) {
    psa_hash_operation_t clone = psa_hash_operation_init();
    check(psa_hash_clone(&self->hash_object, &clone));
    size_t len = 0;
    const psa_status_t status = psa_hash_finish(&clone, out, out_len, &len);
    if (status != PSA_SUCCESS) {
        psa_hash_abort(&clone);
    }
    check(status);
}

size_t shared_module_hashlib_hash_get_digest_size(const hashlib_hash_obj_t *self) {
    return PSA_HASH_LENGTH(self->hash_alg);
}
