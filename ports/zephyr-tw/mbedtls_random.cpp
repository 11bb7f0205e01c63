// The random source of the board's own Mbed TLS build (MBEDTLS_PSA_CRYPTO_EXTERNAL_RNG, see
// mbedtls_config.h): Zephyr's cryptographic random service. The host links Debian's library,
// which has a generator of its own and never calls this.
#include <psa/crypto.h>

#if defined(MBEDTLS_PSA_CRYPTO_EXTERNAL_RNG)
#include <zephyr/random/random.h>

extern "C" psa_status_t mbedtls_psa_external_get_random(mbedtls_psa_external_random_context_t *context,
                                                        uint8_t *output, size_t output_size, size_t *output_length) {
    if (sys_csrand_get(output, output_size) != 0) {
        *output_length = 0;
        return PSA_ERROR_INSUFFICIENT_ENTROPY;
    }
    *output_length = output_size;
    return PSA_SUCCESS;
}
#endif
