// Interning: lookup, run-time pools and text chunks.
//
// Pools form a chain from the newest (`kx_state_ctx.vm.last_pool`) back to the static pool; the
// qstr number of entry i of a pool is the pool's `total_prev_len` + i. The two constant pools
// come from the build; a run-time pool holds twice as many entries as the one before it, and is
// one heap block laid out as the header, `alloc` text pointers, then `alloc` hashes and `alloc`
// lengths. The text of run-time names is packed, each with its zero byte, into pointer-free heap
// chunks of at least 128 bytes. Because the first string of a chunk starts at the chunk's first
// byte, the pool entry of that string keeps the whole chunk alive once the chunk is full.
#include "py/qstr.h"

#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

constexpr size_t chunk_min_bytes = 128;

// The newest pool; before the interpreter first starts, the constant main pool.
const qstr_pool_t *newest_pool() {
    const qstr_pool_t *pool = KX_STATE_VM(last_pool);
    return pool != nullptr ? pool : &kx_qstr_const_pool;
}

// The pool that holds q, with q turned into the index within it. Constant names are found
// directly, so compressed messages that name them expand even when no interpreter runs.
const qstr_pool_t *find_pool(qstr *q) {
    const qstr_pool_t *pool;
    if (*q < kx_qstr_const_count) {
        pool = *q < kx_qstr_const_pool.total_prev_len ? &kx_qstr_const_pool_static : &kx_qstr_const_pool;
    } else {
        pool = newest_pool();
        while (*q < pool->total_prev_len) {
            pool = pool->prev;
        }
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

// The hash and length arrays of a run-time pool, in the pool's own block after the pointers.
qstr_hash_t *writable_hashes(qstr_pool_t *pool) {
    return reinterpret_cast<qstr_hash_t *>(&pool->qstrs[pool->alloc]);
}
qstr_len_t *writable_lengths(qstr_pool_t *pool) {
    return writable_hashes(pool) + pool->alloc;
}

// The newest pool with room for one more entry, adding a pool when it is full. Constant pools
// are never written, whatever their sizes.
qstr_pool_t *pool_with_room() {
    const qstr_pool_t *last = newest_pool();
    if (last->len < last->alloc && !is_constant_pool(last)) {
        // A run-time pool: heap memory, written through its own pointers.
        return const_cast<qstr_pool_t *>(last);
    }
    const size_t new_alloc = last->alloc * 2;
    const size_t bytes =
        sizeof(qstr_pool_t) + new_alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
    auto *pool = static_cast<qstr_pool_t *>(m_malloc_maybe(bytes));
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
    return pool;
}

} // namespace

static_assert(sizeof(qstr_pool_t) == 24, "a run-time pool is 24 + 6 bytes per entry");

void qstr_init() {
    qstr_reset();
}

void qstr_reset() {
    KX_STATE_VM(last_pool) = &kx_qstr_const_pool;
    KX_STATE_VM(qstr_last_chunk) = nullptr;
    KX_STATE_VM(qstr_last_alloc) = 0;
    KX_STATE_VM(qstr_last_used) = 0;
}

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint8_t h = 5;
    for (size_t i = 0; i < len; ++i) {
        h = static_cast<uint8_t>((h * 33) ^ data[i]);
    }
    return h == 0 ? 1 : h;
}

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return KX_QSTRX_empty;
    }
    const qstr_hash_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(str), len);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t low = 0;
        size_t high = pool->len - 1;
        if (pool->is_sorted) {
            // Narrow the range by bisection on a prefix comparison; the scan below checks lengths.
            while (high - low > 1) {
                const size_t mid = (low + high) / 2;
                if (std::strncmp(str, pool->qstrs[mid], len) > 0) {
                    low = mid;
                } else {
                    high = mid;
                }
            }
        }
        for (size_t i = low; i <= high; ++i) {
            if (pool->hashes[i] == hash && pool->lengths[i] == len &&
                std::memcmp(pool->qstrs[i], str, len) == 0) {
                return static_cast<qstr>(pool->total_prev_len + i);
            }
        }
    }
    return KX_QSTRnull;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != KX_QSTRnull) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        kx_raise_msg(&kx_type_RuntimeError, KX_ERROR_TEXT("name too long"));
    }
    const char *text = store_text(str, len);
    const qstr_hash_t hash = qstr_compute_hash(reinterpret_cast<const uint8_t *>(text), len);
    qstr_pool_t *pool = pool_with_room();
    const size_t index = pool->len;
    writable_hashes(pool)[index] = hash;
    writable_lengths(pool)[index] = static_cast<qstr_len_t>(len);
    pool->qstrs[index] = text;
    pool->len = index + 1;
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
