// Interning: lookup, run-time pools and text chunks.
//
// Pools form a chain from the newest (`kx_state_ctx.vm.last_pool`) back to the static pool; the
// qstr number of entry i of a pool is the pool's `total_prev_len` + i. The two constant pools
// come from the build; a run-time pool holds twice as many entries as the one before it, and is
// one heap block laid out as the header, `alloc` text pointers, `alloc` hashes, `alloc` lengths
// and then its hash index. The text of run-time names is packed, each with its zero byte, into
// pointer-free heap chunks of at least 128 bytes. Because the first string of a chunk starts at
// the chunk's first byte, the pool entry of that string keeps the whole chunk alive once the
// chunk is full.
//
// Finding a name: every run-time pool has a hash index, an open-addressing table of entry numbers
// (0 is an empty slot, i + 1 names entry i) probed linearly from the name's hash (every new
// string is looked up, so the first pools are not scanned either). A run-time pool's index has a
// power of two slots, at least one and a half times its capacity, so it never fills; the constant
// pools share one index made by the build. Finding a number: the constant pools are
// told apart by a comparison, the run-time pools by a directory of them (`qstr_pool_directory`
// in the state), and only past the directory by walking the chain.
#include "py/qstr.h"

#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

constexpr size_t chunk_min_bytes = 128;
constexpr size_t POOL_MIN_ALLOC = 20; // the smallest run-time pool a full heap falls back to

// Slots in the hash index of a run-time pool of `alloc` entries: a power of two with room for a
// third more than it holds.
inline size_t index_slots(size_t alloc) {
    const size_t want = alloc + alloc / 2;
    return want <= 4 ? 4 : size_t(1) << (32 - __builtin_clz(uint32_t(want - 1)));
}

// Index slots are 16 bits wide while every entry number fits, 32 beyond.
bool wide_index(size_t alloc) {
    return alloc >= 0xffff;
}

// Every run-time pool has an index (none is smaller than POOL_MIN_ALLOC); the constant pools have
// the build's.
constexpr size_t INDEXED_POOL_MIN = POOL_MIN_ALLOC;
bool has_index(size_t alloc) {
    return alloc >= INDEXED_POOL_MIN;
}

size_t pool_bytes(size_t alloc) {
    const size_t entries = alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
    const size_t index =
        has_index(alloc) ? index_slots(alloc) * (wide_index(alloc) ? sizeof(uint32_t) : sizeof(uint16_t)) : 0;
    return sizeof(qstr_pool_t) + ((entries + 3) & ~size_t(3)) + index;
}

bool text_matches(const qstr_pool_t *pool, size_t i, const char *str, size_t len, qstr_hash_t hash) {
    return pool->hashes[i] == hash && pool->lengths[i] == len && std::memcmp(pool->qstrs[i], str, len) == 0;
}

// The newest pool; before the interpreter first starts, the constant main pool.
const qstr_pool_t *newest_pool() {
    const qstr_pool_t *pool = KX_STATE_VM(last_pool);
    return pool != nullptr ? pool : &kx_qstr_const_pool;
}

// The run-time pool that holds q (a number past the constant ones): the directory is read from
// the oldest pool on, since the names a program uses most (those of its source) come first and
// the pools double in size.
const qstr_pool_t *find_runtime_pool(qstr q) {
    const qstr_pool_t *const *dir = KX_STATE_VM(qstr_pool_directory);
    const size_t n = KX_STATE_VM(qstr_pool_directory_len);
    for (size_t k = 0; k < n; k++) {
        if (q < dir[k]->total_prev_len + dir[k]->alloc) {
            return dir[k];
        }
    }
    const qstr_pool_t *pool = newest_pool();
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    return pool;
}

// The pool that holds q, with q turned into the index within it. Constant names are found
// directly, so compressed messages that name them expand even when no interpreter runs.
inline const qstr_pool_t *find_pool(qstr *q) {
    const qstr_pool_t *pool;
    if (*q < kx_qstr_const_count) {
        pool = *q < kx_qstr_const_pool.total_prev_len ? &kx_qstr_const_pool_static : &kx_qstr_const_pool;
    } else {
        pool = find_runtime_pool(*q);
    }
    *q -= pool->total_prev_len;
    return pool;
}

bool is_constant_pool(const qstr_pool_t *pool) {
    return pool == &kx_qstr_const_pool || pool == &kx_qstr_const_pool_static;
}

// Stores the text in the current chunk (opening a new one when it is full) and returns the copy.
const char *store_text(const char *str, size_t len) {
    const size_t n = len + 1;
    char *chunk = KX_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && KX_STATE_VM(qstr_last_used) + n > KX_STATE_VM(qstr_last_alloc)) {
        const size_t grown = KX_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            KX_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Give the unused tail back and start afresh.
            m_realloc_maybe(chunk, KX_STATE_VM(qstr_last_used), false);
            chunk = nullptr;
            KX_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t size = n < chunk_min_bytes ? chunk_min_bytes : n;
        chunk = static_cast<char *>(m_malloc_maybe_without_collect(size));
        if (chunk == nullptr) {
            size = n;
            chunk = static_cast<char *>(m_malloc_maybe_without_collect(size));
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        KX_STATE_VM(qstr_last_chunk) = chunk;
        KX_STATE_VM(qstr_last_alloc) = size;
        KX_STATE_VM(qstr_last_used) = 0;
    }
    char *text = chunk + KX_STATE_VM(qstr_last_used);
    std::memcpy(text, str, len);
    text[len] = 0;
    KX_STATE_VM(qstr_last_used) += n;
    return text;
}

// The hash and length arrays of a run-time pool, in the pool's own block after the pointers,
// and its hash index after them.
qstr_hash_t *writable_hashes(qstr_pool_t *pool) {
    return reinterpret_cast<qstr_hash_t *>(&pool->qstrs[pool->alloc]);
}
qstr_len_t *writable_lengths(qstr_pool_t *pool) {
    return reinterpret_cast<qstr_len_t *>(writable_hashes(pool) + pool->alloc);
}
void *pool_index(const qstr_pool_t *pool) {
    auto *lengths = reinterpret_cast<const uint8_t *>(pool->lengths);
    const uintptr_t end = reinterpret_cast<uintptr_t>(lengths + pool->alloc);
    return reinterpret_cast<void *>((end + 3) & ~uintptr_t(3));
}

// The entry of a run-time pool that holds the text, or -1.
template <typename slot_t>
ptrdiff_t index_find(const qstr_pool_t *pool, const char *str, size_t len, qstr_hash_t hash) {
    const slot_t *index = static_cast<const slot_t *>(pool_index(pool));
    const size_t mask = index_slots(pool->alloc) - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const size_t entry = index[slot];
        if (entry == 0) {
            return -1;
        }
        if (text_matches(pool, entry - 1, str, len, hash)) {
            return ptrdiff_t(entry - 1);
        }
    }
}

template <typename slot_t> void index_add(qstr_pool_t *pool, size_t entry, qstr_hash_t hash) {
    slot_t *index = static_cast<slot_t *>(pool_index(pool));
    const size_t mask = index_slots(pool->alloc) - 1;
    size_t slot = hash & mask;
    while (index[slot] != 0) {
        slot = (slot + 1) & mask;
    }
    index[slot] = static_cast<slot_t>(entry + 1);
}

// The constant name with this text, or the null qstr.
qstr find_constant(const char *str, size_t len, qstr_hash_t hash) {
    constexpr size_t mask = kx_qstr_const_index_size - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        qstr q = kx_qstr_const_index[slot];
        if (q == KX_QSTRnull) {
            return KX_QSTRnull;
        }
        const qstr_pool_t *pool = find_pool(&q);
        if (text_matches(pool, q, str, len, hash)) {
            return kx_qstr_const_index[slot];
        }
    }
}

// The newest pool with room for one more entry, adding a pool when it is full. Constant pools
// are never written, whatever their sizes.
qstr_pool_t *pool_with_room() {
    const qstr_pool_t *last = newest_pool();
    if (last->len < last->alloc && !is_constant_pool(last)) {
        // A run-time pool: heap memory, written through its own pointers.
        return const_cast<qstr_pool_t *>(last);
    }
    // Twice the size of the pool before; a heap that can't give that much gets a smaller pool
    // rather than no name at all.
    size_t new_alloc = last->alloc * 2;
    auto *pool = static_cast<qstr_pool_t *>(m_malloc_maybe(pool_bytes(new_alloc)));
    while (pool == nullptr && new_alloc > POOL_MIN_ALLOC) {
        new_alloc /= 2;
        pool = static_cast<qstr_pool_t *>(m_malloc_maybe(pool_bytes(new_alloc)));
    }
    if (pool == nullptr) {
        // The string just stored has no entry: no reference to a chunk it opened may remain.
        KX_STATE_VM(qstr_last_chunk) = nullptr;
        m_malloc_fail(new_alloc);
    }
    pool->prev = last;
    pool->total_prev_len = last->total_prev_len + last->len;
    pool->is_sorted = 0;
    pool->alloc = new_alloc;
    pool->len = 0;
    pool->hashes = writable_hashes(pool);
    pool->lengths = writable_lengths(pool);
    KX_STATE_VM(last_pool) = pool;
    if (KX_STATE_VM(qstr_pool_directory_len) < QSTR_POOL_DIRECTORY_LEN) {
        KX_STATE_VM(qstr_pool_directory)[KX_STATE_VM(qstr_pool_directory_len)++] = pool;
    }
    return pool;
}

} // namespace

static_assert(sizeof(qstr_pool_t) == 24);

void qstr_init() {
    qstr_reset();
}

void qstr_reset() {
    KX_STATE_VM(last_pool) = &kx_qstr_const_pool;
    KX_STATE_VM(qstr_last_chunk) = nullptr;
    KX_STATE_VM(qstr_last_alloc) = 0;
    KX_STATE_VM(qstr_last_used) = 0;
    KX_STATE_VM(qstr_pool_directory_len) = 0;
    KX_STATE_VM(qstr_runtime_longest) = 0;
}

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint32_t h = 5;
    for (size_t i = 0; i < len; ++i) {
        h = (h * 33) ^ data[i];
    }
    // Mix every bit into every other: the loop alone leaves the hashes of similar texts ("key1",
    // "key2", ...) close together, and linear probing makes long runs of them in a big table.
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    h &= QSTR_HASH_MASK;
    return h == 0 ? 1 : h;
}

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return KX_QSTRX_empty;
    }
    return qstr_find_strn_hashed(str, len, qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), len));
}

qstr qstr_find_strn_hashed(const char *str, size_t len, qstr_hash_t hash) {
    if (len == 0) {
        return KX_QSTRX_empty;
    }
    if (len > kx_qstr_const_longest && len > KX_STATE_VM(qstr_runtime_longest)) {
        return KX_QSTRnull; // longer than every name
    }
    for (const qstr_pool_t *pool = newest_pool(); !is_constant_pool(pool); pool = pool->prev) {
        ptrdiff_t i = -1;
        if (!has_index(pool->alloc)) {
            for (size_t e = 0; e < pool->len; e++) {
                if (text_matches(pool, e, str, len, hash)) {
                    i = ptrdiff_t(e);
                    break;
                }
            }
        } else if (wide_index(pool->alloc)) {
            i = index_find<uint32_t>(pool, str, len, hash);
        } else {
            i = index_find<uint16_t>(pool, str, len, hash);
        }
        if (i >= 0) {
            return static_cast<qstr>(pool->total_prev_len + size_t(i));
        }
    }
    return len <= kx_qstr_const_longest ? find_constant(str, len, hash) : KX_QSTRnull;
}

qstr qstr_from_strn(const char *str, size_t len) {
    if (len == 0) {
        return KX_QSTRX_empty;
    }
    const qstr_hash_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), len);
    qstr q = qstr_find_strn_hashed(str, len, hash);
    if (q != KX_QSTRnull) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        kx_raise_msg(&kx_type_RuntimeError, KX_ERROR_TEXT("name too long"));
    }
    const char *text = store_text(str, len);
    qstr_pool_t *pool = pool_with_room();
    const size_t index = pool->len;
    writable_hashes(pool)[index] = hash;
    writable_lengths(pool)[index] = static_cast<qstr_len_t>(len);
    pool->qstrs[index] = text;
    pool->len = index + 1;
    if (has_index(pool->alloc)) {
        if (wide_index(pool->alloc)) {
            index_add<uint32_t>(pool, index, hash);
        } else {
            index_add<uint16_t>(pool, index, hash);
        }
    }
    if (len > KX_STATE_VM(qstr_runtime_longest)) {
        KX_STATE_VM(qstr_runtime_longest) = static_cast<uint8_t>(len);
    }
    return static_cast<qstr>(pool->total_prev_len + index);
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, std::strlen(str));
}

qstr_hash_t qstr_hash(qstr q) {
    const qstr_pool_t *pool = find_pool(&q);
    return pool->hashes[q];
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(&q);
    return pool->lengths[q];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(&q);
    return pool->qstrs[q];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(&q);
    *len = pool->lengths[q];
    return reinterpret_cast<const uint8_t *>(pool->qstrs[q]);
}
