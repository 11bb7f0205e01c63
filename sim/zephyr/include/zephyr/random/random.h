/* Cryptographically secure random bytes. */
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
int sys_csrand_get(void *dst, size_t len);
#ifdef __cplusplus
}
#endif
