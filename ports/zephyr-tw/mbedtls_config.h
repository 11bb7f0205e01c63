/* Mbed TLS as the board builds it: the PSA Crypto interface with SHA-1 and SHA-256 (what
 * hashlib uses) and nothing else. The random source PSA needs is the board's cryptographic
 * random service (mbedtls_random.cpp), so no entropy collector or DRBG is compiled in; there is
 * no file system, no threading and a single key slot, since hashlib keeps no keys. */
#ifndef TARNWELL_MBEDTLS_CONFIG_H
#define TARNWELL_MBEDTLS_CONFIG_H

#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_PSA_CRYPTO_EXTERNAL_RNG
#define MBEDTLS_PSA_KEY_SLOT_COUNT 1
#define MBEDTLS_SHA1_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_SHA256_SMALLER

#include "mbedtls/check_config.h"

#endif
