/* The kernel's own heap (the system allocator): k_malloc, k_free, k_realloc. */
#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *k_malloc(size_t size);
void k_free(void *ptr);
void *k_realloc(void *ptr, size_t size);
#ifdef __cplusplus
}
#endif
