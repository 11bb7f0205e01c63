// Hash maps and hash sets: lookup, insertion, removal and growth (see map.h for the modes and
// the slot markers).
//
// Two things shape the code. First, a lookup may call back into Python: hashing a key and
// comparing two keys can run user code, which can raise or even change the map being searched.
// So nothing is changed before the last call that can raise, and a search restarts whenever the
// table it was walking was replaced under it. Second, growth never leaves a map half-built: a
// rehash fills a new table on the side and only then takes it over.
#include "py/map.h"

#include <cstring>

#include "py/misc.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// Sizes a hash table passes through as it grows. Primes from 17 on keep the probe start spread
// out for keys whose hashes share factors.
constexpr size_t hash_allocation_sizes[] = {
    0,   2,   4,   6,   8,   10,  12,   17,   23,   29,   37,   47,   59,    73,    97,    127,   167,
    223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(sizeof(hash_allocation_sizes) / sizeof(hash_allocation_sizes[0]) == 34);

// Ordered tables grow by this many slots at a time.
constexpr size_t ORDERED_GROWTH = 4;

// A hash table takes a new key without growing while it stays at most three quarters full.
inline bool over_load_limit(size_t used_after, size_t alloc) {
    return used_after * 4 > alloc * 3;
}

// An insertion whose probe stepped over this many deleted slots, and over a quarter of the
// table, rebuilds the table without them: a table that keys pass through (added, then removed)
// would otherwise fill with markers that every search of a missing key has to walk.
constexpr size_t DELETED_RUN_LIMIT = 8;
inline bool too_many_deleted(size_t deleted_seen, size_t alloc) {
    return deleted_seen > DELETED_RUN_LIMIT && deleted_seen * 4 > alloc;
}

bool rehash_to(kx_map_t *map, size_t new_alloc, bool optional);

kx_map_elem_t *new_elem_table(size_t n) {
    return static_cast<kx_map_elem_t *>(m_malloc(n * sizeof(kx_map_elem_t)));
}

// A heap string of exactly `str` or `bytes` (whose hash and equality need no user code).
inline bool is_heap_str(kx_obj_t o) {
    if (!kx_obj_is_obj(o) || o == KX_OBJ_NULL) {
        return false;
    }
    const kx_obj_type_t *type = KX_OBJ_TO_PTR<kx_obj_base_t>(o)->type;
    return type == &kx_type_str || type == &kx_type_bytes;
}

// The probe start value of a key: the qstr's stored hash, or the HASH operation (which raises
// for unhashable objects). Small ints and the strings' own hashes are taken directly, as the
// HASH operation would give them.
inline size_t key_hash(kx_obj_t key) {
    if (kx_obj_is_qstr(key)) {
        return qstr_hash(KX_OBJ_QSTR_VALUE(key));
    }
    if (kx_obj_is_small_int(key)) {
        return static_cast<size_t>(KX_OBJ_SMALL_INT_VALUE(key));
    }
    if (is_heap_str(key)) {
        return kx_obj_str_get_hash(key);
    }
    return static_cast<size_t>(KX_OBJ_SMALL_INT_VALUE(kx_unary_op(KX_UNARY_OP_HASH, key)));
}

// Two different handles of text (a qstr or a heap `str`) are equal: compared as
// kx_obj_str_equal would, with no user code and so no change to any table.
inline bool plain_text(kx_obj_t o) {
    return kx_obj_is_qstr(o) || kx_obj_is_exact_type(o, &kx_type_str);
}

// Sets hash every element with the HASH operation; there is no qstr shortcut.
size_t element_hash(kx_obj_t item) {
    return static_cast<size_t>(KX_OBJ_SMALL_INT_VALUE(kx_unary_op(KX_UNARY_OP_HASH, item)));
}

// The next slot of a probe, wrapping at the end of the table.
inline size_t next_slot(size_t pos, size_t alloc) {
    return pos + 1 < alloc ? pos + 1 : 0;
}

// Stores a new key into a free slot of map.
kx_map_elem_t *claim_slot(kx_map_t *map, kx_map_elem_t *slot, kx_obj_t key) {
    slot->key = key;
    slot->value = KX_OBJ_NULL;
    map->used += 1;
    if (!kx_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

// A stored key matches the searched one: the same handle, or equal when a full comparison is
// needed. `table_changed` is set when the comparison (user code) replaced the table.
bool keys_match(const kx_map_t *map, kx_obj_t stored, kx_obj_t key, bool compare_only_ptrs,
                bool *table_changed) {
    if (stored == key) {
        return true;
    }
    if (compare_only_ptrs || (kx_obj_is_small_int(stored) && kx_obj_is_small_int(key))) {
        return false;
    }
    if (plain_text(stored) && plain_text(key)) {
        return kx_obj_str_get_hash(stored) == kx_obj_str_get_hash(key) && kx_obj_str_equal(stored, key);
    }
    const kx_map_elem_t *table = map->table;
    const size_t alloc = map->alloc;
    bool equal = kx_obj_equal(stored, key);
    *table_changed = map->table != table || map->alloc != alloc;
    return equal && !*table_changed;
}

kx_map_elem_t *ordered_lookup(kx_map_t *map, kx_obj_t key, kx_map_lookup_kind_t kind,
                              bool compare_only_ptrs) {
restart:
    for (size_t i = 0; i < map->used; ++i) {
        kx_map_elem_t *slot = &map->table[i];
        bool table_changed = false;
        if (!keys_match(map, slot->key, key, compare_only_ptrs, &table_changed)) {
            if (table_changed) {
                goto restart;
            }
            continue;
        }
        if (kind & KX_MAP_LOOKUP_REMOVE_IF_FOUND) {
            // Close the gap; the removed value waits in the slot just past the last entry.
            kx_obj_t value = slot->value;
            map->used -= 1;
            std::memmove(slot, slot + 1, (map->used - i) * sizeof(kx_map_elem_t));
            slot = &map->table[map->used];
            slot->key = KX_OBJ_NULL;
            slot->value = value;
        }
        return slot;
    }
    if (!(kind & KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        // m_realloc raises before anything changes; the new slots must read as never used.
        const size_t new_alloc = map->alloc + ORDERED_GROWTH;
        map->table = static_cast<kx_map_elem_t *>(m_realloc(map->table, new_alloc * sizeof(kx_map_elem_t)));
        std::memset(&map->table[map->alloc], 0, ORDERED_GROWTH * sizeof(kx_map_elem_t));
        map->alloc = new_alloc;
    }
    return claim_slot(map, &map->table[map->used], key);
}

kx_map_elem_t *hash_lookup(kx_map_t *map, kx_obj_t key, kx_map_lookup_kind_t kind, bool compare_only_ptrs) {
    const bool add = kind & KX_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    if (map->alloc == 0 && !add) {
        return nullptr;
    }
    const size_t hash = key_hash(key);
restart:
    if (map->alloc == 0) {
        // Empty from the start, or emptied by user code while this lookup ran.
        if (!add) {
            return nullptr;
        }
        kx_map_rehash(map);
        goto restart;
    }
    const size_t alloc = map->alloc;
    const size_t start = hash % alloc;
    kx_map_elem_t *first_deleted = nullptr;
    size_t deleted_seen = 0;
    size_t pos = start;
    for (;;) {
        kx_map_elem_t *slot = &map->table[pos];
        if (slot->key == KX_OBJ_NULL) {
            if (!add) {
                return nullptr;
            }
            // Growing early (or rebuilding without the deleted entries) is for speed: without
            // the memory for it, the key goes into this table, which still has room.
            if (too_many_deleted(deleted_seen, alloc) &&
                rehash_to(map, get_hash_alloc_greater_or_equal_to(kx_map_slots_for(map->used + 1)), true)) {
                goto restart;
            }
            if (first_deleted != nullptr) {
                return claim_slot(map, first_deleted, key);
            }
            if (over_load_limit(map->used + 1, alloc) &&
                rehash_to(map, get_hash_alloc_greater_or_equal_to(alloc + 1), true)) {
                goto restart;
            }
            return claim_slot(map, slot, key);
        }
        if (slot->key == KX_OBJ_SENTINEL) {
            deleted_seen += 1;
            if (first_deleted == nullptr) {
                first_deleted = slot;
            }
        } else {
            bool table_changed = false;
            if (keys_match(map, slot->key, key, compare_only_ptrs, &table_changed)) {
                if (kind & KX_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    map->used -= 1;
                    // Nothing probes past a never-used slot, so a removal just before one can
                    // leave a never-used slot too.
                    slot->key =
                        map->table[next_slot(pos, alloc)].key == KX_OBJ_NULL ? KX_OBJ_NULL : KX_OBJ_SENTINEL;
                }
                return slot;
            }
            if (table_changed) {
                goto restart;
            }
        }
        pos = next_slot(pos, alloc);
        if (pos == start) {
            // Every slot was probed: the table is full of live and deleted entries.
            if (!add) {
                return nullptr;
            }
            if (first_deleted != nullptr) {
                return claim_slot(map, first_deleted, key);
            }
            kx_map_rehash(map);
            goto restart;
        }
    }
}

} // namespace

namespace {

// Moves every entry of a hash map into a new table of new_alloc slots (at least its live entries).
// An optional rehash gives up (false, the map unchanged) when the heap has no room for the table;
// any other raises MemoryError then.
bool rehash_to(kx_map_t *map, size_t new_alloc, bool optional) {
    // The entries go into the new table on the side, so that a failure (no memory, or a raising
    // __hash__) leaves the map untouched; then the map takes it over. The keys are known to be
    // distinct, so each goes straight into the first never-used slot of its probe and no key
    // comparison (no user __eq__) is made.
    kx_map_elem_t *old_table = map->table;
    const size_t old_alloc = map->alloc;
    const size_t old_used = map->used;
    kx_map_elem_t *new_table =
        optional ? static_cast<kx_map_elem_t *>(m_malloc_maybe(new_alloc * sizeof(kx_map_elem_t)))
                 : new_elem_table(new_alloc);
    if (new_table == nullptr) {
        return false;
    }
    bool all_keys_are_qstrs = true;
    for (size_t i = 0; i < old_alloc; ++i) {
        const kx_map_elem_t old = old_table[i];
        if (!kx_map_key_is_filled(old.key)) {
            continue;
        }
        size_t pos = key_hash(old.key) % new_alloc;
        if (map->table != old_table || map->used != old_used) {
            // A __hash__ changed the map. Leave it as that code left it: the caller probes again
            // and grows the table again if it is still full.
            return true;
        }
        while (new_table[pos].key != KX_OBJ_NULL) {
            pos = next_slot(pos, new_alloc);
        }
        new_table[pos] = old;
        all_keys_are_qstrs = all_keys_are_qstrs && kx_obj_is_qstr(old.key);
    }
    map->alloc = new_alloc;
    map->table = new_table;
    map->all_keys_are_qstrs = all_keys_are_qstrs;
    m_free(old_table);
    return true;
}

} // namespace

size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (size_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Past the ladder: grow by half and keep the size odd.
    return (x + x / 2) | 1;
}

void kx_map_init(kx_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : new_elem_table(n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void kx_map_init_fixed_table(kx_map_t *map, size_t n, const kx_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = reinterpret_cast<kx_map_elem_t *>(const_cast<kx_obj_t *>(table));
}

void kx_map_deinit(kx_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->used = 0;
    map->alloc = 0;
}

void kx_map_clear(kx_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
    map->is_fixed = 0;
    map->all_keys_are_qstrs = 1;
}

void kx_map_rehash(kx_map_t *map) {
    rehash_to(map, get_hash_alloc_greater_or_equal_to(map->alloc + 1), false);
}

kx_map_elem_t *kx_map_lookup(kx_map_t *map, kx_obj_t key, kx_map_lookup_kind_t kind) {
    if (kind == KX_MAP_LOOKUP && map->all_keys_are_qstrs && map->is_ordered && kx_obj_is_qstr(key)) {
        // A name in an ordered or constant table (the methods of a built-in type, a module's
        // names): a scan comparing handles alone.
        kx_map_elem_t *table = map->table;
        for (size_t i = 0, n = map->used; i < n; ++i) {
            if (table[i].key == key) {
                return &table[i];
            }
        }
        return nullptr;
    }
    if (kind == KX_MAP_LOOKUP && map->all_keys_are_qstrs && !map->is_ordered && kx_obj_is_qstr(key)) {
        // The commonest lookup (a name in globals, a class or an instance): only handles compare.
        const size_t alloc = map->alloc;
        if (alloc == 0) {
            return nullptr;
        }
        const size_t start = qstr_hash(KX_OBJ_QSTR_VALUE(key)) % alloc;
        size_t pos = start;
        do {
            kx_map_elem_t *slot = &map->table[pos];
            if (slot->key == key) {
                return slot;
            }
            if (slot->key == KX_OBJ_NULL) {
                return nullptr;
            }
            pos = next_slot(pos, alloc);
        } while (pos != start);
        return nullptr;
    }
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !kx_obj_is_qstr(key)) {
        if (kx_obj_is_exact_type(key, &kx_type_str) ||
            (kx_obj_is_obj(key) && (kx_obj_get_type(key)->flags & KX_TYPE_FLAG_USER_CLASS))) {
            // An uninterned string may equal an interned key, and so may an instance of a
            // class (a str subclass, or one with its own __eq__).
            compare_only_ptrs = false;
        } else if (!(kind & KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
            return nullptr; // only strings can equal the qstr keys here
        }
    }
    if (map->is_ordered) {
        return ordered_lookup(map, key, kind, compare_only_ptrs);
    }
    return hash_lookup(map, key, kind, compare_only_ptrs);
}

const kx_map_elem_t *kx_map_lookup(const kx_map_t *map, kx_obj_t key) {
    return kx_map_lookup(const_cast<kx_map_t *>(map), key, KX_MAP_LOOKUP);
}

kx_map_elem_t *kx_map_iter_next(const kx_map_t *map, size_t *cur) {
    for (size_t i = *cur; i < map->alloc; ++i) {
        if (kx_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sets.

void kx_set_init(kx_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : static_cast<kx_obj_t *>(m_malloc(n * sizeof(kx_obj_t)));
}

namespace {

bool set_rehash_to(kx_set_t *set, size_t new_alloc, bool optional) {
    // As for maps: fill the new table on the side, with no comparisons between the distinct
    // elements, and take it over only when it is complete; an optional rehash gives up without
    // the memory.
    kx_obj_t *old_table = set->table;
    const size_t old_alloc = set->alloc;
    const size_t old_used = set->used;
    auto *new_table = static_cast<kx_obj_t *>(optional ? m_malloc_maybe(new_alloc * sizeof(kx_obj_t))
                                                       : m_malloc(new_alloc * sizeof(kx_obj_t)));
    if (new_table == nullptr) {
        return false;
    }
    for (size_t i = 0; i < old_alloc; ++i) {
        const kx_obj_t elem = old_table[i];
        if (!kx_map_key_is_filled(elem)) {
            continue;
        }
        size_t pos = element_hash(elem) % new_alloc;
        if (set->table != old_table || set->used != old_used) {
            return true; // a __hash__ changed the set: the caller probes again
        }
        while (new_table[pos] != KX_OBJ_NULL) {
            pos = next_slot(pos, new_alloc);
        }
        new_table[pos] = elem;
    }
    set->alloc = new_alloc;
    set->table = new_table;
    m_free(old_table);
    return true;
}

} // namespace

void kx_set_rehash(kx_set_t *set) {
    set_rehash_to(set, get_hash_alloc_greater_or_equal_to(set->alloc + 1), false);
}

kx_obj_t kx_set_lookup(kx_set_t *set, kx_obj_t item, kx_map_lookup_kind_t kind) {
    const bool add = kind & KX_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    if (set->alloc == 0 && !add) {
        return KX_OBJ_NULL;
    }
    const size_t hash = element_hash(item);
restart:
    if (set->alloc == 0) {
        if (!add) {
            return KX_OBJ_NULL;
        }
        kx_set_rehash(set);
        goto restart;
    }
    const size_t alloc = set->alloc;
    const size_t start = hash % alloc;
    kx_obj_t *first_deleted = nullptr;
    size_t deleted_seen = 0;
    size_t pos = start;
    for (;;) {
        kx_obj_t *slot = &set->table[pos];
        const kx_obj_t elem = *slot;
        if (elem == KX_OBJ_NULL) {
            if (!add) {
                return KX_OBJ_NULL;
            }
            if (too_many_deleted(deleted_seen, alloc) &&
                set_rehash_to(set, get_hash_alloc_greater_or_equal_to(kx_map_slots_for(set->used + 1)),
                              true)) {
                goto restart;
            }
            if (first_deleted == nullptr && over_load_limit(set->used + 1, alloc) &&
                set_rehash_to(set, get_hash_alloc_greater_or_equal_to(alloc + 1), true)) {
                goto restart;
            }
            *(first_deleted != nullptr ? first_deleted : slot) = item;
            set->used += 1;
            return item;
        }
        if (elem == KX_OBJ_SENTINEL) {
            deleted_seen += 1;
            if (first_deleted == nullptr) {
                first_deleted = slot;
            }
        } else {
            bool equal = elem == item;
            if (!equal) {
                const kx_obj_t *table = set->table;
                equal = kx_obj_equal(elem, item);
                if (set->table != table || set->alloc != alloc) {
                    goto restart; // user code replaced the table
                }
            }
            if (equal) {
                if (kind & KX_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    set->used -= 1;
                    *slot = set->table[next_slot(pos, alloc)] == KX_OBJ_NULL ? KX_OBJ_NULL : KX_OBJ_SENTINEL;
                }
                return elem;
            }
        }
        pos = next_slot(pos, alloc);
        if (pos == start) {
            if (!add) {
                return KX_OBJ_NULL;
            }
            if (first_deleted != nullptr) {
                *first_deleted = item;
                set->used += 1;
                return item;
            }
            kx_set_rehash(set);
            goto restart;
        }
    }
}

kx_obj_t kx_set_remove_first(kx_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; ++pos) {
        const kx_obj_t elem = set->table[pos];
        if (kx_map_key_is_filled(elem)) {
            set->used -= 1;
            set->table[pos] =
                set->table[next_slot(pos, set->alloc)] == KX_OBJ_NULL ? KX_OBJ_NULL : KX_OBJ_SENTINEL;
            return elem;
        }
    }
    return KX_OBJ_NULL;
}

void kx_set_clear(kx_set_t *set) {
    m_free(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
