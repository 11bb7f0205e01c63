// Hash maps and hash sets.
//
// `kx_map_t` is the one name table of the interpreter: module globals, class and type locals,
// keyword arguments, instance members and the `dict` types all use it. It has three modes:
//
//   hash     open addressing with linear probing over `alloc` slots. A slot key of KX_OBJ_NULL
//            has never been used and ends a probe; KX_OBJ_SENTINEL marks a deleted entry that a
//            probe steps over and an insertion may reuse. A new key that would fill the table
//            beyond three quarters grows it first, through a fixed ladder of sizes (2, 4, 6, 8,
//            10, 12, 17, 23, ...), so a probe, and the search for a missing key, stay short; and
//            an insertion whose probe crossed a long stretch of deleted entries rebuilds the
//            table without them.
//   ordered  the live entries are slots 0 ... used - 1 in insertion order, searched linearly;
//            slots from `used` on hold no live key. The table grows 4 slots at a time.
//   fixed    an ordered table in read-only memory (`is_fixed`): only plain lookups are allowed.
//            The constant tables of built-in modules and types are fixed maps built by
//            KX_DEFINE_CONST_MAP_TABLE below.
//
// `all_keys_are_qstrs` stays set while every key ever stored was a qstr handle; such a map
// compares keys by handle alone and answers a lookup of a non-string key without hashing it.
//
// `kx_set_t` is the hash set behind `set` and `frozenset`: the same probing and markers, with no
// qstr shortcut and no ordered or fixed mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct kx_map_elem_t {
    kx_obj_t key;
    kx_obj_t value;
};

// The four flag and count fields share the first word: bit 0 all_keys_are_qstrs, bit 1 is_fixed,
// bit 2 is_ordered, bits 3-31 used.
struct kx_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : 29;
    size_t alloc;
    kx_map_elem_t *table;
};
static_assert(sizeof(kx_map_t) == 3 * sizeof(void *));

enum kx_map_lookup_kind_t : uint8_t {
    KX_MAP_LOOKUP = 0,
    KX_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    KX_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    KX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3, // sets only
};

// A slot holds a live entry (neither never-used nor deleted).
constexpr bool kx_map_key_is_filled(kx_obj_t key) {
    return key != KX_OBJ_NULL && key != KX_OBJ_SENTINEL;
}
inline bool kx_map_slot_is_filled(const kx_map_t *map, size_t pos) {
    return kx_map_key_is_filled(map->table[pos].key);
}

// ---------------------------------------------------------------------------------------------
// Maps.

// An empty hash map with a zeroed table of n slots (no table when n is 0).
void kx_map_init(kx_map_t *map, size_t n);
// Slots a hash table needs to take n entries without growing (the load limit is three quarters).
constexpr size_t kx_map_slots_for(size_t n) {
    return n + (n + 2) / 3;
}
// A fixed map over an existing array of n key/value pairs (2n handles), for example the keyword
// arguments of a call. The array is never written through the map.
void kx_map_init_fixed_table(kx_map_t *map, size_t n, const kx_obj_t *table);
// Frees the table unless fixed; alloc and used become 0, the flags are kept.
void kx_map_deinit(kx_map_t *map);
// Frees the table unless fixed and leaves an empty, non-fixed map that keeps its ordering.
void kx_map_clear(kx_map_t *map);

// Finds, adds or removes key; returns the slot or null.
//   KX_MAP_LOOKUP                   the slot holding key, or null.
//   KX_MAP_LOOKUP_ADD_IF_NOT_FOUND  the slot holding key; a new key gets a slot whose value is
//                                   KX_OBJ_NULL, which the caller fills.
//   KX_MAP_LOOKUP_REMOVE_IF_FOUND   the removed entry's slot (its key is no longer live, its value
//                                   is the removed value for the caller to read), or null.
// Adding to or removing from a fixed map is a programming error: callers that can meet a fixed
// map (the dictionary operations) check with kx_ensure_not_fixed first. Raises TypeError for an
// unhashable key and MemoryError when the table cannot grow (the map is then unchanged).
kx_map_elem_t *kx_map_lookup(kx_map_t *map, kx_obj_t key, kx_map_lookup_kind_t kind);
// A plain lookup in a map that may be constant.
const kx_map_elem_t *kx_map_lookup(const kx_map_t *map, kx_obj_t key);
// Grows a hash map to the next size of the ladder and inserts every entry again.
void kx_map_rehash(kx_map_t *map);

// The next live slot at or after *cur (which is advanced past it), or null at the end. Walks the
// slots in table order: insertion order for ordered and fixed maps.
kx_map_elem_t *kx_map_iter_next(const kx_map_t *map, size_t *cur);

// The first size of the ladder that is at least x; past the ladder, x + x/2 made odd.
size_t get_hash_alloc_greater_or_equal_to(size_t x);

// ---------------------------------------------------------------------------------------------
// Constant maps.
//
// A constant table is an array of kx_rom_map_elem_t, laid out exactly like kx_map_elem_t but
// built from values the compiler can place in read-only memory (a handle holding a pointer can't
// be computed in a constant expression, a pointer member can):
//
//   const kx_rom_map_elem_t my_table[] = {
//       {KX_ROM_QSTR(KX_QSTR_clear), KX_ROM_PTR(&my_clear_obj)},
//       {KX_ROM_QSTR(KX_QSTR_limit), KX_ROM_INT(8)},
//   };
//   KX_DEFINE_CONST_DICT(my_locals_dict, my_table);
//
// KX_DEFINE_CONST_DICT (py/objdict.h) wraps the table in a constant `dict` record;
// KX_CONST_MAP_INIT gives the bare fixed map for records that embed one.
union kx_rom_obj_t {
    kx_obj_t u;
    const void *p;
};
static_assert(sizeof(kx_rom_obj_t) == sizeof(kx_obj_t));

struct kx_rom_map_elem_t {
    kx_rom_obj_t key;
    kx_rom_obj_t value;
};
static_assert(sizeof(kx_rom_map_elem_t) == sizeof(kx_map_elem_t));

#define KX_ROM_QSTR(q) (kx_rom_obj_t{.u = KX_OBJ_NEW_QSTR(q)})
#define KX_ROM_INT(i) (kx_rom_obj_t{.u = KX_OBJ_NEW_SMALL_INT(i)})
#define KX_ROM_PTR(ptr) (kx_rom_obj_t{.p = (ptr)})
// An immediate handle (None, True, False, a float).
#define KX_ROM_IMMEDIATE(h) (kx_rom_obj_t{.u = (h)})

template <size_t N> constexpr size_t kx_rom_table_len(const kx_rom_map_elem_t (&)[N]) {
    return N;
}

// A fixed, ordered, qstr-keyed map over a constant table: used = alloc = the number of entries.
#define KX_CONST_MAP_INIT(table)                                                                             \
    kx_map_t {                                                                                               \
        1, 1, 1, kx_rom_table_len(table), kx_rom_table_len(table), (kx_map_elem_t *)(table)                  \
    }

// ---------------------------------------------------------------------------------------------
// Sets.

struct kx_set_t {
    size_t alloc;
    size_t used;
    kx_obj_t *table;
};

void kx_set_init(kx_set_t *set, size_t n);
// Bit 0 of kind adds a missing item, bit 1 removes a present one (3 toggles membership). Returns
// the element found (also when it was just removed) or the item just added, else null.
kx_obj_t kx_set_lookup(kx_set_t *set, kx_obj_t item, kx_map_lookup_kind_t kind);
void kx_set_rehash(kx_set_t *set);
// Removes and returns the live element in the lowest slot, or null when the set is empty.
kx_obj_t kx_set_remove_first(kx_set_t *set);
void kx_set_clear(kx_set_t *set);
