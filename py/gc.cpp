// The garbage-collected heap: area layout, allocation, marking and sweeping.
//
// Each area is laid out as [ATB | spare 0 | FTB | scan table | ... | pool], the pool at the top
// of the area. The allocation table (ATB) keeps 2 bits per block, four blocks per byte:
// free (0), head (1), tail (2) or mark (3, a head found live during the current collection).
// The finaliser table (FTB) and the scan table keep one bit per block, meaningful on heads.
//
// Marking is depth-first with a fixed 64-entry stack; when it overflows, the blocks that could
// not be pushed are already marked, and a rescan of every marked block after the roots have been
// traced catches their children. A collection therefore needs no memory, and the recursion
// never runs deep whatever the shape of the object graph.
#include "py/gc.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/nlr.h"

#include <cstring>

#include "py/gchelper.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

namespace {

constexpr size_t BLOCKS_PER_ATB = 4;
constexpr size_t BITS_PER_BYTE = 8;
constexpr size_t WORDS_PER_BLOCK = GC_BLOCK_BYTES / sizeof(void *);
// Bits of table and pool per 4 blocks: 8 ATB + 4 FTB + 4 scan + 4 * 16 * 8 pool.
constexpr size_t AREA_BITS_PER_ATB_BYTE = 8 + 4 + 4 + BLOCKS_PER_ATB * GC_BLOCK_BYTES * BITS_PER_BYTE;
// Bytes in the pools of all areas now, and the most there have been since gc_init.
size_t heap_total;
size_t heap_peak;

inline size_t pool_bytes(const kx_state_mem_area_t *a) {
    return size_t(a->gc_pool_end - a->gc_pool_start);
}

// Room that compute_heap_size adds for an added area's record and for alignment.
constexpr size_t AREA_RECORD_ALLOWANCE = 68;
static_assert(sizeof(kx_state_mem_area_t) + GC_BLOCK_BYTES <= AREA_RECORD_ALLOWANCE);

enum block_kind_t : uint8_t { AT_FREE = 0, AT_HEAD = 1, AT_TAIL = 2, AT_MARK = 3 };

// The lock field: bit 0 while a collection runs, heap locks counted in units of 2 above it.
constexpr uint16_t GC_COLLECTING = 1;
constexpr uint16_t GC_LOCK_UNIT = 2;

// Programming errors (a bad pointer handed to free or realloc, a collection inside a collection)
// stop the machine on the spot rather than corrupt the heap.
#define GC_ASSERT(cond)                                                                                      \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            __builtin_trap();                                                                                \
        }                                                                                                    \
    } while (0)

// The root scan reads whole machine stacks, including words the compiler never initialised or
// guarded with sanitiser red zones; those reads are deliberate.
#define GC_NO_SANITIZE __attribute__((no_sanitize_address))

inline kx_state_mem_area_t *first_area() {
    return &KX_STATE_MEM(area);
}
inline uint16_t &lock_field() {
    return KX_STATE_THREAD(gc_lock_depth);
}

inline size_t area_block_count(const kx_state_mem_area_t *a) {
    return a->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}

inline block_kind_t atb_get_kind(const kx_state_mem_area_t *a, size_t block) {
    unsigned shift = unsigned(block % BLOCKS_PER_ATB) * 2;
    return block_kind_t((a->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> shift) & 3);
}

inline void atb_set_kind(kx_state_mem_area_t *a, size_t block, block_kind_t kind) {
    unsigned shift = unsigned(block % BLOCKS_PER_ATB) * 2;
    uint8_t &byte = a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    byte = uint8_t((byte & ~(3u << shift)) | (unsigned(kind) << shift));
}

inline bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / BITS_PER_BYTE] >> (block % BITS_PER_BYTE)) & 1;
}
inline void bit_set(uint8_t *table, size_t block) {
    table[block / BITS_PER_BYTE] |= uint8_t(1u << (block % BITS_PER_BYTE));
}
inline void bit_clear(uint8_t *table, size_t block) {
    table[block / BITS_PER_BYTE] &= uint8_t(~(1u << (block % BITS_PER_BYTE)));
}

inline void *ptr_from_block(const kx_state_mem_area_t *a, size_t block) {
    return a->gc_pool_start + block * GC_BLOCK_BYTES;
}
inline size_t block_from_ptr(const kx_state_mem_area_t *a, const void *ptr) {
    return size_t(static_cast<const uint8_t *>(ptr) - a->gc_pool_start) / GC_BLOCK_BYTES;
}

// The area whose pool holds ptr, or null.
kx_state_mem_area_t *area_from_ptr(const void *ptr) {
    auto *p = static_cast<const uint8_t *>(ptr);
    for (kx_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        if (p >= a->gc_pool_start && p < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

// Blocks in the allocation whose head is `block`.
size_t allocation_blocks(const kx_state_mem_area_t *a, size_t block) {
    size_t n = 1;
    size_t count = area_block_count(a);
    while (block + n < count && atb_get_kind(a, block + n) == AT_TAIL) {
        n++;
    }
    return n;
}

// The head block that ptr refers to, as far as marking is concerned: a 16-byte aligned address
// inside a pool whose block is an unmarked head.
kx_state_mem_area_t *unmarked_head_area(const void *ptr, size_t *block) {
    if ((reinterpret_cast<uintptr_t>(ptr) & (GC_BLOCK_BYTES - 1)) != 0) {
        return nullptr;
    }
    kx_state_mem_area_t *a = area_from_ptr(ptr);
    if (a == nullptr) {
        return nullptr;
    }
    *block = block_from_ptr(a, ptr);
    return atb_get_kind(a, *block) == AT_HEAD ? a : nullptr;
}

// The head block ptr is the start of (marked heads count while a collection runs); asserts.
kx_state_mem_area_t *head_area_or_fail(const void *ptr, size_t *block) {
    GC_ASSERT((reinterpret_cast<uintptr_t>(ptr) & (GC_BLOCK_BYTES - 1)) == 0);
    kx_state_mem_area_t *a = area_from_ptr(ptr);
    GC_ASSERT(a != nullptr);
    *block = block_from_ptr(a, ptr);
    block_kind_t kind = atb_get_kind(a, *block);
    GC_ASSERT(kind == AT_HEAD || (kind == AT_MARK && (lock_field() & GC_COLLECTING) != 0));
    return a;
}

// ATB bytes of an area of `total` bytes: (total - 1) * 8 / 528, computed without the
// multiplication that could overflow.
size_t area_atb_len(size_t total) {
    static_assert(AREA_BITS_PER_ATB_BYTE % BITS_PER_BYTE == 0);
    return total > 0 ? (total - 1) / (AREA_BITS_PER_ATB_BYTE / BITS_PER_BYTE) : 0;
}

// Lays out an area over [start, end) with all tables cleared.
void setup_area(kx_state_mem_area_t *a, void *start, void *end) {
    auto *lo = static_cast<uint8_t *>(start);
    auto *hi = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(end) & ~(GC_BLOCK_BYTES - 1));
    size_t total = hi > lo ? size_t(hi - lo) : 0;
    size_t atb_len = area_atb_len(total);
    size_t bit_table_len = (atb_len * BLOCKS_PER_ATB + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
    // The tables always fit below the pool when the start is aligned; with an odd start one
    // byte could be short, so give up one ATB byte (4 blocks) rather than overlap.
    while (atb_len > 0 &&
           atb_len + 1 + 2 * bit_table_len > total - atb_len * BLOCKS_PER_ATB * GC_BLOCK_BYTES) {
        atb_len--;
        bit_table_len = (atb_len * BLOCKS_PER_ATB + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
    }
    a->next = nullptr;
    a->gc_alloc_table_start = lo;
    a->gc_alloc_table_byte_len = atb_len;
    a->gc_finaliser_table_start = lo + atb_len + 1;
    a->gc_collect_table_start = a->gc_finaliser_table_start + bit_table_len;
    a->gc_pool_end = hi;
    a->gc_pool_start = hi - atb_len * BLOCKS_PER_ATB * GC_BLOCK_BYTES;
    a->gc_last_free_atb_index = 0;
    a->gc_last_used_block = 0;
    std::memset(lo, 0, size_t(a->gc_collect_table_start + bit_table_len - lo));
}

// Supervisor-heap bytes for an area of at least `blocks` blocks, its record included.
size_t compute_heap_size(size_t blocks) {
    blocks = (blocks + BLOCKS_PER_ATB - 1) & ~(BLOCKS_PER_ATB - 1);
    size_t size = blocks * GC_BLOCK_BYTES + blocks / BLOCKS_PER_ATB +
                  2 * ((blocks + BITS_PER_BYTE - 1) / BITS_PER_BYTE) + AREA_RECORD_ALLOWANCE;
    return size & ~(GC_BLOCK_BYTES - 1);
}

// The supervisor heap's free memory less the reserve, which the heap leaves to the supervisor.
size_t supervisor_spare() {
    size_t free = port_heap_get_free_size();
    return free > GC_SUPERVISOR_RESERVE ? free - GC_SUPERVISOR_RESERVE : 0;
}

// The largest new area: the largest free block of the supervisor heap, as far as the reserve
// stays free (in that block or in others).
size_t gc_get_max_new_split() {
    size_t largest = port_heap_get_largest_free_size();
    size_t spare = supervisor_spare();
    return largest < spare ? largest : spare;
}

// Adds an area from the supervisor heap big enough for n_blocks and, where memory allows, as
// big as the whole heap so far (so the heap roughly doubles each time it grows).
bool try_add_heap(size_t n_blocks) {
    if (n_blocks > SIZE_MAX / (2 * GC_BLOCK_BYTES)) {
        return false; // no memory could hold it, and its size would not even compute
    }
    size_t needed = compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (avail < needed) {
        return false;
    }
    size_t total_blocks = 0;
    for (kx_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        total_blocks += area_block_count(a);
    }
    size_t size = compute_heap_size(total_blocks);
    size = size < needed ? needed : size;
    size = size > avail ? avail : size;
    void *mem = port_malloc(size, false);
    if (mem == nullptr) {
        return false;
    }
    gc_add(mem, static_cast<uint8_t *>(mem) + size);
    return true;
}

// Marks the allocation that starts at the already marked head `block`, and everything reachable
// from it, depth first on the mark stack.
void mark_subtree(kx_state_mem_area_t *a, size_t block) {
    kx_state_mem_t &mem = kx_state_ctx.mem;
    size_t sp = 0;
    for (;;) {
        if (bit_get(a->gc_collect_table_start, block)) {
            size_t n_words = allocation_blocks(a, block) * WORDS_PER_BLOCK;
            void **words = static_cast<void **>(ptr_from_block(a, block));
            for (size_t i = 0; i < n_words; i++) {
                size_t child;
                kx_state_mem_area_t *child_area = unmarked_head_area(words[i], &child);
                if (child_area == nullptr) {
                    continue;
                }
                atb_set_kind(child_area, child, AT_MARK);
                if (sp < KX_GC_STACK_SIZE) {
                    mem.gc_block_stack[sp] = child;
                    mem.gc_area_stack[sp] = child_area;
                    sp++;
                } else {
                    mem.gc_stack_overflow = 1;
                }
            }
        }
        if (sp == 0) {
            return;
        }
        sp--;
        block = mem.gc_block_stack[sp];
        a = mem.gc_area_stack[sp];
    }
}

// Marked blocks whose children were dropped from a full mark stack: trace every marked block
// again until a pass completes without overflow.
void deal_with_stack_overflow() {
    while (kx_state_ctx.mem.gc_stack_overflow) {
        kx_state_ctx.mem.gc_stack_overflow = 0;
        for (kx_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
            // Nothing above the highest block in use can be marked: the rescan costs what the
            // heap holds, not its size.
            size_t end = a->gc_last_used_block + 1 < area_block_count(a) ? a->gc_last_used_block + 1 : area_block_count(a);
            for (size_t block = 0; block < end; block++) {
                if (atb_get_kind(a, block) == AT_MARK) {
                    mark_subtree(a, block);
                }
            }
        }
    }
}

// Dead allocations with a finaliser bit: their finaliser runs (with the heap locked, so it can
// not allocate) and the bit is cleared.
void run_finalisers() {
    for (kx_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        size_t last_byte = a->gc_last_used_block / BITS_PER_BYTE;
        for (size_t i = 0; i <= last_byte; i++) {
            uint8_t bits = a->gc_finaliser_table_start[i];
            while (bits != 0) {
                unsigned bit = unsigned(__builtin_ctz(bits));
                bits = uint8_t(bits & (bits - 1));
                size_t block = i * BITS_PER_BYTE + bit;
                if (atb_get_kind(a, block) != AT_HEAD) {
                    continue;
                }
                void *obj = ptr_from_block(a, block);
                if (*static_cast<void **>(obj) != nullptr) {
                    gc_finaliser_hook(KX_OBJ_FROM_PTR(obj));
                }
                bit_clear(a->gc_finaliser_table_start, block);
            }
        }
    }
}

// Frees every unmarked allocation and unmarks the survivors; returns added areas left empty
// to the supervisor heap.
void sweep() {
    kx_state_mem_area_t *prev = nullptr;
    kx_state_mem_area_t *a = first_area();
    while (a != nullptr) {
        kx_state_mem_area_t *next = a->next;
        bool freeing = false;
        bool any_survivor = false;
        size_t last_used = 0;
        for (size_t block = 0; block <= a->gc_last_used_block && block < area_block_count(a); block++) {
            switch (atb_get_kind(a, block)) {
            case AT_HEAD:
                atb_set_kind(a, block, AT_FREE);
                freeing = true;
                break;
            case AT_TAIL:
                if (freeing) {
                    atb_set_kind(a, block, AT_FREE);
                } else {
                    last_used = block;
                }
                break;
            case AT_MARK:
                atb_set_kind(a, block, AT_HEAD);
                freeing = false;
                any_survivor = true;
                last_used = block;
                break;
            case AT_FREE:
                freeing = false;
                break;
            }
        }
        a->gc_last_used_block = last_used;
        if (prev != nullptr && !any_survivor) {
            prev->next = next;
            heap_total -= pool_bytes(a);
            port_free(a);
        } else {
            prev = a;
        }
        a = next;
    }
}

// Allocates n_blocks in the first run of free blocks found from the search hints, or null.
void *alloc_from_areas(size_t n_blocks, unsigned alloc_flags) {
    kx_state_mem_t &mem = kx_state_ctx.mem;
    for (kx_state_mem_area_t *a = mem.gc_last_free_area; a != nullptr; a = a->next) {
        size_t n_free = 0;
        for (size_t i = a->gc_last_free_atb_index; i < a->gc_alloc_table_byte_len; i++) {
            uint8_t byte = a->gc_alloc_table_start[i];
            // Whole bytes first: four free blocks, or none free (every 2-bit entry non-zero).
            size_t end_block = 0;
            if (byte == 0 && n_free + BLOCKS_PER_ATB < n_blocks) {
                n_free += BLOCKS_PER_ATB;
                continue;
            }
            if (((byte | (byte >> 1)) & 0x55) == 0x55) {
                n_free = 0;
                continue;
            }
            bool found = false;
            for (size_t j = 0; j < BLOCKS_PER_ATB; j++) {
                if (((byte >> (2 * j)) & 3) != AT_FREE) {
                    n_free = 0;
                    continue;
                }
                if (++n_free == n_blocks) {
                    end_block = i * BLOCKS_PER_ATB + j;
                    found = true;
                    break;
                }
            }
            if (found) {
                size_t start_block = end_block - n_blocks + 1;
                if (n_blocks == 1) {
                    mem.gc_last_free_area = a;
                    a->gc_last_free_atb_index = (end_block + 1) / BLOCKS_PER_ATB;
                }
                if (end_block > a->gc_last_used_block) {
                    a->gc_last_used_block = end_block;
                }
                atb_set_kind(a, start_block, AT_HEAD);
                for (size_t b = start_block + 1; b <= end_block; b++) {
                    atb_set_kind(a, b, AT_TAIL);
                }
                void *ptr = ptr_from_block(a, start_block);
                std::memset(ptr, 0, n_blocks * GC_BLOCK_BYTES);
                if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
                    bit_set(a->gc_finaliser_table_start, start_block);
                }
                if (alloc_flags & GC_ALLOC_FLAG_POINTER_FREE) {
                    bit_clear(a->gc_collect_table_start, start_block);
                } else {
                    bit_set(a->gc_collect_table_start, start_block);
                }
                return ptr;
            }
        }
        if (n_blocks == 1) {
            // Not one free block from the hint to the end, and none before it: the area is
            // full until something in it is freed (which lowers the hint again).
            a->gc_last_free_atb_index = a->gc_alloc_table_byte_len;
        }
    }
    return nullptr;
}

// Frees blocks [from, to) of an area (the tail end of an allocation, or all of it) and lowers
// the search hints so the space can be found again.
void release_blocks(kx_state_mem_area_t *a, size_t from, size_t to) {
    kx_state_mem_t &mem = kx_state_ctx.mem;
    if (a != mem.gc_last_free_area) {
        mem.gc_last_free_area = first_area();
    }
    if (from / BLOCKS_PER_ATB < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = from / BLOCKS_PER_ATB;
    }
    for (size_t b = from; b < to; b++) {
        atb_set_kind(a, b, AT_FREE);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Life of the heap.

void gc_init(void *start, void *end) {
    kx_state_mem_t &mem = kx_state_ctx.mem;
    setup_area(first_area(), start, end);
    lock_field() = 0;
    mem.gc_last_free_area = first_area();
    mem.gc_auto_collect_enabled = 1;
    mem.gc_stack_overflow = 0;
    heap_total = heap_peak = pool_bytes(first_area());
}

void gc_deinit() {
    if (!gc_alloc_possible()) {
        return;
    }
    // A collection with no roots: every finaliser runs, every block is freed and every added
    // area, now empty, is returned.
    GC_ASSERT((lock_field() & GC_COLLECTING) == 0);
    lock_field() |= GC_COLLECTING;
    gc_collect_end();
    std::memset(first_area(), 0, sizeof(kx_state_mem_area_t));
    kx_state_ctx.mem.gc_last_free_area = nullptr;
}

bool gc_alloc_possible() {
    return first_area()->gc_pool_start != nullptr;
}

void gc_add(void *start, void *end) {
    // The record sits at the start of the block (a block from port_malloc, so aligned and
    // returned with port_free when the area is given back).
    auto *area = static_cast<kx_state_mem_area_t *>(start);
    setup_area(area, area + 1, end);
    kx_state_mem_area_t *last = first_area();
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
    heap_total += pool_bytes(area);
    heap_peak = heap_total > heap_peak ? heap_total : heap_peak;
}

// ---------------------------------------------------------------------------------------------
// Allocation.

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    size_t n_blocks = n_bytes / GC_BLOCK_BYTES + (n_bytes % GC_BLOCK_BYTES != 0);
    if (n_blocks == 0 || lock_field() != 0) {
        return nullptr;
    }
    kx_state_mem_t &mem = kx_state_ctx.mem;
    if (mem.gc_last_free_area == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = !mem.gc_auto_collect_enabled;
    bool added = false;
    for (;;) {
        void *ptr = alloc_from_areas(n_blocks, alloc_flags);
        if (ptr != nullptr) {
            return ptr;
        }
        if (!collected) {
            gc_collect();
            collected = true;
        } else if (added || !try_add_heap(n_blocks)) {
            return nullptr;
        } else {
            added = true;
        }
    }
}

void gc_free(void *ptr) {
    if (ptr == nullptr || lock_field() >= GC_LOCK_UNIT) {
        return;
    }
    size_t block;
    kx_state_mem_area_t *a = head_area_or_fail(ptr, &block);
    bit_clear(a->gc_finaliser_table_start, block);
    release_blocks(a, block, block + allocation_blocks(a, block));
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (lock_field() != 0) {
        return nullptr;
    }
    size_t block;
    kx_state_mem_area_t *a = head_area_or_fail(ptr, &block);
    size_t new_blocks = n_bytes / GC_BLOCK_BYTES + (n_bytes % GC_BLOCK_BYTES != 0);

    // The allocation's own blocks, then the free blocks right after it as far as needed.
    size_t n_blocks = 1;
    size_t n_free = 0;
    for (size_t b = block + 1; b < area_block_count(a); b++) {
        block_kind_t kind = atb_get_kind(a, b);
        if (kind == AT_TAIL && n_free == 0) {
            n_blocks++;
        } else if (kind == AT_FREE && n_blocks + n_free < new_blocks) {
            n_free++;
        } else {
            break;
        }
    }

    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        release_blocks(a, block + new_blocks, block + n_blocks);
        return ptr;
    }
    if (new_blocks <= n_blocks + n_free) {
        for (size_t b = block + n_blocks; b < block + new_blocks; b++) {
            atb_set_kind(a, b, AT_TAIL);
        }
        if (block + new_blocks - 1 > a->gc_last_used_block) {
            a->gc_last_used_block = block + new_blocks - 1;
        }
        std::memset(static_cast<uint8_t *>(ptr) + n_blocks * GC_BLOCK_BYTES, 0,
                    (new_blocks - n_blocks) * GC_BLOCK_BYTES);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(a->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(a->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_POINTER_FREE;
    }
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, ptr, n_blocks * GC_BLOCK_BYTES);
    gc_free(ptr);
    return moved;
}

size_t gc_nbytes(const void *ptr) {
    if ((reinterpret_cast<uintptr_t>(ptr) & (GC_BLOCK_BYTES - 1)) != 0) {
        return 0;
    }
    kx_state_mem_area_t *a = area_from_ptr(ptr);
    if (a == nullptr) {
        return 0;
    }
    size_t block = block_from_ptr(a, ptr);
    block_kind_t kind = atb_get_kind(a, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return 0;
    }
    return allocation_blocks(a, block) * GC_BLOCK_BYTES;
}

// ---------------------------------------------------------------------------------------------
// Collection.

void gc_collect_start() {
    GC_ASSERT((lock_field() & GC_COLLECTING) == 0);
    lock_field() |= GC_COLLECTING;
    kx_state_ctx.mem.gc_stack_overflow = 0;

    // The interpreter state's root section: from the namespaces of the thread section to the
    // end of the vm section's object roots (the interned-string chunk fields follow it and are
    // scanned by the root provider).
    constexpr size_t roots_begin = offsetof(kx_state_ctx_t, thread.dict_locals);
    constexpr size_t roots_end = offsetof(kx_state_ctx_t, vm.qstr_last_chunk);
    static_assert(roots_begin % sizeof(void *) == 0 && roots_end > roots_begin);
    gc_collect_root(reinterpret_cast<void **>(reinterpret_cast<uint8_t *>(&kx_state_ctx) + roots_begin),
                    (roots_end - roots_begin) / sizeof(void *));

    // The Python frame stack.
    uint8_t *pystack = KX_STATE_THREAD(pystack_start);
    gc_collect_root(reinterpret_cast<void **>(pystack),
                    size_t(KX_STATE_THREAD(pystack_cur) - pystack) / sizeof(void *));
}

GC_NO_SANITIZE void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        size_t block;
        kx_state_mem_area_t *a = unmarked_head_area(ptrs[i], &block);
        if (a != nullptr) {
            atb_set_kind(a, block, AT_MARK);
            mark_subtree(a, block);
        }
    }
}

void gc_collect_ptr(void *ptr) {
    gc_collect_root(&ptr, 1);
}

__attribute__((noinline)) void gc_collect_regs_and_stack() {
    // The spill array is the lowest word this scan needs: everything the callers hold lies
    // between it and the stack top (the stack grows down on both architectures).
    uintptr_t regs[GC_HELPER_REGS_COUNT];
    gc_helper_get_regs_and_sp(regs);
    auto *lo = reinterpret_cast<uint8_t *>(regs);
    auto *top = reinterpret_cast<uint8_t *>(KX_STATE_THREAD(stack_top));
    size_t words = top > lo ? size_t(top - lo) / sizeof(void *) : GC_HELPER_REGS_COUNT;
    gc_collect_root(reinterpret_cast<void **>(regs), words);
}

void gc_collect_end() {
    deal_with_stack_overflow();
    run_finalisers();
    sweep();
    kx_state_mem_t &mem = kx_state_ctx.mem;
    mem.gc_last_free_area = first_area();
    for (kx_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        a->gc_last_free_atb_index = 0;
    }
    lock_field() &= uint16_t(~GC_COLLECTING);
}

gc_finaliser_fn_t gc_finaliser_hook = gc_run_finaliser;

// Calls the dying object's __del__, if it has one. The heap is locked meanwhile (the collection
// is running), so __del__ can't allocate; whatever it raises is printed and the sweep goes on.
void gc_run_finaliser(kx_obj_t obj) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kx_obj_t dest[2];
        kx_load_method_maybe(obj, KX_QSTR___del__, dest);
        if (dest[0] != KX_OBJ_NULL) {
            kx_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
    } else {
        kx_obj_print_exception(&kx_plat_print, reinterpret_cast<kx_obj_t>(nlr.ret_val));
    }
}

void gc_finalise_all() {
    if (!gc_alloc_possible() || gc_is_collecting()) {
        return;
    }
    // Outside a collection nothing is marked, so every allocation counts as dead here.
    lock_field() |= GC_COLLECTING;
    run_finalisers();
    lock_field() &= uint16_t(~GC_COLLECTING);
}

// ---------------------------------------------------------------------------------------------
// Queries.

bool gc_is_locked() {
    return lock_field() != 0;
}

bool gc_is_collecting() {
    return (lock_field() & GC_COLLECTING) != 0;
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_from_ptr(ptr) != nullptr;
}

void gc_info(gc_info_t *info) {
    *info = gc_info_t{};
    for (kx_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        info->total += size_t(a->gc_pool_end - a->gc_pool_start);
        size_t run_free = 0;
        size_t run_alloc = 0; // length of the allocation being walked, 0 between allocations
        size_t count = area_block_count(a);
        for (size_t block = 0; block <= count; block++) {
            block_kind_t kind = block < count ? atb_get_kind(a, block) : AT_FREE;
            if (kind != AT_TAIL && run_alloc != 0) {
                info->num_1block += run_alloc == 1;
                info->num_2block += run_alloc == 2;
                info->max_block = run_alloc > info->max_block ? run_alloc : info->max_block;
                run_alloc = 0;
            }
            if (block == count) {
                break;
            }
            if (kind == AT_FREE) {
                info->free++;
                if (++run_free > info->max_free) {
                    info->max_free = run_free;
                }
                continue;
            }
            run_free = 0;
            info->used++;
            run_alloc++;
        }
    }
    info->used *= GC_BLOCK_BYTES;
    info->free *= GC_BLOCK_BYTES;
    info->max_new_split = gc_get_max_new_split();
}

size_t gc_peak_total() {
    return heap_peak;
}

size_t gc_area_pool_bytes(size_t area_bytes) {
    // The record, and up to a block lost to aligning the pool's end, come off first; the tables
    // may give up one more ATB byte when the start is odd.
    size_t lost = sizeof(kx_state_mem_area_t) + GC_BLOCK_BYTES;
    size_t atb_len = area_bytes > lost ? area_atb_len(area_bytes - lost) : 0;
    return atb_len > 0 ? (atb_len - 1) * BLOCKS_PER_ATB * GC_BLOCK_BYTES : 0;
}

size_t gc_mem_free() {
    gc_info_t info;
    gc_info(&info);
    // Areas can go into any free block of the supervisor heap, not only the largest: counting
    // them all keeps the figure true when freed areas have left the supervisor heap in pieces.
    return info.free + gc_area_pool_bytes(supervisor_spare());
}

void tarnkit_free_obj(kx_obj_t obj) {
    if (obj == KX_OBJ_NONE) {
        return;
    }
    void *ptr = KX_OBJ_TO_PTR(obj);
    if (gc_alloc_possible() && gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}
