// Hash maps and hash sets: probe sequences and deletion markers, the growth ladder, the qstr-only
// shortcut, ordered and fixed tables, robustness against keys whose hash or equality raises or
// changes the map, and a randomised run against a reference model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "obj_test_support.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::qstr_obj;
using obj_test::raised_by;

class MapTest : public obj_test::InterpreterOf<256 * 1024> {};

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

kx_obj_t heap_str(const char *s) {
    return kx_obj_new_str_copy(&kx_type_str, reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

void put(kx_map_t *map, kx_obj_t key, kx_obj_t value) {
    kx_map_lookup(map, key, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

kx_obj_t get(kx_map_t *map, kx_obj_t key) {
    kx_map_elem_t *e = kx_map_lookup(map, key, KX_MAP_LOOKUP);
    return e == nullptr ? KX_OBJ_NULL : e->value;
}

// A key object with a chosen hash, equal to keys of its type with the same id. Its hash can be
// made to raise, and a comparison can run a hook (standing in for user __hash__ / __eq__ code).
struct hooked_key_t {
    kx_obj_base_t base;
    kx_int_t hash;
    int id;
    bool hash_raises = false;
    void (*on_compare)(void *context) = nullptr;
    void *context = nullptr;
    int compares = 0;

    kx_obj_t handle() const { return KX_OBJ_FROM_PTR(this); }
};

kx_obj_t hooked_unary_op(kx_unary_op_t op, kx_obj_t self) {
    auto *k = KX_OBJ_TO_PTR<hooked_key_t>(self);
    if (op != KX_UNARY_OP_HASH) {
        return KX_OBJ_NULL;
    }
    if (k->hash_raises) {
        kx_raise_ValueError(nullptr);
    }
    return small(k->hash);
}

kx_obj_t hooked_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    auto *k = KX_OBJ_TO_PTR<hooked_key_t>(lhs);
    if (op != KX_BINARY_OP_EQUAL) {
        return KX_OBJ_NULL;
    }
    k->compares++;
    if (k->on_compare != nullptr) {
        k->on_compare(k->context);
    }
    return kx_obj_new_bool(KX_OBJ_TO_PTR<hooked_key_t>(rhs)->id == k->id);
}

KX_DEFINE_CONST_OBJ_TYPE(hooked_key_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, unary_op, hooked_unary_op,
                         binary_op, hooked_binary_op);

hooked_key_t hooked(kx_int_t hash, int id) {
    return hooked_key_t{{&hooked_key_type}, hash, id};
}

// ---------------------------------------------------------------------------------------------
// Sizes and growth.

TEST_F(MapTest, size_ladder_gives_first_size_at_least_the_request) {
    const struct {
        size_t request;
        size_t size;
    } cases[] = {
        {0, 0},
        {1, 2},
        {2, 2},
        {3, 4},
        {11, 12},
        {13, 17},
        {18, 23},
        {54906, 54907},
        {54907, 54907},
        // Past the ladder: half as much again, made odd.
        {54908, 82363},
        {100000, 150001},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(c.request), c.size) << c.request;
    }
}

TEST_F(MapTest, hash_table_grows_through_the_ladder_only_when_full) {
    const size_t ladder[] = {2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223};
    kx_map_t map;
    kx_map_init(&map, 0);
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.table, nullptr);
    EXPECT_EQ(kx_map_lookup(&map, small(1), KX_MAP_LOOKUP), nullptr);
    size_t step = 0;
    for (kx_int_t n = 1; n <= 223; ++n) {
        put(&map, small(n * 7), small(n));
        while (ladder[step] < static_cast<size_t>(n)) {
            ++step;
        }
        ASSERT_EQ(map.alloc, ladder[step]) << "after " << n << " keys";
        ASSERT_EQ(map.used, static_cast<size_t>(n));
    }
    for (kx_int_t n = 1; n <= 223; ++n) {
        ASSERT_EQ(get(&map, small(n * 7)), small(n));
    }
}

TEST_F(MapTest, qstr_keys_grow_the_same_way_and_stay_findable) {
    kx_map_t map;
    kx_map_init(&map, 0);
    std::vector<kx_obj_t> keys;
    for (int i = 0; i < 60; ++i) {
        keys.push_back(qstr_obj(("name" + std::to_string(i)).c_str()));
        put(&map, keys.back(), small(i));
    }
    EXPECT_EQ(map.alloc, 73u);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(get(&map, keys[i]), small(i));
    }
}

// ---------------------------------------------------------------------------------------------
// Probing and deletion. Small ints hash to themselves, so key k starts its probe at k % alloc.

TEST_F(MapTest, removal_marks_deleted_only_when_a_probe_may_continue) {
    kx_map_t map;
    kx_map_init(&map, 6);
    put(&map, small(1), small(10));
    put(&map, small(7), small(70));
    put(&map, small(13), small(130));
    ASSERT_EQ(map.table[1].key, small(1));
    ASSERT_EQ(map.table[2].key, small(7));
    ASSERT_EQ(map.table[3].key, small(13));

    // 7's next slot holds 13: the slot becomes a deleted marker, and still carries the value.
    kx_map_elem_t *removed = kx_map_lookup(&map, small(7), KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(removed, &map.table[2]);
    EXPECT_EQ(removed->key, KX_OBJ_SENTINEL);
    EXPECT_EQ(removed->value, small(70));
    EXPECT_EQ(map.used, 2u);
    EXPECT_EQ(get(&map, small(7)), KX_OBJ_NULL);
    EXPECT_EQ(get(&map, small(13)), small(130)) << "a probe continues past a deleted slot";
    EXPECT_EQ(kx_map_lookup(&map, small(7), KX_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);

    // A new key on the same probe reuses the deleted slot.
    put(&map, small(19), small(190));
    EXPECT_EQ(map.table[2].key, small(19));

    // 13's next slot is empty: its slot becomes empty too, and so does 19's after it.
    kx_map_lookup(&map, small(13), KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[3].key, KX_OBJ_NULL);
    kx_map_lookup(&map, small(19), KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[2].key, KX_OBJ_NULL);
    EXPECT_EQ(get(&map, small(1)), small(10));
    EXPECT_EQ(map.used, 1u);
}

TEST_F(MapTest, probe_wraps_at_the_end_of_the_table) {
    kx_map_t map;
    kx_map_init(&map, 6);
    put(&map, small(5), small(1));
    put(&map, small(11), small(2));
    EXPECT_EQ(map.table[5].key, small(5));
    EXPECT_EQ(map.table[0].key, small(11));
    // The slot after 5 (wrapping) is live, so 5 leaves a deleted marker and 11 stays reachable.
    kx_map_lookup(&map, small(5), KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[5].key, KX_OBJ_SENTINEL);
    EXPECT_EQ(get(&map, small(11)), small(2));
    // Negative hashes start at their value taken as unsigned.
    put(&map, small(-1), small(3));
    EXPECT_EQ(map.table[static_cast<size_t>(-1) % 6].key, small(-1));
}

TEST_F(MapTest, full_table_reuses_a_deleted_slot_before_growing) {
    kx_map_t map;
    kx_map_init(&map, 4);
    for (kx_int_t k = 0; k < 4; ++k) {
        put(&map, small(k), small(k));
    }
    kx_map_lookup(&map, small(1), KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_EQ(map.table[1].key, KX_OBJ_SENTINEL);
    // 6 starts at slot 2 and finds no empty slot: it takes the deleted one, no growth.
    put(&map, small(6), small(6));
    EXPECT_EQ(map.table[1].key, small(6));
    EXPECT_EQ(map.alloc, 4u);
    // Now completely full of live keys: the next one grows the table.
    EXPECT_EQ(get(&map, small(9)), KX_OBJ_NULL);
    put(&map, small(9), small(9));
    EXPECT_EQ(map.alloc, 6u);
    EXPECT_EQ(map.used, 5u);
    for (kx_int_t k : {0, 2, 3, 6, 9}) {
        EXPECT_EQ(get(&map, small(k)), small(k));
    }
}

TEST_F(MapTest, rehash_drops_deleted_markers) {
    kx_map_t map;
    kx_map_init(&map, 4);
    for (kx_int_t k : {0, 1, 2, 3}) {
        put(&map, small(k), small(k));
    }
    kx_map_lookup(&map, small(0), KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    kx_map_rehash(&map);
    EXPECT_EQ(map.alloc, 6u);
    EXPECT_EQ(map.used, 3u);
    for (size_t i = 0; i < map.alloc; ++i) {
        EXPECT_NE(map.table[i].key, KX_OBJ_SENTINEL);
    }
}

// ---------------------------------------------------------------------------------------------
// The qstr-only shortcut.

TEST_F(MapTest, qstr_only_map_finds_equal_heap_string_and_skips_other_keys_without_hashing) {
    kx_map_t map;
    kx_map_init(&map, 0);
    put(&map, qstr_obj("alpha"), small(1));
    put(&map, qstr_obj("beta"), small(2));
    ASSERT_TRUE(map.all_keys_are_qstrs);

    EXPECT_EQ(get(&map, heap_str("beta")), small(2));
    EXPECT_EQ(get(&map, heap_str("gamma")), KX_OBJ_NULL);
    EXPECT_EQ(get(&map, small(1)), KX_OBJ_NULL);
    // An unhashable key can't be there: the answer comes without asking for its hash.
    kx_obj_t unhashable = kx_obj_new_dict(0);
    kx_map_elem_t *found = nullptr;
    EXPECT_EQ(raised_by([&] { found = kx_map_lookup(&map, unhashable, KX_MAP_LOOKUP); }), KX_OBJ_NULL);
    EXPECT_EQ(found, nullptr);
    // Removing a heap string equal to a key removes the key.
    EXPECT_NE(kx_map_lookup(&map, heap_str("alpha"), KX_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(get(&map, qstr_obj("alpha")), KX_OBJ_NULL);
    EXPECT_TRUE(map.all_keys_are_qstrs);
}

TEST_F(MapTest, non_qstr_key_clears_the_shortcut_until_a_rehash_finds_only_qstrs) {
    kx_map_t map;
    kx_map_init(&map, 0);
    put(&map, qstr_obj("a"), small(1));
    put(&map, small(1), small(2));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(&map, heap_str("a")), small(1));
    EXPECT_EQ(get(&map, small(1)), small(2));
    // Now an unhashable key must be hashed, and that raises.
    kx_obj_t unhashable = kx_obj_new_dict(0);
    EXPECT_EQ(describe(raised_by([&] { kx_map_lookup(&map, unhashable, KX_MAP_LOOKUP); })),
              "TypeError: unsupported type for __hash__: 'dict'");

    // Removing the int keeps the flag clear (it records every key ever stored) ...
    kx_map_lookup(&map, small(1), KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_FALSE(map.all_keys_are_qstrs);
    // ... until a rehash re-inserts only qstrs.
    const size_t alloc = map.alloc;
    put(&map, qstr_obj("b"), small(3));
    put(&map, qstr_obj("c"), small(4));
    ASSERT_GT(map.alloc, alloc);
    EXPECT_TRUE(map.all_keys_are_qstrs);

    // A heap string stored as a key is not a qstr either; an equal qstr still finds it.
    put(&map, heap_str("d"), small(5));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(&map, qstr_obj("d")), small(5));
    put(&map, qstr_obj("d"), small(6));
    EXPECT_EQ(get(&map, heap_str("d")), small(6)) << "one key, not two";

    kx_map_clear(&map);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(map.used, 0u);
    EXPECT_EQ(map.alloc, 0u);
}

// ---------------------------------------------------------------------------------------------
// Ordered and fixed maps.

TEST_F(MapTest, ordered_map_keeps_insertion_order_and_closes_gaps_on_removal) {
    kx_map_t map;
    kx_map_init(&map, 0);
    map.is_ordered = 1;
    for (kx_int_t k : {30, 10, 20, 50, 40}) {
        put(&map, small(k), small(k + 1));
    }
    EXPECT_EQ(map.alloc, 8u) << "ordered tables grow 4 slots at a time";
    put(&map, small(10), small(99)); // an existing key keeps its place
    EXPECT_EQ(map.used, 5u);

    kx_map_elem_t *removed = kx_map_lookup(&map, small(20), KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed, &map.table[4]) << "the removed value waits just past the last entry";
    EXPECT_EQ(removed->key, KX_OBJ_NULL);
    EXPECT_EQ(removed->value, small(21));

    std::vector<kx_int_t> order;
    std::vector<kx_obj_t> values;
    size_t cur = 0;
    for (kx_map_elem_t *e; (e = kx_map_iter_next(&map, &cur)) != nullptr;) {
        order.push_back(KX_OBJ_SMALL_INT_VALUE(e->key));
        values.push_back(e->value);
    }
    EXPECT_EQ(order, (std::vector<kx_int_t>{30, 10, 50, 40}));
    EXPECT_EQ(values[1], small(99));
    put(&map, small(20), small(0));
    EXPECT_EQ(map.table[4].key, small(20)) << "re-added at the end";
    EXPECT_TRUE(map.is_ordered);
}

TEST_F(MapTest, fixed_map_over_a_pair_array_answers_plain_lookups) {
    const kx_obj_t pairs[] = {qstr_obj("x"), small(1), qstr_obj("y"), small(2)};
    kx_map_t map;
    kx_map_init_fixed_table(&map, 2, pairs);
    EXPECT_TRUE(map.is_fixed);
    EXPECT_TRUE(map.is_ordered);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(map.used, 2u);
    EXPECT_EQ(map.alloc, 2u);
    const kx_map_t *const_map = &map;
    const kx_map_elem_t *y = kx_map_lookup(const_map, qstr_obj("y"));
    EXPECT_EQ(reinterpret_cast<const kx_obj_t *>(y), &pairs[2]);
    EXPECT_EQ(kx_map_lookup(const_map, heap_str("x"))->value, small(1));
    EXPECT_EQ(kx_map_lookup(const_map, small(1)), nullptr);

    kx_map_clear(&map);
    EXPECT_FALSE(map.is_fixed);
    EXPECT_TRUE(map.is_ordered);
    EXPECT_EQ(pairs[3], small(2)) << "the array is never written";
}

TEST_F(MapTest, constant_table_is_laid_out_as_a_fixed_map) {
    // The dict type's own methods are a constant dictionary.
    const kx_obj_dict_t *locals = KX_OBJ_TYPE_GET_SLOT(&kx_type_dict, locals_dict);
    const kx_map_t &map = locals->map;
    uint32_t first_word;
    std::memcpy(&first_word, &map, sizeof first_word);
    EXPECT_EQ(first_word & 7u, 7u) << "qstr-only, fixed and ordered";
    EXPECT_EQ(first_word >> 3, map.alloc);
    EXPECT_EQ(map.used, 16u);
    EXPECT_EQ(map.table[0].key, qstr_obj("clear"));
    EXPECT_NE(kx_map_lookup(&map, qstr_obj("setdefault")), nullptr);
    EXPECT_EQ(kx_map_lookup(&map, qstr_obj("append")), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Keys whose hash or comparison raises or changes the map.

TEST_F(MapTest, failed_rehash_leaves_the_map_unchanged) {
    hooked_key_t a = hooked(0, 1);
    hooked_key_t b = hooked(1, 2);
    hooked_key_t c = hooked(2, 3);
    kx_map_t map;
    kx_map_init(&map, 2);
    put(&map, a.handle(), small(1));
    put(&map, b.handle(), small(2));
    kx_map_elem_t *table = map.table;

    b.hash_raises = true; // the rehash that c's insertion needs fails half-way
    EXPECT_EQ(obj_test::printed(raised_by([&] { put(&map, c.handle(), small(3)); }), PRINT_REPR),
              "ValueError()");
    EXPECT_EQ(map.table, table);
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(map.used, 2u);
    b.hash_raises = false;
    EXPECT_EQ(get(&map, a.handle()), small(1));
    EXPECT_EQ(get(&map, b.handle()), small(2));
    EXPECT_EQ(get(&map, c.handle()), KX_OBJ_NULL);
}

TEST_F(MapTest, rehash_makes_no_key_comparisons) {
    std::vector<hooked_key_t> keys;
    keys.reserve(20);
    kx_map_t map;
    kx_map_init(&map, 0);
    for (int i = 0; i < 20; ++i) {
        keys.push_back(hooked(0, i)); // all on one probe sequence
    }
    for (auto &k : keys) {
        put(&map, k.handle(), small(k.id));
    }
    // Inserting key i compares it with the i keys already on its probe. When the table is full
    // (2, 4, 6, 8, 10, 12 or 17 keys) the probe has compared with all of them, grows the table
    // and probes again; moving the entries into the bigger table compares nothing.
    int compares = 0;
    for (auto &k : keys) {
        compares += k.compares;
    }
    EXPECT_EQ(compares, 19 * 20 / 2 + (2 + 4 + 6 + 8 + 10 + 12 + 17));
}

void clear_map(void *context) {
    kx_map_clear(static_cast<kx_map_t *>(context));
}

TEST_F(MapTest, comparison_that_clears_the_map_restarts_the_search) {
    for (bool ordered : {false, true}) {
        hooked_key_t stored = hooked(3, 1);
        hooked_key_t probe = hooked(3, 2); // same probe start, not equal
        kx_map_t map;
        kx_map_init(&map, 0);
        map.is_ordered = ordered;
        put(&map, stored.handle(), small(1));
        stored.on_compare = clear_map;
        stored.context = &map;
        EXPECT_EQ(get(&map, probe.handle()), KX_OBJ_NULL);
        EXPECT_EQ(map.used, 0u);

        put(&map, stored.handle(), small(1));
        put(&map, probe.handle(), small(2)); // the comparison empties the map again
        EXPECT_EQ(map.used, 1u) << ordered;
        EXPECT_EQ(get(&map, probe.handle()), small(2));
    }
}

// ---------------------------------------------------------------------------------------------
// Sets.

TEST_F(MapTest, set_adds_removes_and_reuses_deleted_slots) {
    kx_set_t set;
    kx_set_init(&set, 0);
    EXPECT_EQ(kx_set_lookup(&set, small(1), KX_MAP_LOOKUP), KX_OBJ_NULL);
    for (kx_int_t k : {1, 7, 13}) {
        EXPECT_EQ(kx_set_lookup(&set, small(k), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND), small(k));
    }
    // 1, 7, 13 in a table of 4: slots 1, 3, 2.
    ASSERT_EQ(set.alloc, 4u);
    EXPECT_EQ(set.table[1], small(1));
    EXPECT_EQ(set.table[3], small(7));
    EXPECT_EQ(set.table[2], small(13));

    EXPECT_EQ(kx_set_lookup(&set, small(1), KX_MAP_LOOKUP_REMOVE_IF_FOUND), small(1));
    EXPECT_EQ(set.table[1], KX_OBJ_SENTINEL) << "the next slot is live";
    EXPECT_EQ(kx_set_lookup(&set, small(13), KX_MAP_LOOKUP), small(13));
    EXPECT_EQ(kx_set_lookup(&set, small(5), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND), small(5));
    EXPECT_EQ(set.table[1], small(5)) << "re-added into the deleted slot";
    EXPECT_EQ(set.used, 3u);

    // Kind 3 toggles membership.
    const auto toggle = KX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    EXPECT_EQ(kx_set_lookup(&set, small(7), toggle), small(7));
    EXPECT_EQ(kx_set_lookup(&set, small(7), KX_MAP_LOOKUP), KX_OBJ_NULL);
    EXPECT_EQ(kx_set_lookup(&set, small(7), toggle), small(7));
    EXPECT_EQ(kx_set_lookup(&set, small(7), KX_MAP_LOOKUP), small(7));

    // Heap strings and qstrs are one element when equal.
    EXPECT_EQ(kx_set_lookup(&set, qstr_obj("s"), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND), qstr_obj("s"));
    EXPECT_EQ(kx_set_lookup(&set, heap_str("s"), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND), qstr_obj("s"));
    EXPECT_EQ(set.used, 4u);
    EXPECT_EQ(set.alloc, 4u);
    kx_set_lookup(&set, small(100), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(set.alloc, 6u);
}

TEST_F(MapTest, set_remove_first_empties_the_set_from_the_lowest_slot) {
    kx_set_t set;
    kx_set_init(&set, 6);
    for (kx_int_t k : {4, 2, 3}) {
        kx_set_lookup(&set, small(k), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    std::vector<kx_obj_t> removed;
    for (kx_obj_t e; (e = kx_set_remove_first(&set)) != KX_OBJ_NULL;) {
        removed.push_back(e);
    }
    EXPECT_EQ(removed, (std::vector<kx_obj_t>{small(2), small(3), small(4)}));
    EXPECT_EQ(set.used, 0u);
    // 2 and 3 each had a live element after them when they went; 4 had an empty slot.
    EXPECT_EQ(set.table[2], KX_OBJ_SENTINEL);
    EXPECT_EQ(set.table[3], KX_OBJ_SENTINEL);
    EXPECT_EQ(set.table[4], KX_OBJ_NULL);
    kx_set_lookup(&set, small(1), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    kx_set_clear(&set);
    EXPECT_EQ(set.alloc, 0u);
    EXPECT_EQ(set.used, 0u);
    EXPECT_EQ(set.table, nullptr);
}

TEST_F(MapTest, set_with_unhashable_item_raises) {
    kx_set_t set;
    kx_set_init(&set, 0);
    kx_obj_t unhashable = kx_obj_new_dict(0);
    EXPECT_EQ(describe(raised_by([&] { kx_set_lookup(&set, unhashable, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND); })),
              "TypeError: unsupported type for __hash__: 'dict'");
    EXPECT_EQ(set.used, 0u);
}

// ---------------------------------------------------------------------------------------------
// Randomised run against a reference model. Keys are qstrs, heap strings (half of them equal to
// qstrs, so one key may arrive in both forms) and small ints; the model names a key by its
// value ("s:text" or "i:number").

struct key_pool_t {
    kx_obj_t *keys; // on the heap, found through this pointer on the stack
    std::vector<std::string> names;
};

key_pool_t make_key_pool() {
    key_pool_t pool;
    const size_t n = 20 + 20 + 41;
    pool.keys = static_cast<kx_obj_t *>(m_malloc(n * sizeof(kx_obj_t)));
    size_t i = 0;
    for (int q = 0; q < 20; ++q) {
        std::string text = "k" + std::to_string(q);
        pool.keys[i++] = qstr_obj(text.c_str());
        pool.names.push_back("s:" + text);
    }
    for (int h = 10; h < 30; ++h) {
        std::string text = "k" + std::to_string(h);
        pool.keys[i++] = heap_str(text.c_str());
        pool.names.push_back("s:" + text);
    }
    for (int v = -20; v <= 20; ++v) {
        pool.keys[i++] = small(v * 13);
        pool.names.push_back("i:" + std::to_string(v * 13));
    }
    return pool;
}

void check_against_model(const kx_map_t &map, const key_pool_t &pool,
                         const std::unordered_map<std::string, kx_int_t> &model,
                         const std::vector<std::string> &insertion_order) {
    ASSERT_EQ(map.used, model.size());
    std::vector<std::string> seen;
    bool any_non_qstr = false;
    size_t cur = 0;
    for (kx_map_elem_t *e; (e = kx_map_iter_next(&map, &cur)) != nullptr;) {
        std::string name;
        for (size_t i = 0; i < pool.names.size(); ++i) {
            if (pool.keys[i] == e->key) {
                name = pool.names[i];
            }
        }
        ASSERT_FALSE(name.empty());
        auto it = model.find(name);
        ASSERT_NE(it, model.end()) << name;
        EXPECT_EQ(e->value, small(it->second)) << name;
        seen.push_back(name);
        any_non_qstr = any_non_qstr || !kx_obj_is_qstr(e->key);
    }
    EXPECT_EQ(seen.size(), model.size());
    if (any_non_qstr) {
        EXPECT_FALSE(map.all_keys_are_qstrs) << "the shortcut would miss a live key";
    }
    if (map.is_ordered) {
        EXPECT_EQ(seen, insertion_order);
    }
}

TEST_F(MapTest, random_operations_agree_with_a_reference_model) {
    for (bool ordered : {false, true}) {
        key_pool_t pool = make_key_pool();
        std::mt19937 rng(ordered ? 1234 : 4321);
        std::unordered_map<std::string, kx_int_t> model;
        std::vector<std::string> order;
        kx_map_t map;
        kx_map_init(&map, 0);
        map.is_ordered = ordered;
        for (int step = 0; step < 4000; ++step) {
            const size_t k = rng() % pool.names.size();
            const kx_obj_t key = pool.keys[k];
            const std::string &name = pool.names[k];
            const unsigned action = rng() % 10;
            if (action < 5) {
                const kx_int_t value = static_cast<kx_int_t>(rng() % 1000);
                put(&map, key, small(value));
                if (model.count(name) == 0) {
                    order.push_back(name);
                }
                model[name] = value;
            } else if (action < 8) {
                kx_map_elem_t *e = kx_map_lookup(&map, key, KX_MAP_LOOKUP_REMOVE_IF_FOUND);
                auto it = model.find(name);
                ASSERT_EQ(e != nullptr, it != model.end()) << name << " at step " << step;
                if (e != nullptr) {
                    EXPECT_EQ(e->value, small(it->second));
                    EXPECT_FALSE(kx_map_key_is_filled(e->key));
                    model.erase(it);
                    order.erase(std::find(order.begin(), order.end(), name));
                }
            } else {
                auto it = model.find(name);
                ASSERT_EQ(get(&map, key), it == model.end() ? KX_OBJ_NULL : small(it->second))
                    << name << " at step " << step;
            }
            ASSERT_EQ(map.used, model.size()) << "at step " << step;
            if (step % 97 == 0) {
                check_against_model(map, pool, model, order);
            }
        }
        check_against_model(map, pool, model, order);
    }
}

} // namespace
