// Two-level segregated-fit allocator.
//
// A general-purpose allocator with constant-time malloc and free over one or more caller-owned
// memory pools. Free blocks sit in size classes: a first level of power-of-two ranges, each split
// linearly into second-level subclasses; a bitmap per level finds the smallest non-empty class
// that is certain to fit with two find-first-set operations. Neighbouring free blocks are merged
// as soon as a block is freed. The block layout and its invariants are in DESIGN.md.
//
// The allocator keeps all of its state in the memory it is given: the control structure at the
// start of the block passed to tlsf_create, blocks inside the pools. It never calls any other
// allocator and takes no lock; callers serialise access.
#pragma once

#include <cstddef>
#include <cstdint>

struct tlsf_control_t;
typedef tlsf_control_t *tlsf_t;
// A pool is named by the address of its first block (the aligned start of its memory).
typedef void *tlsf_pool_t;

// Payload alignment of every block, in bytes.
constexpr size_t TLSF_ALIGN_SIZE = 8;

// Bytes of control structure for a heap whose pools are at most max_pool_bytes each.
size_t tlsf_size(size_t max_pool_bytes);
// Bytes a pool loses to bookkeeping (its first block's header and the end marker).
size_t tlsf_pool_overhead();
// Bytes every allocation costs on top of its payload.
size_t tlsf_alloc_overhead();

// Sets up a control structure at mem (tlsf_size(max_pool_bytes) bytes, aligned to
// TLSF_ALIGN_SIZE) with no pools. Returns null if max_pool_bytes is too small to be useful.
tlsf_t tlsf_create(void *mem, size_t max_pool_bytes);
// The control structure at the start of [mem, mem + bytes) and the rest as its first pool.
// Returns null when the block is too small for both.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes);
// The pool that tlsf_create_with_pool made.
tlsf_pool_t tlsf_get_pool(tlsf_t tlsf);

// Adds [mem, mem + bytes) as another pool. Returns null (and uses nothing) when the memory is
// too small for one minimal block or larger than the control structure can describe.
tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);
// Removes a pool that holds no allocation.
void tlsf_remove_pool(tlsf_t tlsf, tlsf_pool_t pool);

// Returns a block of at least `bytes` bytes aligned to TLSF_ALIGN_SIZE, or null (also for 0):
// null only when no free block is that large.
void *tlsf_malloc(tlsf_t tlsf, size_t bytes);
// Null is ignored.
void tlsf_free(tlsf_t tlsf, void *ptr);
// Resizes in place when the block or its free successor allows, otherwise moves. A null ptr
// allocates; a zero size frees and returns null. On failure returns null and ptr stays valid.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes);

// Usable size of an allocated block (at least what was asked for).
size_t tlsf_block_size(const void *ptr);
// The largest request that would be served now, over all pools: the usable size of the largest
// free block (0 when nothing is free). Every request up to it succeeds.
size_t tlsf_largest_free_size(tlsf_t tlsf);
// Usable bytes of all free blocks together, over all pools.
size_t tlsf_free_size(tlsf_t tlsf);

// Calls walker for every block of the pool, in address order, with its usable size and whether
// it is allocated.
typedef void (*tlsf_walker_t)(void *ptr, size_t size, bool used, void *user);
void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker_t walker, void *user);

// Consistency checks for tests and debugging: the number of broken invariants found (0 = sound)
// in the free lists and bitmaps, and in the physical block chain of one pool.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(tlsf_t tlsf, tlsf_pool_t pool);
