// The garbage-collected heap: area layout, allocation, marking and sweeping.
//
// Each area is laid out as [ATB | spare 0 | FTB | scan table | ... | pool], the pool at the top
// of the area. The allocation table (ATB) keeps 2 bits per block, four blocks per byte:
// free (0), head (1), tail (2) or mark (3, a head found live during the current collection).
// The finaliser table (FTB) and the scan table keep one bit per block, meaningful on heads.
//
// Marking is depth-first with a fixed stack of KX_GC_STACK_SIZE entries. An entry is the rest of an
// allocation still to scan (from its next word that may need marking, to its end), pushed when the scan
// descends into a child, so the stack grows with the depth of the object graph where it branches, not with
// the width of a list or a table, nor with the length of a chain. When it is full, a child is marked but not
// descended into, and a rescan of every marked block after the roots have been traced catches its children. A
// collection therefore needs no memory, and the recursion never runs deep whatever the shape of the object
// graph.
//
// Searching for free blocks costs what the request needs, not what the heap's history left
// behind. A single block is searched from the area's one-block hint. A longer request belongs to
// a size class (2, 3, ... 8 blocks, 9-16, 17-32, 33-64, 65-128, more) with a hint of its own, which
// skips the free runs too short for the class: each class keeps the invariant that every free
// run at least as long as its smallest size ends in or after its hint's ATB byte. Allocating
// only shortens runs, so it keeps every invariant; the search moves its class's hint to the
// first run it passed that was long enough for the class (or past the run it used); freeing
// lowers every hint to the freed blocks; a sweep starts all hints afresh. The sweep and the
// searches work on whole ATB bytes (four blocks) at a time.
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
constexpr size_t AREA_RECORD_ALLOWANCE = 144;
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

// The lowest pool start and the highest pool end of all areas: most words the marking meets
// (pointers into read-only data or onto the stack) fail this test and no area is looked at.
const uint8_t *pools_lo;
const uint8_t *pools_hi;

void update_pool_bounds() {
    pools_lo = nullptr;
    pools_hi = nullptr;
    for (const kx_state_mem_area_t *a = &KX_STATE_MEM(area); a != nullptr; a = a->next) {
        if (a->gc_pool_start == a->gc_pool_end) {
            continue;
        }
        if (pools_lo == nullptr || a->gc_pool_start < pools_lo) {
            pools_lo = a->gc_pool_start;
        }
        if (a->gc_pool_end > pools_hi) {
            pools_hi = a->gc_pool_end;
        }
    }
}

// The area whose pool holds ptr, or null.
inline kx_state_mem_area_t *area_from_ptr(const void *ptr) {
    auto *p = static_cast<const uint8_t *>(ptr);
    if (p < pools_lo || p >= pools_hi) {
        return nullptr;
    }
    for (kx_state_mem_area_t *a = first_area(); a != nullptr; a = a->next) {
        if (p >= a->gc_pool_start && p < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

// Blocks in the allocation whose head is `block`: the tails in the head's ATB byte one by one,
// then whole bytes of four tails, then the tails of the last byte.
size_t allocation_blocks(const kx_state_mem_area_t *a, size_t block) {
    constexpr uint8_t FOUR_TAILS = 0xaa;
    const size_t count = area_block_count(a);
    size_t b = block + 1;
    while (b < count && b % BLOCKS_PER_ATB != 0) {
        if (atb_get_kind(a, b) != AT_TAIL) {
            return b - block;
        }
        b++;
    }
    while (b + BLOCKS_PER_ATB <= count && a->gc_alloc_table_start[b / BLOCKS_PER_ATB] == FOUR_TAILS) {
        b += BLOCKS_PER_ATB;
    }
    while (b < count && atb_get_kind(a, b) == AT_TAIL) {
        b++;
    }
    return b - block;
}

// The head block that ptr refers to, as far as marking is concerned: a 16-byte aligned address
// inside a pool whose block is an unmarked head.
inline kx_state_mem_area_t *unmarked_head_area(const void *ptr, size_t *block) {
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
    std::memset(a->gc_run_hint, 0, sizeof a->gc_run_hint);
    std::memset(a->gc_run_rover, 0, sizeof a->gc_run_rover);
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

// Marks every unmarked allocation that a word of [next, end) refers to, and everything reachable
// from it, depth first on the mark stack.
GC_NO_SANITIZE void mark_words(void **next, void **end) {
    kx_state_mem_t &mem = kx_state_ctx.mem;
    size_t sp = 0;
    for (;;) {
        while (next < end) {
            size_t child;
            kx_state_mem_area_t *child_area = unmarked_head_area(*next++, &child);
            if (child_area == nullptr) {
                continue;
            }
            atb_set_kind(child_area, child, AT_MARK);
            if (!bit_get(child_area->gc_collect_table_start, child)) {
                continue; // pointer-free
            }
            // The rest of this range waits on the stack while the child is scanned, from its next
            // word that may need marking; with none, nothing waits (so a chain of objects that
            // each refer to the next takes one entry, not one per link).
            size_t unused;
            while (next < end && unmarked_head_area(*next, &unused) == nullptr) {
                next++;
            }
            if (next < end) {
                if (sp == KX_GC_STACK_SIZE) {
                    mem.gc_stack_overflow = 1; // the rescan will trace the child
                    continue;
                }
                mem.gc_mark_stack[sp++] = kx_gc_mark_entry_t{next, end};
            }
            next = static_cast<void **>(ptr_from_block(child_area, child));
            end = next + allocation_blocks(child_area, child) * WORDS_PER_BLOCK;
        }
        if (sp == 0) {
            return;
        }
        sp--;
        next = mem.gc_mark_stack[sp].next;
        end = mem.gc_mark_stack[sp].end;
    }
}

// Scans the already marked allocation whose head is `block`.
void mark_subtree(kx_state_mem_area_t *a, size_t block) {
    if (bit_get(a->gc_collect_table_start, block)) {
        auto **words = static_cast<void **>(ptr_from_block(a, block));
        mark_words(words, words + allocation_blocks(a, block) * WORDS_PER_BLOCK);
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
            size_t end = a->gc_last_used_block + 1 < area_block_count(a) ? a->gc_last_used_block + 1
                                                                         : area_block_count(a);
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
void run_finalisers(bool (*only)(const void *obj) = nullptr) {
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
                if (only != nullptr && !only(obj)) {
                    continue;
                }
                if (*static_cast<void **>(obj) != nullptr) {
                    gc_finaliser_hook(KX_OBJ_FROM_PTR(obj));
                }
                bit_clear(a->gc_finaliser_table_start, block);
            }
        }
    }
}

// The sweep of one ATB byte: for each byte value and whether the block before it belongs to a
// dead allocation (its head or a tail), the byte after the sweep (dead heads and their tails
// freed, marks turned back into heads) and whether its last block belongs to a dead allocation.
struct sweep_step_t {
    uint8_t atb[2][256];
    bool freeing[2][256];
};

constexpr sweep_step_t make_sweep_steps() {
    sweep_step_t t{};
    for (unsigned in_freeing = 0; in_freeing < 2; in_freeing++) {
        for (unsigned byte = 0; byte < 256; byte++) {
            bool freeing = in_freeing != 0;
            unsigned out = 0;
            for (unsigned j = 0; j < BLOCKS_PER_ATB; j++) {
                unsigned kind = (byte >> (2 * j)) & 3;
                unsigned after = AT_FREE;
                if (kind == AT_HEAD) {
                    freeing = true;
                } else if (kind == AT_TAIL) {
                    after = freeing ? AT_FREE : AT_TAIL;
                } else if (kind == AT_MARK) {
                    after = AT_HEAD;
                    freeing = false;
                } else {
                    freeing = false;
                }
                out |= after << (2 * j);
            }
            t.atb[in_freeing][byte] = uint8_t(out);
            t.freeing[in_freeing][byte] = freeing;
        }
    }
    return t;
}
constexpr sweep_step_t sweep_steps = make_sweep_steps();

// Frees every unmarked allocation and unmarks the survivors; returns added areas left empty
// to the supervisor heap.
void sweep() {
    kx_state_mem_area_t *prev = nullptr;
    kx_state_mem_area_t *a = first_area();
    bool removed = false;
    while (a != nullptr) {
        kx_state_mem_area_t *next = a->next;
        bool freeing = false;
        bool any_survivor = false;
        size_t last_used = 0;
        uint8_t *atb = a->gc_alloc_table_start;
        const size_t end = a->gc_alloc_table_byte_len == 0 ? 0
                           : a->gc_last_used_block / BLOCKS_PER_ATB < a->gc_alloc_table_byte_len
                               ? a->gc_last_used_block / BLOCKS_PER_ATB + 1
                               : a->gc_alloc_table_byte_len;
        for (size_t i = 0; i < end; i++) {
            const uint8_t byte = atb[i];
            if (byte == 0) {
                freeing = false;
                continue;
            }
            const uint8_t out = sweep_steps.atb[freeing][byte];
            freeing = sweep_steps.freeing[freeing][byte];
            atb[i] = out;
            if (out != 0) {
                any_survivor = true;
                last_used = i * BLOCKS_PER_ATB + unsigned(31 - __builtin_clz(out)) / 2;
            }
        }
        a->gc_last_used_block = last_used;
        if (prev != nullptr && !any_survivor) {
            prev->next = next;
            heap_total -= pool_bytes(a);
            port_free(a);
            removed = true;
        } else {
            prev = a;
        }
        a = next;
    }
    if (removed) {
        update_pool_bounds();
    }
}

// The size class of a request of n >= 2 blocks, and the smallest size of each class.
constexpr size_t EXACT_CLASS_MAX = 8;
constexpr size_t run_class(size_t n) {
    return n <= EXACT_CLASS_MAX ? n - 2 : n <= 16 ? 7 : n <= 32 ? 8 : n <= 64 ? 9 : n <= 128 ? 10 : 11;
}
constexpr size_t run_class_min[KX_GC_RUN_CLASSES] = {2, 3, 4, 5, 6, 7, 8, 9, 17, 33, 65, 129};
static_assert(run_class(129) == KX_GC_RUN_CLASSES - 1 && run_class(128) == KX_GC_RUN_CLASSES - 2);
static_assert(KX_GC_RUN_CLASSES - KX_GC_RUN_ROVERS == run_class(EXACT_CLASS_MAX + 1));

// Bit 2j is set where block j of the ATB byte is free.
inline unsigned free_blocks(uint8_t byte) {
    return ~(unsigned(byte) | (unsigned(byte) >> 1)) & 0x55u;
}

constexpr size_t NOT_FOUND = SIZE_MAX;

// The first ATB byte from i on (but not past len) in a 4-byte word that has a free block: words
// of the table with none are skipped whole.
inline size_t skip_full_words(const uint8_t *atb, size_t i, size_t len) {
    constexpr uint32_t LOW_BITS = 0x55555555u;
    while ((i & 3) == 0 && i + 4 <= len) {
        uint32_t word;
        std::memcpy(&word, atb + i, sizeof word);
        if (((word | (word >> 1)) & LOW_BITS) != LOW_BITS) {
            break;
        }
        i += 4;
    }
    return i;
}

// The first free block of the area from its one-block hint (which moves past it), or NOT_FOUND.
size_t find_one_block(kx_state_mem_area_t *a) {
    const uint8_t *atb = a->gc_alloc_table_start;
    const size_t len = a->gc_alloc_table_byte_len;
    for (size_t i = a->gc_last_free_atb_index; i < len; i++) {
        i = skip_full_words(atb, i, len);
        if (i >= len) {
            break;
        }
        const unsigned free = free_blocks(atb[i]);
        if (free != 0) {
            const size_t block = i * BLOCKS_PER_ATB + unsigned(__builtin_ctz(free)) / 2;
            a->gc_last_free_atb_index = (block + 1) / BLOCKS_PER_ATB;
            return block;
        }
    }
    // Not one free block from the hint to the end, and none before it: the area is full until
    // something in it is freed (which lowers the hint again).
    a->gc_last_free_atb_index = len;
    return NOT_FOUND;
}

// What a search of table bytes [begin, limit) for a run of n free blocks saw: the run's first
// block (NOT_FOUND if none), and the table byte of the first run it passed that is at least
// class_min long but shorter than n (NOT_FOUND if none).
struct run_search_t {
    size_t block;
    size_t passed;
};

run_search_t search_run(const kx_state_mem_area_t *a, size_t begin, size_t limit, size_t n,
                        size_t class_min) {
    const uint8_t *atb = a->gc_alloc_table_start;
    // A run that ends after `begin` may start before it.
    size_t n_free = 0;
    for (size_t b = begin * BLOCKS_PER_ATB; b > 0 && atb_get_kind(a, b - 1) == AT_FREE; b--) {
        n_free++;
    }
    size_t passed = NOT_FOUND;
    for (size_t i = begin; i < limit; i++) {
        if (n_free == 0) {
            i = skip_full_words(atb, i, limit);
            if (i >= limit) {
                break;
            }
        }
        const uint8_t byte = atb[i];
        if (byte == 0) {
            if (n_free + BLOCKS_PER_ATB >= n) {
                return {i * BLOCKS_PER_ATB + (n - n_free) - n, passed};
            }
            n_free += BLOCKS_PER_ATB;
            continue;
        }
        const unsigned free = free_blocks(byte);
        if (free == 0) {
            if (n_free >= class_min && passed == NOT_FOUND) {
                passed = (i * BLOCKS_PER_ATB - n_free) / BLOCKS_PER_ATB;
            }
            n_free = 0;
            continue;
        }
        for (size_t j = 0; j < BLOCKS_PER_ATB; j++) {
            if (free & (1u << (2 * j))) {
                if (++n_free == n) {
                    return {i * BLOCKS_PER_ATB + j + 1 - n, passed};
                }
            } else {
                if (n_free >= class_min && passed == NOT_FOUND) {
                    passed = (i * BLOCKS_PER_ATB + j - n_free) / BLOCKS_PER_ATB;
                }
                n_free = 0;
            }
        }
    }
    if (n_free >= class_min && passed == NOT_FOUND) {
        passed = (limit * BLOCKS_PER_ATB - n_free) / BLOCKS_PER_ATB;
    }
    return {NOT_FOUND, passed};
}

// The first block of a run of n >= 2 free blocks, or NOT_FOUND; moves the hint of n's class as
// its invariant allows. For a class of one size the search goes from the hint and takes the
// first run; the wider classes search from where the class's last search ended (next fit, so
// that the runs too short for this request, though long enough for the class, are not passed
// again and again), then, if that finds nothing, from the hint up to there.
size_t find_run(kx_state_mem_area_t *a, size_t n) {
    const size_t cls = run_class(n);
    const size_t class_min = run_class_min[cls];
    const size_t len = a->gc_alloc_table_byte_len;
    const size_t hint = a->gc_run_hint[cls];
    if (hint >= len) {
        return NOT_FOUND;
    }
    const bool next_fit = n > EXACT_CLASS_MAX;
    uint32_t *rover = next_fit ? &a->gc_run_rover[cls - (KX_GC_RUN_CLASSES - KX_GC_RUN_ROVERS)] : nullptr;
    const size_t from = next_fit && *rover > hint && *rover < len ? *rover : hint;
    run_search_t found = search_run(a, from, len, n, class_min);
    if (found.block == NOT_FOUND && from != hint) {
        const run_search_t before = search_run(a, hint, from, n, class_min);
        if (before.block != NOT_FOUND || before.passed != NOT_FOUND) {
            found = before;
        }
    } else if (from != hint) {
        found.passed = NOT_FOUND; // hint..from was not searched: the hint stays where it is
        if (rover != nullptr) {
            *rover = uint32_t((found.block + n) / BLOCKS_PER_ATB);
        }
        return found.block;
    }
    if (found.block == NOT_FOUND) {
        a->gc_run_hint[cls] = uint32_t(found.passed != NOT_FOUND ? found.passed : len);
        return NOT_FOUND;
    }
    // Searched from the hint: what is left of the run starts right after the blocks taken.
    a->gc_run_hint[cls] =
        uint32_t(found.passed != NOT_FOUND ? found.passed : (found.block + n) / BLOCKS_PER_ATB);
    if (rover != nullptr) {
        *rover = uint32_t((found.block + n) / BLOCKS_PER_ATB);
    }
    return found.block;
}

// Sets blocks [from, to) of the area to `kind` (free or tail): block by block at the ends, whole
// table bytes in between.
void set_kind_range(kx_state_mem_area_t *a, size_t from, size_t to, block_kind_t kind) {
    while (from < to && from % BLOCKS_PER_ATB != 0) {
        atb_set_kind(a, from++, kind);
    }
    const size_t whole = (to - from) / BLOCKS_PER_ATB;
    std::memset(a->gc_alloc_table_start + from / BLOCKS_PER_ATB, kind * 0x55, whole);
    from += whole * BLOCKS_PER_ATB;
    while (from < to) {
        atb_set_kind(a, from++, kind);
    }
}

// Makes blocks [start_block, start_block + n_blocks) of the area one allocation.
void *claim_blocks(kx_state_mem_area_t *a, size_t start_block, size_t n_blocks, unsigned alloc_flags) {
    const size_t end_block = start_block + n_blocks - 1;
    if (end_block > a->gc_last_used_block) {
        a->gc_last_used_block = end_block;
    }
    atb_set_kind(a, start_block, AT_HEAD);
    void *ptr = ptr_from_block(a, start_block);
    if (n_blocks <= 4) {
        // The commonest sizes: no calls.
        for (size_t b = start_block + 1; b <= end_block; b++) {
            atb_set_kind(a, b, AT_TAIL);
        }
        auto *words = static_cast<uint32_t *>(ptr);
        for (size_t i = 0; i < n_blocks * WORDS_PER_BLOCK; i++) {
            words[i] = 0;
        }
    } else {
        set_kind_range(a, start_block + 1, end_block + 1, AT_TAIL);
        std::memset(ptr, 0, n_blocks * GC_BLOCK_BYTES);
    }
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

// Allocates n_blocks in the first run of free blocks found from the search hints, or null.
void *alloc_from_areas(size_t n_blocks, unsigned alloc_flags) {
    kx_state_mem_t &mem = kx_state_ctx.mem;
    for (kx_state_mem_area_t *a = mem.gc_last_free_area; a != nullptr; a = a->next) {
        if (n_blocks == 1) {
            const size_t block = find_one_block(a);
            if (block != NOT_FOUND) {
                mem.gc_last_free_area = a;
                return claim_blocks(a, block, 1, alloc_flags);
            }
        } else {
            const size_t block = find_run(a, n_blocks);
            if (block != NOT_FOUND) {
                return claim_blocks(a, block, n_blocks, alloc_flags);
            }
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
    const size_t index = from / BLOCKS_PER_ATB;
    if (index < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = index;
    }
    set_kind_range(a, from, to, AT_FREE);
    // Only the classes whose hint lies past the freed blocks, and that the new run (with the free
    // blocks around it) is long enough for, can lose their invariant; the run is measured only
    // as far as the largest of those classes needs, whole free table bytes at a time.
    size_t need = 0;
    for (size_t cls = 0; cls < KX_GC_RUN_CLASSES; cls++) {
        if (index < a->gc_run_hint[cls]) {
            need = run_class_min[cls];
        }
    }
    if (need == 0) {
        return;
    }
    const uint8_t *atb = a->gc_alloc_table_start;
    size_t run = to - from;
    for (size_t b = from; run < need && b > 0;) {
        if (b % BLOCKS_PER_ATB == 0 && b >= BLOCKS_PER_ATB && atb[b / BLOCKS_PER_ATB - 1] == 0) {
            run += BLOCKS_PER_ATB;
            b -= BLOCKS_PER_ATB;
        } else if (atb_get_kind(a, b - 1) == AT_FREE) {
            run++;
            b--;
        } else {
            break;
        }
    }
    const size_t count = area_block_count(a);
    for (size_t b = to; run < need && b < count;) {
        if (b % BLOCKS_PER_ATB == 0 && b + BLOCKS_PER_ATB <= count && atb[b / BLOCKS_PER_ATB] == 0) {
            run += BLOCKS_PER_ATB;
            b += BLOCKS_PER_ATB;
        } else if (atb_get_kind(a, b) == AT_FREE) {
            run++;
            b++;
        } else {
            break;
        }
    }
    for (size_t cls = 0; cls < KX_GC_RUN_CLASSES && run_class_min[cls] <= run; cls++) {
        if (index < a->gc_run_hint[cls]) {
            a->gc_run_hint[cls] = uint32_t(index);
        }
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
    update_pool_bounds();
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
    update_pool_bounds();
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
    update_pool_bounds();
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

void gc_collect_root(void **ptrs, size_t len) {
    mark_words(ptrs, ptrs + len);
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
        std::memset(a->gc_run_hint, 0, sizeof a->gc_run_hint);
        std::memset(a->gc_run_rover, 0, sizeof a->gc_run_rover);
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

void gc_finalise_all(bool (*first)(const void *obj)) {
    if (!gc_alloc_possible() || gc_is_collecting()) {
        return;
    }
    // Outside a collection nothing is marked, so every allocation counts as dead here.
    lock_field() |= GC_COLLECTING;
    if (first != nullptr) {
        run_finalisers(first);
    }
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
