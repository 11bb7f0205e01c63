// Sets at the native level: table order for iteration and pop, verbatim copies that keep
// deleted markers, lookups that probe past deleted slots, the frozenset hash and the set
// display builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "obj_test_support.h"
#include "py/objset.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::raised_by;

class SetTest : public obj_test::InterpreterOf<128 * 1024> {};

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

kx_obj_set_t *rec(kx_obj_t o) {
    return KX_OBJ_TO_PTR<kx_obj_set_t>(o);
}

// The method load fills the first two slots of dest and the optional argument goes in the third,
// so this helper can pass at most one argument. A null arg makes the count 0, and slot 2 then
// isn't part of the call.
kx_obj_t call(kx_obj_t self, const char *name, kx_obj_t arg = KX_OBJ_NULL) {
    kx_obj_t dest[3];
    kx_load_method(self, qstr_from_str(name), dest);
    dest[2] = arg;
    return kx_call_method_n_kw(arg == KX_OBJ_NULL ? 0 : 1, 0, dest);
}

// The item is the left operand and the set the right one, as in "item in set".
bool contains(kx_obj_t set, kx_obj_t item) {
    return kx_obj_is_true(kx_binary_op(KX_BINARY_OP_IN, item, set));
}

TEST_F(SetTest, display_is_sized_for_its_items_and_iterates_in_table_order) {
    const kx_obj_t items[] = {small(5), small(1), small(3), small(1)};
    kx_obj_t s = kx_obj_new_set(4, items);
    EXPECT_EQ(rec(s)->set.alloc, kx_map_slots_for(4)) << "room for four items without growing";
    ASSERT_EQ(rec(s)->set.alloc, 6u);
    EXPECT_EQ(rec(s)->set.used, 3u);
    // Slot i holds the item whose hash is i modulo 6.
    EXPECT_EQ(printed(s, PRINT_REPR), "{1, 3, 5}");
    EXPECT_EQ(call(s, "pop"), small(1));
    EXPECT_EQ(call(s, "pop"), small(3));
    EXPECT_EQ(call(s, "pop"), small(5));
    EXPECT_EQ(describe(raised_by([&] { call(s, "pop"); })), "KeyError: pop from empty set");
}

TEST_F(SetTest, copies_keep_the_table_verbatim_with_its_deleted_markers) {
    kx_obj_t s = kx_obj_new_set(0, nullptr);
    for (kx_int_t i = 0; i < 20; ++i) {
        kx_obj_set_store(s, small(i));
    }
    // Removes 0, 3, 6 and so on up to 18, seven items in all.
    for (kx_int_t i = 0; i < 20; i += 3) {
        call(s, "remove", small(i));
    }
    size_t deleted = 0;
    for (size_t i = 0; i < rec(s)->set.alloc; ++i) {
        deleted += rec(s)->set.table[i] == KX_OBJ_SENTINEL;
    }
    // Without at least one marker the byte comparison below would say nothing about how copies
    // treat them.
    ASSERT_GT(deleted, 0u);
    kx_obj_t copy = call(s, "copy");
    // This must stop the test on a mismatch, because memcmp reads the same number of slots from
    // both tables.
    ASSERT_EQ(rec(copy)->set.alloc, rec(s)->set.alloc);
    EXPECT_EQ(rec(copy)->set.used, rec(s)->set.used);
    EXPECT_NE(rec(copy)->set.table, rec(s)->set.table);
    EXPECT_EQ(std::memcmp(rec(copy)->set.table, rec(s)->set.table, rec(s)->set.alloc * sizeof(kx_obj_t)), 0);
    EXPECT_TRUE(kx_obj_equal(copy, s));
}

TEST_F(SetTest, lookups_probe_past_deleted_slots_and_adds_reuse_them) {
    // 1, 5 and 9 share their home slot in a table of 4: removing the first leaves a marker that
    // the lookups of the others must step over, and that the next add on that probe takes.
    const kx_obj_t items[] = {small(1), small(5), small(9)};
    kx_obj_t s = kx_obj_new_set(3, items);
    ASSERT_EQ(rec(s)->set.alloc, 4u);
    call(s, "remove", small(1));
    EXPECT_EQ(rec(s)->set.table[1], KX_OBJ_SENTINEL);
    EXPECT_FALSE(contains(s, small(1)));
    EXPECT_TRUE(contains(s, small(5)));
    EXPECT_TRUE(contains(s, small(9)));
    call(s, "add", small(13));
    EXPECT_EQ(rec(s)->set.alloc, 4u);
    EXPECT_EQ(rec(s)->set.table[1], small(13));
    EXPECT_EQ(rec(s)->set.used, 3u);
    EXPECT_EQ(describe(raised_by([&] { call(s, "remove", small(1)); })), "KeyError: 1");
    call(s, "discard", small(1));
    EXPECT_EQ(rec(s)->set.used, 3u);
    // A table at three quarters grows when one more item comes.
    call(s, "add", small(2));
    EXPECT_GT(rec(s)->set.alloc, 4u);
    EXPECT_EQ(printed(kx_obj_len(s), PRINT_REPR), "4");
}

TEST_F(SetTest, many_items_survive_growth_and_removal) {
    kx_obj_t s = kx_obj_new_set(0, nullptr);
    for (kx_int_t i = 0; i < 1000; ++i) {
        kx_obj_set_store(s, small(i * 7));
    }
    for (kx_int_t i = 0; i < 1000; i += 2) {
        call(s, "remove", small(i * 7));
    }
    EXPECT_EQ(kx_obj_len(s), small(500));
    // The odd indexes remain. Looking up the removed values too shows that no deleted item is
    // still found after the table has grown.
    for (kx_int_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(contains(s, small(i * 7)), i % 2 == 1) << i;
    }
}

TEST_F(SetTest, frozenset_hash_is_the_seed_plus_the_element_hashes) {
    const kx_obj_t items[] = {small(3), small(40)};
    const kx_obj_t source = kx_obj_new_set(2, items);
    kx_obj_t fs = KX_OBJ_TYPE_GET_SLOT(&kx_type_frozenset, make_new)(&kx_type_frozenset, 1, 0, &source);
    // The seed is the address of the type object, so the expected hashes have to be computed at
    // run time.
    const auto seed = reinterpret_cast<kx_uint_t>(&kx_type_frozenset);
    // Small integers hash to their own value, so the elements add 3 + 40 = 43. A sum doesn't
    // depend on the order of the slots.
    EXPECT_EQ(kx_obj_hash(fs), KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(seed + 43)));
    kx_obj_t empty = KX_OBJ_TYPE_GET_SLOT(&kx_type_frozenset, make_new)(&kx_type_frozenset, 0, 0, nullptr);
    EXPECT_EQ(kx_obj_hash(empty), KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(seed)));
    EXPECT_EQ(describe(raised_by([&] { kx_obj_hash(kx_obj_new_set(2, items)); })),
              "TypeError: unsupported type for __hash__: 'set'");
}

} // namespace
