/* The kernel's own heap (the system allocator): k_malloc, k_free, k_realloc. */
#pragma once
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *k_malloc(size_t size);
void k_free(void *ptr);
void *k_realloc(void *ptr, size_t size);
/* The largest request k_malloc would serve right now, in bytes (0 when nothing is free). The
 * kernel heap keeps no such figure: this walks its free lists, under its lock. */
size_t k_malloc_largest_free_size(void);
/* The bytes of all its free blocks together (what a series of k_malloc calls could take, less
 * each block's bookkeeping). */
size_t k_malloc_free_size(void);
#ifdef __cplusplus
}
#endif
