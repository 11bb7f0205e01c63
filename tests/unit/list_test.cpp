// Lists at the native level: the growth rule of the item array (and the null slots past the
// length), slice assignment and deletion, the quicksort with its key calls and its behaviour when
// a key raises or changes the list, and the errors of the methods.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

// The fixture supplies the interpreter that list objects need. The tests reach lists in two ways:
// through the runtime's generic entry points and the type's method table, as running code would,
// and through the raw record, where they check length, capacity and unused slots that printing
// cannot show. Expected errors are caught by raised_by and compared as text.
class ListTest : public obj_test::InterpreterOf<128 * 1024> {};

// A small int is held in the object word itself, so two of them with the same value are equal as
// handles. The tests rely on this when they compare results directly with small(3) and the like.
kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

// Built by appending, so the capacity follows the growth rule instead of the item count: three
// values leave one spare slot in an array of 4, and five values give an array of 8.
kx_obj_t list_of(std::initializer_list<kx_int_t> values) {
    kx_obj_t list = kx_obj_new_list(0, nullptr);
    for (kx_int_t v : values) {
        kx_obj_list_append(list, small(v));
    }
    return list;
}

// Provides a sequence that is not a list, for the operations that treat the two differently, such
// as extend, comparison and addition.
kx_obj_t tuple_of(std::initializer_list<kx_int_t> values) {
    std::vector<kx_obj_t> items;
    for (kx_int_t v : values) {
        items.push_back(small(v));
    }
    return kx_obj_new_tuple(items.size(), items.data());
}

// Uses the repr form, so one comparison covers the items, their order and the length.
std::string text(kx_obj_t o) {
    return printed(o, PRINT_REPR);
}

// Opens up the raw record with len, alloc and items. The cast checks nothing, so the argument must
// be a list.
kx_obj_list_t *rec(kx_obj_t list) {
    return KX_OBJ_TO_PTR<kx_obj_list_t>(list);
}

// Every slot from len up to alloc is null.
bool spare_slots_are_null(kx_obj_t list) {
    const kx_obj_list_t *l = rec(list);
    // A full array makes this an empty range, for which all_of is true, so a list without spare
    // slots passes.
    return std::all_of(l->items + l->len, l->items + l->alloc, [](kx_obj_t o) { return o == KX_OBJ_NULL; });
}

// Fetches the function from the type's own table rather than from an instance. Nothing is bound to
// it, so callers pass the list itself as the first argument.
kx_obj_t method(const char *name) {
    const kx_obj_dict_t *locals = KX_OBJ_TYPE_GET_SLOT(&kx_type_list, locals_dict);
    const kx_map_elem_t *e = kx_map_lookup(&locals->map, qstr_obj(name));
    EXPECT_NE(e, nullptr) << name;
    // EXPECT_NE records a missing method but does not stop the function, so the null entry has to
    // be handled before its value is read.
    return e == nullptr ? KX_OBJ_NULL : e->value;
}

// A method call with positional values followed by n_kw key/value pairs.
kx_obj_t call_method(const char *name, std::initializer_list<kx_obj_t> args, size_t n_kw = 0) {
    // The keyword pairs count twice in args. The sort helper passes five values with n_kw 2, which
    // leaves one positional argument, the list. There must be at least 2 * n_kw values, or the
    // unsigned subtraction wraps round.
    return kx_call_function_n_kw(method(name), args.size() - 2 * n_kw, n_kw, args.begin());
}

kx_obj_t slice(kx_obj_t start, kx_obj_t stop, kx_obj_t step = KX_OBJ_NONE) {
    return kx_obj_new_slice(start, stop, step);
}

// ---------------------------------------------------------------------------------------------
// Growth.

TEST_F(ListTest, item_array_follows_the_growth_rule) {
    // An empty list starts with 4 slots, whereas the list of 6 below gets exactly 6: the minimum
    // applies only to smaller sizes.
    kx_obj_t list = kx_obj_new_list(0, nullptr);
    EXPECT_EQ(rec(list)->alloc, 4u);
    EXPECT_EQ(rec(kx_obj_new_list(6, nullptr))->alloc, 6u);

    // The steps all work on the same list, so each row depends on those before it and their order
    // is part of the test. Extending 7 items by a list of 3 gives 10 and a capacity of 10 + 4 =
    // 14. The tuple's five items then arrive singly: four fill the 14 slots and the fifth doubles
    // them to 28. Popping to 14 is exactly half and keeps the array, while 13 is below half and
    // cuts it to 14.
    const struct {
        const char *step;
        void (*apply)(kx_obj_t list);
        size_t len;
        size_t alloc;
    } steps[] = {
        {"four appends fill the array",
         [](kx_obj_t l) {
             for (int i = 0; i < 4; ++i)
                 kx_obj_list_append(l, small(i));
         },
         4, 4},
        {"append on a full array doubles it", [](kx_obj_t l) { kx_obj_list_append(l, small(4)); }, 5, 8},
        {"extend by a list that fits keeps the array",
         [](kx_obj_t l) {
             call_method("extend", {l, list_of({5, 6})});
         },
         7, 8},
        {"extend by a list that doesn't fit: combined + 4",
         [](kx_obj_t l) {
             call_method("extend", {l, list_of({7, 8, 9})});
         },
         10, 14},
        {"extend by a tuple appends one by one",
         [](kx_obj_t l) {
             call_method("extend", {l, tuple_of({1, 2, 3, 4, 5})});
         },
         15, 28},
        {"pop above half keeps the array", [](kx_obj_t l) { call_method("pop", {l}); }, 14, 28},
        {"pop to below half halves it", [](kx_obj_t l) { call_method("pop", {l}); }, 13, 14},
        {"slice assignment that grows: exactly the new length",
         [](kx_obj_t l) {
             kx_obj_subscr(l, slice(small(0), small(1)), list_of({1, 2, 3}));
         },
         15, 15},
        {"slice assignment that shrinks keeps the array",
         [](kx_obj_t l) { kx_obj_subscr(l, slice(small(0), small(5)), KX_OBJ_EMPTY_TUPLE); }, 10, 15},
        {"clear goes back to 4 slots", [](kx_obj_t l) { call_method("clear", {l}); }, 0, 4},
        {"insert grows like append",
         [](kx_obj_t l) {
             for (int i = 0; i < 5; ++i)
                 call_method("insert", {l, small(0), small(i)});
         },
         5, 8},
    };
    for (const auto &s : steps) {
        s.apply(list);
        EXPECT_EQ(rec(list)->len, s.len) << s.step;
        EXPECT_EQ(rec(list)->alloc, s.alloc) << s.step;
        // Checked after each step, since both growing and shrinking can leave old or unset handles
        // past the length, where text() would not reveal them.
        EXPECT_TRUE(spare_slots_are_null(list)) << s.step;
    }
    // The final inserts all went to index 0, so the values 0 to 4 end up in reverse.
    EXPECT_EQ(text(list), "[4, 3, 2, 1, 0]");
}

// Four ways of removing items are chained. Deleting index 0 takes the 1, remove takes the value 5,
// the slice from 1 to 3 takes 3 and 4, and setting the length to 2 cuts off 7 and 8, leaving 2 and
// 6. A slot that any of them failed to clear would still hold its item at the end.
TEST_F(ListTest, removed_items_leave_null_slots_behind) {
    kx_obj_t list = list_of({1, 2, 3, 4, 5, 6, 7, 8});
    // Storing KX_OBJ_NULL through kx_obj_subscr means deletion, for an index as well as for a
    // slice.
    kx_obj_subscr(list, small(0), KX_OBJ_NULL);
    call_method("remove", {list, small(5)});
    kx_obj_subscr(list, slice(small(1), small(3)), KX_OBJ_NULL);
    kx_obj_list_set_len(list, 2);
    EXPECT_EQ(text(list), "[2, 6]");
    EXPECT_TRUE(spare_slots_are_null(list));
}

// Source and target are the same list, so the source's length and items must be settled before the
// target grows; otherwise the copy could run on over its own output or read from an array that has
// moved. Both spellings are tried: 3 items become 6 and then 12.
TEST_F(ListTest, extending_a_list_by_itself_doubles_it) {
    kx_obj_t list = list_of({1, 2, 3});
    call_method("extend", {list, list});
    kx_binary_op(KX_BINARY_OP_INPLACE_ADD, list, list);
    EXPECT_EQ(text(list), "[1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3]");
}

// ---------------------------------------------------------------------------------------------
// Subscription.

TEST_F(ListTest, slice_assignment_replaces_deletes_and_inserts) {
    // Each row is applied to a fresh [1, 2, 3]. Bounds are clamped to the list, and a stop before
    // the start counts as an empty range at the start: from 5 to 1 becomes an insertion at 3, so
    // the 4 lands at the end. A start of -1 means index 2.
    const struct {
        kx_obj_t start, stop;
        std::initializer_list<kx_int_t> value;
        const char *result;
    } cases[] = {
        {small(1), small(2), {7, 8, 9}, "[1, 7, 8, 9, 3]"},
        {small(0), small(2), {}, "[3]"},
        {small(5), small(1), {4}, "[1, 2, 3, 4]"},
        {small(-1), KX_OBJ_NONE, {0}, "[1, 2, 0]"},
        {KX_OBJ_NONE, KX_OBJ_NONE, {}, "[]"},
        {small(0), small(0), {5, 6}, "[5, 6, 1, 2, 3]"},
        {small(0), small(3), {9}, "[9]"},
    };
    for (const auto &c : cases) {
        kx_obj_t a = list_of({1, 2, 3});
        kx_obj_subscr(a, slice(c.start, c.stop), list_of(c.value));
        EXPECT_EQ(text(a), c.result) << text(slice(c.start, c.stop));
        EXPECT_TRUE(spare_slots_are_null(a));
    }
}

// The tail has to move to make room, which would overwrite items still to be copied if the source
// were read in place. The second half of the test also replaces an item, so the old first item
// must still be available for the copy.
TEST_F(ListTest, slice_assignment_from_the_list_itself_reads_the_old_items) {
    kx_obj_t a = list_of({1, 2, 3});
    kx_obj_subscr(a, slice(small(1), small(1)), a);
    EXPECT_EQ(text(a), "[1, 1, 2, 3, 2, 3]");
    kx_obj_t b = list_of({1, 2, 3, 4});
    kx_obj_subscr(b, slice(small(0), small(1)), b);
    EXPECT_EQ(text(b), "[1, 2, 3, 4, 2, 3, 4]");
}

TEST_F(ListTest, slice_loads_copy_with_any_step) {
    kx_obj_t a = list_of({1, 2, 3, 4});
    // KX_OBJ_SENTINEL as the value asks for a load. With a negative step the missing bounds start
    // at the last item, so a step of -2 picks 4 and then 2.
    EXPECT_EQ(text(kx_obj_subscr(a, slice(KX_OBJ_NONE, KX_OBJ_NONE, small(-1)), KX_OBJ_SENTINEL)),
              "[4, 3, 2, 1]");
    EXPECT_EQ(text(kx_obj_subscr(a, slice(KX_OBJ_NONE, KX_OBJ_NONE, small(-2)), KX_OBJ_SENTINEL)), "[4, 2]");
    EXPECT_EQ(text(kx_obj_subscr(a, slice(small(1), small(3)), KX_OBJ_SENTINEL)), "[2, 3]");
    kx_obj_t copy = kx_obj_subscr(a, slice(KX_OBJ_NONE, KX_OBJ_NONE), KX_OBJ_SENTINEL);
    // Handles are compared here, so this checks that a full slice is a new object and not the list
    // itself.
    EXPECT_NE(copy, a);
    EXPECT_EQ(text(copy), "[1, 2, 3, 4]");
}

TEST_F(ListTest, subscription_errors) {
    kx_obj_t a = list_of({1, 2, 3});
    // The value column selects the operation: KX_OBJ_SENTINEL loads and anything else in this
    // table stores. The indexes lie just outside the range of three items, 3 and -4. A step of 2
    // over the three items selects two of them, so a single replacement does not fit.
    const struct {
        const char *what;
        kx_obj_t index;
        kx_obj_t value;
        const char *error;
    } cases[] = {
        {"load past the end", small(3), KX_OBJ_SENTINEL, "IndexError: index out of range"},
        {"load before the start", small(-4), KX_OBJ_SENTINEL, "IndexError: index out of range"},
        {"store past the end", small(3), small(0), "IndexError: index out of range"},
        {"index of the wrong type", qstr_obj("x"), KX_OBJ_SENTINEL,
         "TypeError: list indices must be integers, not str"},
        {"extended slice store of another length", slice(KX_OBJ_NONE, KX_OBJ_NONE, small(2)), list_of({0}),
         "ValueError: attempt to assign sequence of size 1 to extended slice of size 2"},
        {"extended slice store from a non-sequence", slice(KX_OBJ_NONE, KX_OBJ_NONE, small(-1)), small(5),
         "TypeError: object 'int' isn't a tuple or list"},
        {"slice store from a non-sequence", slice(small(0), small(1)), small(5),
         "TypeError: object 'int' isn't a tuple or list"},
        {"zero slice step", slice(KX_OBJ_NONE, KX_OBJ_NONE, small(0)), KX_OBJ_SENTINEL,
         "ValueError: slice step cannot be zero"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(a, c.index, c.value); })), c.error) << c.what;
    }
    // The failing stores shared this list with the loads, so its old contents show that they
    // raised before writing anything.
    EXPECT_EQ(text(a), "[1, 2, 3]");
    EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(kx_obj_new_list(0, nullptr), small(0), KX_OBJ_NULL); })),
              "IndexError: index out of range");
}

// ---------------------------------------------------------------------------------------------
// Methods.

TEST_F(ListTest, pop_insert_index_and_remove_follow_their_index_rules) {
    // After the two pops only [2] is left. Inserting at -10 clamps to the front and at 10 to the
    // end, giving [0, 2, 9], and -1 means before the last item, so the 8 goes in front of the 9.
    kx_obj_t a = list_of({1, 2, 3});
    EXPECT_EQ(call_method("pop", {a, small(-1)}), small(3));
    EXPECT_EQ(call_method("pop", {a, small(0)}), small(1));
    call_method("insert", {a, small(-10), small(0)});
    call_method("insert", {a, small(10), small(9)});
    call_method("insert", {a, small(-1), small(8)});
    EXPECT_EQ(text(a), "[0, 2, 8, 9]");
    EXPECT_EQ(call_method("index", {a, small(8)}), small(2));
    EXPECT_EQ(call_method("index", {a, small(8), small(-2)}), small(2));
    // The stop is exclusive: 8 is at index 2, so searching from 0 to 2 does not find it.
    EXPECT_EQ(describe(raised_by([&] {
                  call_method("index", {a, small(8), small(0), small(2)});
              })),
              "ValueError: object not in sequence");
    EXPECT_EQ(describe(raised_by([&] {
                  call_method("remove", {a, small(7)});
              })),
              "ValueError: object not in sequence");
    EXPECT_EQ(call_method("count", {list_of({1, 2, 1, 1}), small(1)}), small(3));

    kx_obj_t empty = kx_obj_new_list(0, nullptr);
    EXPECT_EQ(describe(raised_by([&] { call_method("pop", {empty}); })), "IndexError: index out of range");
    // The native function checks for an empty list itself and has its own message, unlike the
    // method called on the line before.
    EXPECT_EQ(describe(raised_by([&] { kx_obj_list_pop(empty, 0); })), "IndexError: pop from empty list");
}

TEST_F(ListTest, operators) {
    // Adding and multiplying make new lists, so this one stays [1, 2] for the checks until the
    // in-place addition at the end, which therefore has to come last.
    kx_obj_t a = list_of({1, 2});
    EXPECT_EQ(text(kx_binary_op(KX_BINARY_OP_ADD, a, list_of({3}))), "[1, 2, 3]");
    EXPECT_EQ(text(kx_binary_op(KX_BINARY_OP_MULTIPLY, a, small(3))), "[1, 2, 1, 2, 1, 2]");
    EXPECT_EQ(text(kx_binary_op(KX_BINARY_OP_MULTIPLY, a, small(-1))), "[]");
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_LESS, a, list_of({1, 2, 0})), KX_OBJ_TRUE);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_EQUAL, list_of({1}), tuple_of({1})), KX_OBJ_FALSE);
    // Ordering a list against a tuple is an error, whereas testing them for equality just gives
    // false.
    EXPECT_EQ(describe(raised_by([&] { kx_binary_op(KX_BINARY_OP_LESS, list_of({1}), tuple_of({1})); })),
              "TypeError: unsupported types for __lt__: 'list', 'tuple'");
    EXPECT_EQ(describe(raised_by([&] { kx_binary_op(KX_BINARY_OP_ADD, a, tuple_of({1})); })),
              "TypeError: unsupported types for __add__: 'list', 'tuple'");
    EXPECT_EQ(describe(raised_by([&] { kx_unary_op(KX_UNARY_OP_HASH, a); })),
              "TypeError: unsupported type for __hash__: 'list'");
    // A repetition no memory could hold fails at once, naming as much of the size as a word holds.
    EXPECT_EQ(describe(raised_by([&] { kx_binary_op(KX_BINARY_OP_MULTIPLY, a, small(0x40000000 - 1)); })),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    // += takes any iterable and extends in place.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_INPLACE_ADD, a, tuple_of({5})), a);
    EXPECT_EQ(text(a), "[1, 2, 5]");
}

// ---------------------------------------------------------------------------------------------
// Sorting.

int key_calls;
// Number of the call that raises, counted from 1. The value -1 never matches the count and so
// turns raising off. The key function receives nothing but the item, so both counters are globals,
// and a test must set them before it sorts.
int key_calls_before_raising;

// Returns the item unchanged, so the order is that of plain values and only the number of calls is
// of interest.
kx_obj_t counting_key(kx_obj_t item) {
    key_calls += 1;
    if (key_calls == key_calls_before_raising) {
        kx_raise_ValueError(KX_ERROR_TEXT("object not in sequence"));
    }
    return item;
}
KX_DEFINE_CONST_FUN_OBJ_1(counting_key_obj, counting_key);

// Sorts a list by its items' last digit, so items with equal keys show the sort's stability.
kx_obj_t last_digit(kx_obj_t item) {
    // Works on small ints only, as the value is taken straight from the handle. For example, 11
    // and 21 both give the key 1.
    return small(KX_OBJ_SMALL_INT_VALUE(item) % 10);
}
KX_DEFINE_CONST_FUN_OBJ_1(last_digit_obj, last_digit);

// Passes both keyword arguments even at their defaults, so the call has one positional argument
// and two pairs. Every successful sort in these tests takes this path.
kx_obj_t sort(kx_obj_t list, kx_obj_t key = KX_OBJ_NONE, bool reverse = false) {
    return call_method("sort", {list, qstr_obj("key"), key, qstr_obj("reverse"), kx_obj_new_bool(reverse)},
                       2);
}

// Reads the raw items as numbers so that they can be compared with a std::vector; the list must
// hold nothing but small ints.
std::vector<kx_int_t> values(kx_obj_t list) {
    std::vector<kx_int_t> v;
    for (size_t i = 0; i < rec(list)->len; ++i) {
        v.push_back(KX_OBJ_SMALL_INT_VALUE(rec(list)->items[i]));
    }
    return v;
}

TEST_F(ListTest, sort_orders_ascending_and_descending) {
    // The inputs include those that are awkward for a quicksort: no items, one item, all items
    // equal, and an input already in the reverse order.
    const std::initializer_list<kx_int_t> inputs[] = {
        {},
        {1},
        {2, 1},
        {3, 1, 2},
        {5, 5, 5, 5},
        {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        {4, -2, 7, 0, 7, -9, 3, 3, 1},
    };
    for (const auto &input : inputs) {
        std::vector<kx_int_t> expected(input);
        std::sort(expected.begin(), expected.end());
        kx_obj_t up = list_of(input);
        sort(up);
        EXPECT_EQ(values(up), expected);
        // Reversing the ascending result is a valid expectation here because equal plain integers
        // cannot be told apart, whatever order the sort leaves them in.
        std::reverse(expected.begin(), expected.end());
        kx_obj_t down = list_of(input);
        sort(down, KX_OBJ_NONE, true);
        EXPECT_EQ(values(down), expected);
    }
}

TEST_F(ListTest, sort_calls_the_key_at_every_comparison_and_is_not_stable) {
    // [3, 1, 2]: the pivot's key, then one key per comparison: 3 calls for 3 items.
    key_calls = 0;
    key_calls_before_raising = -1;
    kx_obj_t a = list_of({3, 1, 2});
    sort(a, KX_OBJ_FROM_PTR(&counting_key_obj));
    EXPECT_EQ(text(a), "[1, 2, 3]");
    EXPECT_EQ(key_calls, 3);

    // Longer lists compare items more than once, and every comparison calls the key again.
    key_calls = 0;
    kx_obj_t b = list_of({7, 3, 9, 1, 5, 8, 2, 6, 4, 0});
    sort(b, KX_OBJ_FROM_PTR(&counting_key_obj));
    EXPECT_EQ(text(b), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
    // An exact count for this one input order. It depends on the choice of pivot and on how the
    // partition scans, so changing either can alter it even if the result stays sorted.
    EXPECT_EQ(key_calls, 37);

    // Equal keys: the last-item pivot reorders them (not stable), and the descending sort is its
    // own run of the algorithm, not the ascending result reversed.
    kx_obj_t up = list_of({10, 11, 21});
    // The keys are 0, 1 and 1. A stable sort would keep 11 before 21. Reversing this ascending
    // result would give 11, 21, 10, but the descending run below gives 21, 11, 10.
    sort(up, KX_OBJ_FROM_PTR(&last_digit_obj));
    EXPECT_EQ(text(up), "[10, 21, 11]");
    kx_obj_t down = list_of({10, 11, 21});
    sort(down, KX_OBJ_FROM_PTR(&last_digit_obj), true);
    EXPECT_EQ(text(down), "[21, 11, 10]");
}

// Interrupts the same sort at each of its first 39 key calls. Items may be left in any order, but
// none may be lost or appear twice, as would happen if a raise could come in the middle of a swap.
TEST_F(ListTest, a_raising_key_leaves_a_permutation_of_the_items) {
    const std::vector<kx_int_t> input = {7, 3, 9, 1, 5, 8, 2, 6, 4, 0, 11, 10};
    for (int raise_at = 1; raise_at < 40; ++raise_at) {
        key_calls = 0;
        key_calls_before_raising = raise_at;
        kx_obj_t list = kx_obj_new_list(0, nullptr);
        for (kx_int_t v : input) {
            kx_obj_list_append(list, small(v));
        }
        kx_obj_t exc = raised_by([&] { sort(list, KX_OBJ_FROM_PTR(&counting_key_obj)); });
        // Requiring the exception each time also confirms that sorting these 12 items makes at
        // least 39 key calls, so no round passes without an interruption.
        EXPECT_EQ(describe(exc), "ValueError: object not in sequence") << raise_at;
        std::vector<kx_int_t> after = values(list);
        std::sort(after.begin(), after.end());
        std::vector<kx_int_t> sorted_input = input;
        std::sort(sorted_input.begin(), sorted_input.end());
        EXPECT_EQ(after, sorted_input) << "key raised at call " << raise_at;
    }
}

// A key that appends to the list being sorted: the array may move, and the sort must stop
// rather than keep writing into the old one.
kx_obj_t list_under_sort;
// One call is enough to outgrow the array: the test's five items sit in 8 slots, and eight more
// make 13.
kx_obj_t growing_key(kx_obj_t item) {
    for (int i = 0; i < 8; ++i) {
        kx_obj_list_append(list_under_sort, small(100));
    }
    return item;
}
KX_DEFINE_CONST_FUN_OBJ_1(growing_key_obj, growing_key);

TEST_F(ListTest, a_key_that_changes_the_list_ends_the_sort_with_value_error) {
    list_under_sort = list_of({3, 1, 2, 5, 4});
    EXPECT_EQ(describe(raised_by([&] { sort(list_under_sort, KX_OBJ_FROM_PTR(&growing_key_obj)); })),
              "ValueError: list modified during sort");
    // The length 13 is 5 + 8, so the key ran exactly once: the change was noticed before a second
    // call.
    EXPECT_EQ(rec(list_under_sort)->len, 13u);
    // Clears the global so that it keeps no handle to this test's list.
    list_under_sort = KX_OBJ_NULL;
}

TEST_F(ListTest, sort_rejects_positional_and_unknown_arguments) {
    kx_obj_t a = list_of({2, 1});
    // The first two checks only require that something is raised and leave the wording open.
    EXPECT_NE(describe(raised_by([&] { call_method("sort", {a, KX_OBJ_NONE}); })), "");
    EXPECT_NE(describe(raised_by([&] { call_method("sort", {a, qstr_obj("cmp"), KX_OBJ_NONE}, 1); })), "");
    EXPECT_EQ(describe(raised_by([&] {
                  // Two items are needed here so that the sort has a comparison to make and
                  // actually calls the key.
                  sort(list_of({1, 2}), small(3));
              })),
              "TypeError: 'int' object isn't callable");
    // The rejected calls were given this list, and its order shows that the arguments were checked
    // before any sorting.
    EXPECT_EQ(text(a), "[2, 1]");
}

// ---------------------------------------------------------------------------------------------
// Construction, printing and iteration.

TEST_F(ListTest, constructor_printing_and_iteration) {
    const kx_obj_t args[1] = {tuple_of({1, 2, 3})};
    // Calls the type's constructor slot directly with one positional and no keyword arguments; the
    // call with none of either gives an empty list.
    kx_obj_t copy = KX_OBJ_TYPE_GET_SLOT(&kx_type_list, make_new)(&kx_type_list, 1, 0, args);
    EXPECT_EQ(text(copy), "[1, 2, 3]");
    EXPECT_EQ(text(KX_OBJ_TYPE_GET_SLOT(&kx_type_list, make_new)(&kx_type_list, 0, 0, nullptr)), "[]");
    EXPECT_EQ(text(list_of({1})), "[1]");
    // The temporary initializer_list lives until the end of the full expression, long enough for
    // the call that reads from it. Printing in PRINT_STR form still shows the items in repr form,
    // hence the quotes around a.
    EXPECT_EQ(printed(kx_obj_new_list(2, std::initializer_list<kx_obj_t>{qstr_obj("a"), KX_OBJ_NONE}.begin()),
                      PRINT_STR),
              "['a', None]");

    // The iterator lives in the caller's buffer and sees items appended while it runs.
    kx_obj_t list = list_of({1, 2});
    // The iterator is stored in this buffer, so the buffer must outlive the loop and the last call
    // below.
    kx_obj_iter_buf_t buf;
    kx_obj_t it = kx_getiter(list, &buf);
    EXPECT_EQ(KX_OBJ_TO_PTR(it), static_cast<void *>(&buf));
    std::vector<kx_int_t> seen;
    for (kx_obj_t item; (item = kx_iternext(it)) != KX_OBJ_STOP_ITERATION;) {
        seen.push_back(KX_OBJ_SMALL_INT_VALUE(item));
        // Appending after each of the first three items adds 11, 12 and 13. The fourth item adds
        // nothing, which lets the loop end after five.
        if (seen.size() < 4) {
            kx_obj_list_append(list, small(10 + static_cast<kx_int_t>(seen.size())));
        }
    }
    EXPECT_EQ(seen, (std::vector<kx_int_t>{1, 2, 11, 12, 13}));
    // Once exhausted, the iterator gives the stop value again when asked.
    EXPECT_EQ(kx_iternext(it), KX_OBJ_STOP_ITERATION);
}

} // namespace
