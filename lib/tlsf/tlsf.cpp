// Two-level segregated-fit allocator: size classes, free lists and the block operations.
//
// See DESIGN.md for the block layout. In short: every block starts with an 8-byte header (the
// previous physical block and the payload size with a free flag); a free block also keeps its
// free-list links in the first two words of its payload. Class (fl, sl) of a size is found with
// one find-last-set; the first non-empty class at or above a class with one find-first-set on
// each bitmap level.
#include "lib/tlsf/tlsf.h"

#include <cstring>

namespace {

// Second-level subdivision: 16 subclasses per power of two.
constexpr unsigned SL_INDEX_COUNT_LOG2 = 4;
constexpr unsigned SL_INDEX_COUNT = 1u << SL_INDEX_COUNT_LOG2;
constexpr unsigned ALIGN_SIZE_LOG2 = 3;
static_assert((1u << ALIGN_SIZE_LOG2) == TLSF_ALIGN_SIZE);
// Sizes below SMALL_BLOCK_SIZE share first-level class 0, split linearly into subclasses of
// exactly TLSF_ALIGN_SIZE bytes; above it each power of two is one first-level class.
constexpr unsigned FL_INDEX_SHIFT = SL_INDEX_COUNT_LOG2 + ALIGN_SIZE_LOG2;
constexpr size_t SMALL_BLOCK_SIZE = size_t(1) << FL_INDEX_SHIFT;
// Blocks stay below 2 GB, so rounding a request up to its class can never overflow a size_t.
constexpr unsigned FL_INDEX_COUNT_MAX = 31 - FL_INDEX_SHIFT + 1;

struct block_t {
    block_t *prev_phys;    // the block just below this one in memory, null for a pool's first
    size_t size_and_flags; // payload bytes (a multiple of TLSF_ALIGN_SIZE) | BLOCK_FREE
    // Only meaningful while the block is free: the neighbours in its class's free list.
    block_t *next_free;
    block_t *prev_free;
};

constexpr size_t BLOCK_FREE = 1;
constexpr size_t BLOCK_FLAGS = TLSF_ALIGN_SIZE - 1;
constexpr size_t BLOCK_HEADER_SIZE = offsetof(block_t, next_free);
constexpr size_t BLOCK_SIZE_MIN = sizeof(block_t) - BLOCK_HEADER_SIZE; // room for the links
static_assert(BLOCK_HEADER_SIZE % TLSF_ALIGN_SIZE == 0 && BLOCK_SIZE_MIN % TLSF_ALIGN_SIZE == 0);

constexpr size_t align_up(size_t x) {
    return (x + TLSF_ALIGN_SIZE - 1) & ~(TLSF_ALIGN_SIZE - 1);
}
constexpr size_t align_down(size_t x) {
    return x & ~(TLSF_ALIGN_SIZE - 1);
}
inline unsigned fls(size_t x) {
    return 31u - unsigned(__builtin_clz(uint32_t(x)));
} // x != 0
inline unsigned ffs(uint32_t x) {
    return unsigned(__builtin_ctz(x));
} // x != 0

inline size_t block_size(const block_t *b) {
    return b->size_and_flags & ~BLOCK_FLAGS;
}
inline bool block_is_free(const block_t *b) {
    return (b->size_and_flags & BLOCK_FREE) != 0;
}
inline void block_set_size(block_t *b, size_t size) {
    b->size_and_flags = size | (b->size_and_flags & BLOCK_FLAGS);
}
inline void block_set_free(block_t *b, bool is_free) {
    b->size_and_flags = block_size(b) | (is_free ? BLOCK_FREE : 0);
}
inline void *block_payload(const block_t *b) {
    return reinterpret_cast<char *>(const_cast<block_t *>(b)) + BLOCK_HEADER_SIZE;
}
inline block_t *block_from_payload(const void *ptr) {
    return reinterpret_cast<block_t *>(const_cast<char *>(static_cast<const char *>(ptr)) -
                                       BLOCK_HEADER_SIZE);
}
inline block_t *block_next_phys(const block_t *b) {
    return reinterpret_cast<block_t *>(static_cast<char *>(block_payload(b)) + block_size(b));
}
// Re-points the successor's back link after b has changed size or identity.
inline void block_link_next(block_t *b) {
    block_next_phys(b)->prev_phys = b;
}

struct class_index_t {
    unsigned fl;
    unsigned sl;
};

// The class that holds blocks of exactly `size` bytes.
class_index_t mapping_insert(size_t size) {
    if (size < SMALL_BLOCK_SIZE) {
        return {0, unsigned(size / (SMALL_BLOCK_SIZE / SL_INDEX_COUNT))};
    }
    unsigned top = fls(size);
    unsigned sl = unsigned(size >> (top - SL_INDEX_COUNT_LOG2)) ^ SL_INDEX_COUNT;
    return {top - FL_INDEX_SHIFT + 1, sl};
}

// A request rounded up to the next class start, so that every block of the class found for it
// is large enough ("good fit": no list is searched element by element).
size_t round_request_to_class(size_t size) {
    if (size < SMALL_BLOCK_SIZE) {
        return size;
    }
    return size + (size_t(1) << (fls(size) - SL_INDEX_COUNT_LOG2)) - 1;
}

unsigned fl_count_for(size_t max_pool_bytes) {
    unsigned count = mapping_insert(max_pool_bytes).fl + 1;
    return count > FL_INDEX_COUNT_MAX ? FL_INDEX_COUNT_MAX : count;
}

} // namespace

// The control structure: the bitmaps and list heads, sized at creation. Invariants: bit fl of
// fl_bitmap is set exactly when sl_bitmap[fl] is non-zero; bit sl of sl_bitmap[fl] is set
// exactly when the list of class (fl, sl) is non-empty.
struct tlsf_control_t {
    uint32_t fl_count;
    uint32_t fl_bitmap;
    size_t max_block_size; // largest payload any class can hold
    tlsf_pool_t first_pool;
    // Followed by uint32_t sl_bitmap[fl_count], then block_t *heads[fl_count][SL_INDEX_COUNT].

    uint32_t *sl_bitmap() { return reinterpret_cast<uint32_t *>(this + 1); }
    block_t **heads(unsigned fl) {
        return reinterpret_cast<block_t **>(sl_bitmap() + fl_count) + fl * SL_INDEX_COUNT;
    }
};

namespace {

void insert_free_block(tlsf_t t, block_t *b) {
    class_index_t c = mapping_insert(block_size(b));
    block_t **head = &t->heads(c.fl)[c.sl];
    b->next_free = *head;
    b->prev_free = nullptr;
    if (*head != nullptr) {
        (*head)->prev_free = b;
    }
    *head = b;
    t->fl_bitmap |= 1u << c.fl;
    t->sl_bitmap()[c.fl] |= 1u << c.sl;
}

void remove_free_block(tlsf_t t, block_t *b) {
    class_index_t c = mapping_insert(block_size(b));
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        t->heads(c.fl)[c.sl] = b->next_free;
        if (b->next_free == nullptr) {
            t->sl_bitmap()[c.fl] &= ~(1u << c.sl);
            if (t->sl_bitmap()[c.fl] == 0) {
                t->fl_bitmap &= ~(1u << c.fl);
            }
        }
    }
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
}

// The first block of the first non-empty class at or above c, or null.
block_t *find_suitable_block(tlsf_t t, class_index_t c) {
    if (c.fl >= t->fl_count) {
        return nullptr;
    }
    uint32_t sl_map = t->sl_bitmap()[c.fl] & (~0u << c.sl);
    if (sl_map == 0) {
        uint32_t fl_map = t->fl_bitmap & (~0u << (c.fl + 1));
        if (fl_map == 0) {
            return nullptr;
        }
        c.fl = ffs(fl_map);
        sl_map = t->sl_bitmap()[c.fl];
    }
    return t->heads(c.fl)[ffs(sl_map)];
}

// A block of at least `size` bytes from the class that holds `size` itself, or null. Its list
// mixes blocks below and above the request, so it is searched one block at a time.
block_t *find_block_in_own_class(tlsf_t t, size_t size) {
    class_index_t c = mapping_insert(size);
    if (c.fl >= t->fl_count) {
        return nullptr;
    }
    for (block_t *b = t->heads(c.fl)[c.sl]; b != nullptr; b = b->next_free) {
        if (block_size(b) >= size) {
            return b;
        }
    }
    return nullptr;
}

// Cuts block b (allocated, or just taken off its list) down to `size` payload bytes when the
// rest can form a block of its own; the rest becomes free and merges with a free successor.
void trim_to_size(tlsf_t t, block_t *b, size_t size) {
    if (block_size(b) < size + BLOCK_HEADER_SIZE + BLOCK_SIZE_MIN) {
        return;
    }
    block_t *rest = reinterpret_cast<block_t *>(static_cast<char *>(block_payload(b)) + size);
    rest->prev_phys = b;
    rest->size_and_flags = (block_size(b) - size - BLOCK_HEADER_SIZE) | BLOCK_FREE;
    block_set_size(b, size);
    block_t *next = block_next_phys(rest);
    if (block_is_free(next)) {
        remove_free_block(t, next);
        block_set_size(rest, block_size(rest) + BLOCK_HEADER_SIZE + block_size(next));
    }
    block_link_next(rest);
    insert_free_block(t, rest);
}

// Adjusted payload size for a request, or 0 when no class can hold it.
size_t adjust_request(tlsf_t t, size_t bytes) {
    if (bytes == 0 || bytes > t->max_block_size) {
        return 0;
    }
    return align_up(bytes < BLOCK_SIZE_MIN ? BLOCK_SIZE_MIN : bytes);
}

} // namespace

size_t tlsf_size(size_t max_pool_bytes) {
    unsigned fl_count = fl_count_for(max_pool_bytes);
    return align_up(sizeof(tlsf_control_t) + fl_count * sizeof(uint32_t) +
                    fl_count * SL_INDEX_COUNT * sizeof(block_t *));
}

size_t tlsf_pool_overhead() {
    return 2 * BLOCK_HEADER_SIZE;
}
size_t tlsf_alloc_overhead() {
    return BLOCK_HEADER_SIZE;
}

tlsf_t tlsf_create(void *mem, size_t max_pool_bytes) {
    if (max_pool_bytes < tlsf_pool_overhead() + BLOCK_SIZE_MIN ||
        reinterpret_cast<uintptr_t>(mem) % TLSF_ALIGN_SIZE != 0) {
        return nullptr;
    }
    auto *t = static_cast<tlsf_t>(mem);
    std::memset(mem, 0, tlsf_size(max_pool_bytes));
    t->fl_count = fl_count_for(max_pool_bytes);
    // Class fl >= 1 holds [2^(fl + FL_INDEX_SHIFT - 1), 2^(fl + FL_INDEX_SHIFT)).
    unsigned top_bit = t->fl_count - 1 + FL_INDEX_SHIFT;
    t->max_block_size = align_down((size_t(1) << top_bit) - 1);
    return t;
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes) {
    size_t control = tlsf_size(max_pool_bytes);
    if (bytes <= control) {
        return nullptr;
    }
    tlsf_t t = tlsf_create(mem, max_pool_bytes);
    if (t == nullptr) {
        return nullptr;
    }
    t->first_pool = tlsf_add_pool(t, static_cast<char *>(mem) + control, bytes - control);
    return t->first_pool != nullptr ? t : nullptr;
}

tlsf_pool_t tlsf_get_pool(tlsf_t tlsf) {
    return tlsf->first_pool;
}

tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    uintptr_t start = align_up(reinterpret_cast<uintptr_t>(mem));
    uintptr_t end = align_down(reinterpret_cast<uintptr_t>(mem) + bytes);
    if (end <= start || end - start < tlsf_pool_overhead() + BLOCK_SIZE_MIN ||
        end - start - tlsf_pool_overhead() > tlsf->max_block_size) {
        return nullptr;
    }
    auto *first = reinterpret_cast<block_t *>(start);
    first->prev_phys = nullptr;
    first->size_and_flags = (end - start - tlsf_pool_overhead()) | BLOCK_FREE;
    // The end marker: an allocated block of size 0 that stops merging and pool walks.
    block_t *marker = block_next_phys(first);
    marker->prev_phys = first;
    marker->size_and_flags = 0;
    insert_free_block(tlsf, first);
    return first;
}

void tlsf_remove_pool(tlsf_t tlsf, tlsf_pool_t pool) {
    auto *first = static_cast<block_t *>(pool);
    if (block_is_free(first) && block_size(block_next_phys(first)) == 0) {
        remove_free_block(tlsf, first);
    }
}

void *tlsf_malloc(tlsf_t tlsf, size_t bytes) {
    size_t size = adjust_request(tlsf, bytes);
    if (size == 0) {
        return nullptr;
    }
    // Good fit: any block of the first non-empty class above the request's own will do. Only
    // when there is none is the request's own class searched for a block that happens to be
    // large enough, so that every request up to the largest free block is served.
    block_t *b = find_suitable_block(tlsf, mapping_insert(round_request_to_class(size)));
    if (b == nullptr) {
        b = find_block_in_own_class(tlsf, size);
    }
    if (b == nullptr) {
        return nullptr;
    }
    remove_free_block(tlsf, b);
    block_set_free(b, false);
    trim_to_size(tlsf, b, size);
    return block_payload(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    block_t *b = block_from_payload(ptr);
    block_set_free(b, true);
    block_t *prev = b->prev_phys;
    if (prev != nullptr && block_is_free(prev)) {
        remove_free_block(tlsf, prev);
        block_set_size(prev, block_size(prev) + BLOCK_HEADER_SIZE + block_size(b));
        b = prev;
    }
    block_t *next = block_next_phys(b);
    if (block_is_free(next)) {
        remove_free_block(tlsf, next);
        block_set_size(b, block_size(b) + BLOCK_HEADER_SIZE + block_size(next));
    }
    block_link_next(b);
    insert_free_block(tlsf, b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes) {
    if (ptr == nullptr) {
        return tlsf_malloc(tlsf, bytes);
    }
    if (bytes == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    size_t size = adjust_request(tlsf, bytes);
    if (size == 0) {
        return nullptr;
    }
    block_t *b = block_from_payload(ptr);
    size_t current = block_size(b);
    if (size > current) {
        block_t *next = block_next_phys(b);
        if (!block_is_free(next) || current + BLOCK_HEADER_SIZE + block_size(next) < size) {
            void *moved = tlsf_malloc(tlsf, bytes);
            if (moved != nullptr) {
                std::memcpy(moved, ptr, current);
                tlsf_free(tlsf, ptr);
            }
            return moved;
        }
        remove_free_block(tlsf, next);
        block_set_size(b, current + BLOCK_HEADER_SIZE + block_size(next));
        block_link_next(b);
    }
    trim_to_size(tlsf, b, size);
    return ptr;
}

size_t tlsf_block_size(const void *ptr) {
    return block_size(block_from_payload(ptr));
}

size_t tlsf_largest_free_size(tlsf_t tlsf) {
    if (tlsf->fl_bitmap == 0) {
        return 0;
    }
    // The highest non-empty class holds the largest free block; its list is not sorted.
    unsigned fl = fls(size_t(tlsf->fl_bitmap));
    unsigned sl = fls(size_t(tlsf->sl_bitmap()[fl]));
    size_t largest = 0;
    for (block_t *b = tlsf->heads(fl)[sl]; b != nullptr; b = b->next_free) {
        largest = block_size(b) > largest ? block_size(b) : largest;
    }
    return largest;
}

size_t tlsf_free_size(tlsf_t tlsf) {
    size_t total = 0;
    for (unsigned fl = 0; fl < tlsf->fl_count; fl++) {
        for (unsigned sl = 0; sl < SL_INDEX_COUNT; sl++) {
            for (block_t *b = tlsf->heads(fl)[sl]; b != nullptr; b = b->next_free) {
                total += block_size(b);
            }
        }
    }
    return total;
}

void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker_t walker, void *user) {
    for (auto *b = static_cast<block_t *>(pool); block_size(b) != 0; b = block_next_phys(b)) {
        walker(block_payload(b), block_size(b), !block_is_free(b), user);
    }
}

int tlsf_check(tlsf_t tlsf) {
    int errors = 0;
    for (unsigned fl = 0; fl < tlsf->fl_count; fl++) {
        uint32_t sl_map = tlsf->sl_bitmap()[fl];
        errors += ((tlsf->fl_bitmap >> fl) & 1) != (sl_map != 0);
        for (unsigned sl = 0; sl < SL_INDEX_COUNT; sl++) {
            block_t *head = tlsf->heads(fl)[sl];
            errors += ((sl_map >> sl) & 1) != (head != nullptr);
            block_t *prev = nullptr;
            for (block_t *b = head; b != nullptr; prev = b, b = b->next_free) {
                class_index_t c = mapping_insert(block_size(b));
                errors += !block_is_free(b) || c.fl != fl || c.sl != sl || b->prev_free != prev;
                // Free blocks are merged at once, so no free block has a free neighbour.
                errors += b->prev_phys != nullptr && block_is_free(b->prev_phys);
                errors += block_is_free(block_next_phys(b));
            }
        }
    }
    return errors;
}

int tlsf_check_pool(tlsf_t tlsf, tlsf_pool_t pool) {
    int errors = 0;
    block_t *prev = nullptr;
    auto *b = static_cast<block_t *>(pool);
    for (; block_size(b) != 0; prev = b, b = block_next_phys(b)) {
        errors += b->prev_phys != prev;
        errors += block_size(b) % TLSF_ALIGN_SIZE != 0 || block_size(b) < BLOCK_SIZE_MIN;
        errors += prev != nullptr && block_is_free(prev) && block_is_free(b);
        if (block_is_free(b)) {
            class_index_t c = mapping_insert(block_size(b));
            bool listed = false;
            for (block_t *f = tlsf->heads(c.fl)[c.sl]; f != nullptr && !listed; f = f->next_free) {
                listed = f == b;
            }
            errors += !listed;
        }
    }
    errors += b->prev_phys != prev || block_is_free(b);
    return errors;
}
