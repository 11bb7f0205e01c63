// Sequences at the native level: slice normalisation and extraction checked against a table made
// with CPython, lexicographic comparison of handle and byte sequences, repetition overflow, tuples
// (construction, hashing, the empty tuple, slices), ranges (length, indexing, slicing, iteration
// at the ends of the int range) and the iterator types.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/objenumerate.h"
#include "py/objfilter.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmap.h"
#include "py/objrange.h"
#include "py/objreversed.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objzip.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/sequence.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

// With a Python frame stack, which calling a bound method needs.
class SequenceTest : public obj_test::InterpreterOf<128 * 1024> {
  protected:
    // The base SetUp runs first, then the frame stack is handed over as a start pointer and a
    // one-past-the-end pointer. Since this happens before each test, no test starts with frames
    // left by another.
    void SetUp() override {
        InterpreterOf::SetUp();
        kx_pystack_init(pystack_, pystack_ + sizeof pystack_);
    }
    // One static buffer serves all tests of the fixture in turn. An override of SetUp that skips
    // the init above would leave bound method calls, such as indices(5) or count(2) below, without
    // a frame stack of their own.
    alignas(8) static inline uint8_t pystack_[4096];
};

// It equals INT32_MAX, so a table row can't use that number as a real bound. The slice rows stay
// within -9 to 9.
constexpr kx_int_t NONE = 0x7fffffff; // stands for an omitted bound in the tables

// For values that fit a small int. The tests at the ends of the 32-bit range use
// kx_obj_new_int_from_ll instead.
kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

// Turns a table entry into a slice argument: NONE becomes Python's None, and any other number
// becomes a small int.
kx_obj_t bound(kx_int_t v) {
    return v == NONE ? KX_OBJ_NONE : small(v);
}

// An empty list is allowed and passes a count of 0, in which case the data pointer may be null.
kx_obj_t tuple_of(std::initializer_list<kx_int_t> values) {
    std::vector<kx_obj_t> items;
    for (kx_int_t v : values) {
        items.push_back(small(v));
    }
    return kx_obj_new_tuple(items.size(), items.data());
}

// The repr form is what the expected strings are written in, so "(7,)" keeps its comma.
std::string text(kx_obj_t o) {
    return printed(o, PRINT_REPR);
}

// Calls the type's constructor slot directly. Positional arguments come first in args, then n_kw
// name and value pairs, so {ab, "start", -1} with n_kw = 1 gives 3 - 2 = 1 positional argument.
// args must hold at least 2 * n_kw entries, or the unsigned subtraction wraps.
kx_obj_t make(const kx_obj_type_t *type, std::initializer_list<kx_obj_t> args, size_t n_kw = 0) {
    return KX_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size() - 2 * n_kw, n_kw, args.begin());
}

// The items an iterable yields, printed as a list.
std::string items_of(kx_obj_t iterable) {
    // Building the list drains the iterable, so an iterator passed here has nothing left
    // afterwards.
    return text(make(&kx_type_list, {iterable}));
}

// ---------------------------------------------------------------------------------------------
// Slices.

// (length, start, stop, step) -> slice(start, stop, step).indices(length) and the positions that
// list(range(length))[start:stop:step] selects, both from CPython.
struct slice_case {
    // The start, stop and step as written in Python, with NONE for an omitted one. Only length
    // must be a real count, as it is cast to size_t.
    kx_int_t length, start, stop, step;
    // Bounds after clamping. With a positive step they lie in 0..length, with a negative one in
    // -1..length - 1. A stop of -1 here means "just before item 0", not the last item.
    kx_bound_slice_t indices;
    // The selected positions as a list prints them, without the brackets; an empty string means
    // nothing is selected.
    const char *selected;
};
// To check a row by hand, add the length to a negative bound, then clamp. In {5, 9, -5, -3}, 9
// clamps to 4 and -5 becomes 0, so the walk takes 4, then 1, and stops. At length 0 a negative
// step gives -1 for both bounds.
const slice_case slice_cases[] = {
    {5, -2, -2, -1, {3, 3, -1}, ""},
    {5, -5, 0, -3, {0, 0, -3}, ""},
    {5, 0, 1, 3, {0, 1, 3}, "0"},
    {5, -9, -9, -3, {-1, -1, -3}, ""},
    {5, 4, 9, 2, {4, 5, 2}, "4"},
    {5, 2, NONE, 1, {2, 5, 1}, "2, 3, 4"},
    {5, -5, 4, 1, {0, 4, 1}, "0, 1, 2, 3"},
    {5, -2, 0, -2, {3, 0, -2}, "3, 1"},
    {5, -1, -5, -1, {4, 0, -1}, "4, 3, 2, 1"},
    {5, 9, 5, 3, {5, 5, 3}, ""},
    {5, -2, -9, -1, {3, -1, -1}, "3, 2, 1, 0"},
    {5, -5, 0, NONE, {0, 0, 1}, ""},
    {5, NONE, -2, -1, {4, 3, -1}, "4"},
    {5, 4, -2, 1, {4, 3, 1}, ""},
    {5, 5, -1, 1, {5, 4, 1}, ""},
    {5, 0, 0, 3, {0, 0, 3}, ""},
    {5, 5, 4, -2, {4, 4, -2}, ""},
    {5, 4, 5, -1, {4, 4, -1}, ""},
    {5, -1, -5, NONE, {4, 0, 1}, ""},
    {5, -1, 2, -2, {4, 2, -2}, "4"},
    {5, 4, 4, -3, {4, 4, -3}, ""},
    {5, 1, 0, 1, {1, 0, 1}, ""},
    {5, -1, 4, 1, {4, 4, 1}, ""},
    {5, NONE, 5, 3, {0, 5, 3}, "0, 3"},
    {5, -5, -2, -1, {0, 3, -1}, ""},
    {5, -1, -5, -3, {4, 0, -3}, "4, 1"},
    {5, -5, 5, 2, {0, 5, 2}, "0, 2, 4"},
    {5, 1, 0, -3, {1, 0, -3}, "1"},
    {5, 5, -9, -1, {4, -1, -1}, "4, 3, 2, 1, 0"},
    {5, NONE, 9, 2, {0, 5, 2}, "0, 2, 4"},
    {5, -9, NONE, 1, {0, 5, 1}, "0, 1, 2, 3, 4"},
    {5, -2, 4, -2, {3, 4, -2}, ""},
    {5, 0, -2, 3, {0, 3, 3}, "0"},
    {5, 9, -5, -3, {4, 0, -3}, "4, 1"},
    {5, -1, -2, -1, {4, 3, -1}, "4"},
    {5, 4, 9, NONE, {4, 5, 1}, "4"},
    {5, NONE, -9, 3, {0, 0, 3}, ""},
    {5, -9, 5, 3, {0, 5, 3}, "0, 3"},
    {5, -9, -2, NONE, {0, 3, 1}, "0, 1, 2"},
    {5, 9, NONE, -1, {4, -1, -1}, "4, 3, 2, 1, 0"},
    {5, 0, 0, NONE, {0, 0, 1}, ""},
    {5, 4, 1, -3, {4, 1, -3}, "4"},
    {5, 4, NONE, -1, {4, -1, -1}, "4, 3, 2, 1, 0"},
    {5, 4, 9, -2, {4, 4, -2}, ""},
    {5, -9, -9, 2, {0, 0, 2}, ""},
    {5, 0, 0, 1, {0, 0, 1}, ""},
    {5, 5, 2, -3, {4, 2, -3}, "4"},
    {5, -5, -2, -3, {0, 3, -3}, ""},
    {5, 9, -1, -2, {4, 4, -2}, ""},
    {5, 5, -9, -2, {4, -1, -2}, "4, 2, 0"},
    {5, 0, 1, NONE, {0, 1, 1}, "0"},
    {5, 5, NONE, -2, {4, -1, -2}, "4, 2, 0"},
    {5, 5, -5, -1, {4, 0, -1}, "4, 3, 2, 1"},
    {5, 1, 4, 2, {1, 4, 2}, "1, 3"},
    {5, NONE, NONE, 3, {0, 5, 3}, "0, 3"},
    {5, 0, 9, 3, {0, 5, 3}, "0, 3"},
    {5, 2, 9, -3, {2, 4, -3}, ""},
    {5, -2, 9, -1, {3, 4, -1}, ""},
    {5, 1, -9, 1, {1, 0, 1}, ""},
    {5, 5, -1, NONE, {5, 4, 1}, ""},
    {0, 0, 1, NONE, {0, 0, 1}, ""},
    {0, -1, 0, -1, {-1, -1, -1}, ""},
    {0, 1, 1, -1, {-1, -1, -1}, ""},
    {0, NONE, 0, -1, {-1, -1, -1}, ""},
    {0, 1, -1, -1, {-1, -1, -1}, ""},
    {0, 1, NONE, NONE, {0, 0, 1}, ""},
    {0, 0, NONE, 2, {0, 0, 2}, ""},
    {0, NONE, -1, NONE, {0, 0, 1}, ""},
    {1, -1, 1, -1, {0, 0, -1}, ""},
    {1, 1, 0, -1, {0, 0, -1}, ""},
    {1, -1, -1, 2, {0, 0, 2}, ""},
    {1, NONE, NONE, 2, {0, 1, 2}, "0"},
    {1, 0, 1, -1, {0, 0, -1}, ""},
    {1, NONE, 1, NONE, {0, 1, 1}, "0"},
    {1, NONE, -1, -1, {0, 0, -1}, ""},
    {1, 0, 0, 2, {0, 0, 2}, ""},
};

// Each row goes through two routes: the plain indices, compared field by field with CPython's, and
// the extraction, compared by the items it picks.
TEST_F(SequenceTest, slice_indices_and_extraction_agree_with_python) {
    for (const auto &c : slice_cases) {
        kx_obj_t s = kx_obj_new_slice(bound(c.start), bound(c.stop), bound(c.step));
        kx_bound_slice_t b;
        // These raw bounds may be inverted: {5, 4, -2, 1} gives start 4 and stop 3. They are
        // checked before b is used again below.
        kx_obj_slice_indices(s, static_cast<size_t>(c.length), &b);
        const std::string what = text(s) + " of " + std::to_string(c.length);
        EXPECT_EQ(b.start, c.indices.start) << what;
        EXPECT_EQ(b.stop, c.indices.stop) << what;
        EXPECT_EQ(b.step, c.indices.step) << what;

        std::vector<kx_obj_t> items;
        // Item i has the value i, so the extracted list shows directly which positions were
        // picked.
        for (kx_int_t i = 0; i < c.length; ++i) {
            items.push_back(small(i));
        }
        // Fills b again, this time for extraction, and returns true just for a step of 1. An
        // omitted step counts as 1, which is why the check reads the normalised step and not the
        // row's own.
        const bool contiguous = kx_seq_get_fast_slice_indexes(static_cast<size_t>(c.length), s, &b);
        EXPECT_EQ(contiguous, c.indices.step == 1) << what;
        // Uses the bounds from the call above, not the raw ones, so the two calls must stay in
        // this order.
        std::string selected = text(kx_seq_extract_slice(items.data(), &b));
        EXPECT_EQ(selected, "[" + std::string(c.selected) + "]") << what;
        // A contiguous slice is a run of stop - start items, so an inverted pair has to be evened
        // out by now. The row with raw indices 4 and 3 would fail here otherwise.
        if (contiguous) {
            EXPECT_LE(b.start, b.stop) << what;
        }
    }
}

// Covers the slice object itself, apart from any sequence it is applied to.
TEST_F(SequenceTest, slice_object_attributes_printing_and_errors) {
    kx_obj_t s = make(&kx_type_slice, {small(1), small(10), small(-2)});
    EXPECT_EQ(text(s), "slice(1, 10, -2)");
    // With a negative step the stop of 10 clamps to length - 1 = 4, giving (1, 4, -2), which
    // selects nothing.
    EXPECT_EQ(text(kx_call_function_1(kx_load_attr(s, qstr_from_str("indices")), small(5))), "(1, 4, -2)");
    // A single argument is the stop, as in Python; start and step become None.
    EXPECT_EQ(text(make(&kx_type_slice, {small(3)})), "slice(None, 3, None)");
    EXPECT_EQ(kx_load_attr(s, qstr_from_str("stop")), small(10));
    EXPECT_EQ(describe(raised_by([&] { make(&kx_type_slice, {}); })),
              "TypeError: function missing 1 required positional arguments");
    EXPECT_EQ(describe(raised_by([&] { kx_unary_op(KX_UNARY_OP_HASH, s); })),
              "TypeError: unsupported type for __hash__: 'slice'");
    EXPECT_TRUE(kx_obj_is_true(s));
    // A zero step is accepted when the slice is built. The error comes only when indices are
    // worked out for a length.
    kx_obj_t zero_step = kx_obj_new_slice(KX_OBJ_NONE, KX_OBJ_NONE, small(0));
    kx_bound_slice_t b;
    EXPECT_EQ(describe(raised_by([&] { kx_obj_slice_indices(zero_step, 3, &b); })),
              "ValueError: slice step cannot be zero");
}

// ---------------------------------------------------------------------------------------------
// Comparison and repetition.

TEST_F(SequenceTest, lexicographic_comparison_of_handles_and_bytes) {
    // The rows cover empty operands, a prefix being less than the longer sequence, and an early
    // difference outweighing length. {2} against {10} compares as numbers, not text. 200 against
    // 100 needs unsigned bytes: as a signed byte 200 would be -56 and the result would flip.
    // Values must fit in 0..255 to mean the same in both forms.
    const struct {
        std::vector<kx_int_t> a, b;
        bool less, more, equal, less_equal, more_equal;
    } cases[] = {
        {{}, {}, false, false, true, true, true},
        {{1, 2}, {1, 2, 0}, true, false, false, true, false},
        {{1, 3}, {1, 2, 9}, false, true, false, false, true},
        {{1, 2}, {1, 2}, false, false, true, true, true},
        {{2}, {10}, true, false, false, true, false},
        {{5, 200}, {5, 100}, false, true, false, false, true},
    };
    // Same order as the expected array in the loop; the two are matched by index, so change them
    // together.
    const kx_binary_op_t ops[] = {KX_BINARY_OP_LESS, KX_BINARY_OP_MORE, KX_BINARY_OP_EQUAL,
                                  KX_BINARY_OP_LESS_EQUAL, KX_BINARY_OP_MORE_EQUAL};
    for (const auto &c : cases) {
        const bool expected[] = {c.less, c.more, c.equal, c.less_equal, c.more_equal};
        std::vector<kx_obj_t> ha, hb;
        std::vector<uint8_t> ba, bb;
        // The same numbers are built once as object handles and once as raw bytes, so both
        // comparison functions answer to one table.
        for (kx_int_t v : c.a) {
            ha.push_back(small(v));
            ba.push_back(static_cast<uint8_t>(v));
        }
        for (kx_int_t v : c.b) {
            hb.push_back(small(v));
            bb.push_back(static_cast<uint8_t>(v));
        }
        // The bound of 5 is the number of entries in ops and in expected.
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(kx_seq_cmp_objs(ops[i], ha.data(), ha.size(), hb.data(), hb.size()), expected[i]) << i;
            EXPECT_EQ(kx_seq_cmp_bytes(ops[i], ba.data(), ba.size(), bb.data(), bb.size()), expected[i]) << i;
        }
    }
}

// A repetition too large for 32 signed bits could never be allocated: a MemoryError naming the
// size (as much of it as a machine word holds), never a wrapped-around short size.
TEST_F(SequenceTest, repetition_size_beyond_32_signed_bits_is_a_memory_error) {
    EXPECT_EQ(kx_seq_multiply_len(4, 1000), 4000u);
    // The largest size that is still accepted, one below the failing case that follows.
    EXPECT_EQ(kx_seq_multiply_len(1, 0x7fffffff), 0x7fffffffu);
    // 2 * 0x40000000 is 2**31, the first size past the limit, and it is reported exactly.
    EXPECT_EQ(describe(raised_by([] { kx_seq_multiply_len(2, 0x40000000); })),
              "MemoryError: memory allocation failed, allocating 2147483648 bytes");
    // The product is 2**32, which would wrap to 0 in 32 bits. The message shows the largest 32-bit
    // value instead.
    EXPECT_EQ(describe(raised_by([] { kx_seq_multiply_len(0x10000, 0x10000); })),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    // 0x10001 squared is 2**32 + 131073. A wrapped product would look like a plausible request for
    // 131073 bytes, unlike the 0 of the case above.
    EXPECT_EQ(describe(raised_by([] { kx_seq_multiply_len(0x10001, 0x10001); })),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    const uint8_t block[3] = {1, 2, 3};
    uint8_t out[9];
    // Three one-byte items repeated three times need 9 bytes, which the caller must provide in
    // out.
    kx_seq_multiply(block, 1, 3, 3, out);
    EXPECT_EQ(std::memcmp(out, "\x01\x02\x03\x01\x02\x03\x01\x02\x03", 9), 0);
}

// ---------------------------------------------------------------------------------------------
// Tuples.

TEST_F(SequenceTest, tuple_construction_shares_the_empty_tuple_and_itself) {
    kx_obj_t t = tuple_of({1, 2});
    // EXPECT_EQ on handles tests identity, not equality: a tuple made from a tuple is the very
    // same object.
    EXPECT_EQ(make(&kx_type_tuple, {t}), t);
    EXPECT_EQ(make(&kx_type_tuple, {}), KX_OBJ_EMPTY_TUPLE);
    // An empty result is the shared empty tuple whichever way it arises: no argument, an empty
    // iterable or a repetition by zero.
    EXPECT_EQ(make(&kx_type_tuple, {make(&kx_type_list, {})}), KX_OBJ_EMPTY_TUPLE);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_MULTIPLY, tuple_of({1}), small(0)), KX_OBJ_EMPTY_TUPLE);
    kx_obj_t from_range = make(&kx_type_tuple, {make(&kx_type_range, {small(9)})});
    EXPECT_EQ(text(from_range), "(0, 1, 2, 3, 4, 5, 6, 7, 8)");
    EXPECT_EQ(text(tuple_of({7})), "(7,)");
    EXPECT_EQ(text(kx_binary_op(KX_BINARY_OP_ADD, t, tuple_of({3}))), "(1, 2, 3)");
    EXPECT_EQ(text(kx_binary_op(KX_BINARY_OP_MULTIPLY, t, small(2))), "(1, 2, 1, 2)");
}

TEST_F(SequenceTest, equal_tuples_hash_equal_and_unhashable_items_propagate) {
    kx_obj_t a = tuple_of({1, 2, 3});
    kx_obj_t b = tuple_of({1, 2, 3});
    // a and b are separate objects, so the hash has to come from the items and not from the
    // address.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, a), kx_unary_op(KX_UNARY_OP_HASH, b));
    EXPECT_NE(kx_unary_op(KX_UNARY_OP_HASH, a), kx_unary_op(KX_UNARY_OP_HASH, tuple_of({1, 2, 4})));
    EXPECT_TRUE(kx_obj_is_small_int(kx_unary_op(KX_UNARY_OP_HASH, KX_OBJ_EMPTY_TUPLE)));
    // The error names 'list', not 'tuple': hashing the tuple hashes its items, and the item's own
    // error comes through.
    const kx_obj_t with_list[1] = {make(&kx_type_list, {})};
    EXPECT_EQ(describe(raised_by([&] { kx_unary_op(KX_UNARY_OP_HASH, kx_obj_new_tuple(1, with_list)); })),
              "TypeError: unsupported type for __hash__: 'list'");
}

TEST_F(SequenceTest, tuple_subscription_comparison_and_methods) {
    kx_obj_t t = tuple_of({1, 2, 3, 2});
    // The third argument picks the operation: KX_OBJ_SENTINEL asks for a load, while a real value,
    // as in the assignment case below, asks for a store.
    EXPECT_EQ(text(kx_obj_subscr(t, kx_obj_new_slice(small(1), KX_OBJ_NONE, KX_OBJ_NONE), KX_OBJ_SENTINEL)),
              "(2, 3, 2)");
    EXPECT_EQ(kx_obj_subscr(t, small(-1), KX_OBJ_SENTINEL), small(2));
    EXPECT_EQ(text(kx_obj_subscr(t, kx_obj_new_slice(KX_OBJ_NONE, KX_OBJ_NONE, small(2)), KX_OBJ_SENTINEL)),
              "(1, 3)");
    // The tuple has four items, so 4 is the first index past the end.
    EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(t, small(4), KX_OBJ_SENTINEL); })),
              "IndexError: index out of range");
    EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(t, small(0), small(5)); })),
              "TypeError: 'tuple' object doesn't support item assignment");
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_LESS, tuple_of({1, 2}), tuple_of({1, 3})), KX_OBJ_TRUE);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_EQUAL, t, tuple_of({1, 2, 3, 2})), KX_OBJ_TRUE);
    // Ordering a tuple against a list is a TypeError, even with an empty list.
    EXPECT_EQ(describe(raised_by([&] { kx_binary_op(KX_BINARY_OP_LESS, t, make(&kx_type_list, {})); })),
              "TypeError: unsupported types for __lt__: 'tuple', 'list'");
    EXPECT_EQ(kx_call_function_1(kx_load_attr(t, qstr_from_str("count")), small(2)), small(2));
    kx_obj_t index = kx_load_attr(t, qstr_from_str("index"));
    // The second argument is where the search begins. Starting at 2 skips the match at position 1
    // and finds the one at 3.
    EXPECT_EQ(kx_call_function_2(index, small(2), small(2)), small(3));
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_1(index, small(7)); })),
              "ValueError: object not in sequence");
}

// ---------------------------------------------------------------------------------------------
// Ranges.

kx_obj_t range(std::initializer_list<kx_obj_t> args) {
    // Takes handles rather than plain numbers so that callers can pass ends made with
    // kx_obj_new_int_from_ll.
    return make(&kx_type_range, args);
}

TEST_F(SequenceTest, range_length_indexing_slicing_and_printing) {
    const struct {
        std::initializer_list<kx_int_t> args;
        kx_int_t len;
        const char *repr;
        const char *items;
    } cases[] = {
        {{0, 10, 3}, 4, "range(0, 10, 3)", "[0, 3, 6, 9]"},
        {{10, 0, -3}, 4, "range(10, 0, -3)", "[10, 7, 4, 1]"},
        {{5, 1}, 0, "range(5, 1)", "[]"},
        {{3}, 3, "range(0, 3)", "[0, 1, 2]"},
        {{-3, 3, 2}, 3, "range(-3, 3, 2)", "[-3, -1, 1]"},
        {{0, -5, -1}, 5, "range(0, -5, -1)", "[0, -1, -2, -3, -4]"},
    };
    for (const auto &c : cases) {
        std::vector<kx_obj_t> args;
        for (kx_int_t v : c.args) {
            args.push_back(small(v));
        }
        // Calls the slot directly because the arguments are in a vector, while make() takes an
        // initializer list.
        kx_obj_t r =
            KX_OBJ_TYPE_GET_SLOT(&kx_type_range, make_new)(&kx_type_range, args.size(), 0, args.data());
        // The length is the distance divided by the step, rounded up: range(0, 10, 3) has 10 / 3,
        // so 4 items. It is 0 when the step leads away from the stop, as in range(5, 1).
        EXPECT_EQ(kx_obj_len(r), small(c.len)) << c.repr;
        EXPECT_EQ(kx_obj_is_true(r), c.len > 0) << c.repr;
        EXPECT_EQ(text(r), c.repr);
        EXPECT_EQ(items_of(r), c.items) << c.repr;
    }
    kx_obj_t r = range({small(0), small(10), small(2)});
    // Slicing a range gives another range. Index i maps to 0 + i * 2, so the bounds 1 and 3 become
    // 2 and 6.
    EXPECT_EQ(text(kx_obj_subscr(r, kx_obj_new_slice(small(1), small(3), KX_OBJ_NONE), KX_OBJ_SENTINEL)),
              "range(2, 6, 2)");
    // For five items [::-1] has the indices (4, -1, -1). These map to start 8, stop -2 and step 2
    // * -1 = -2.
    EXPECT_EQ(text(kx_obj_subscr(r, kx_obj_new_slice(KX_OBJ_NONE, KX_OBJ_NONE, small(-1)), KX_OBJ_SENTINEL)),
              "range(8, -2, -2)");
    EXPECT_EQ(kx_obj_subscr(r, small(-1), KX_OBJ_SENTINEL), small(8));
    EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(r, small(5), KX_OBJ_SENTINEL); })),
              "IndexError: index out of range");
    // Unlike a slice, a range refuses a zero step as soon as it is built.
    EXPECT_EQ(describe(raised_by([&] {
                  range({small(1), small(5), small(0)});
              })),
              "ValueError: range step cannot be zero");
    EXPECT_EQ(kx_load_attr(r, qstr_from_str("step")), small(2));
    // Equality by value; `in` by arithmetic.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_EQUAL, r, range({small(0), small(10), small(2)})), KX_OBJ_TRUE);
    // A stop of 11 lets in the item 10, so the two ranges differ in content.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_EQUAL, r, range({small(0), small(11), small(2)})), KX_OBJ_FALSE);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, small(4), r), KX_OBJ_TRUE);
    // 5 lies between the ends but is not a whole number of steps from the start.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, small(5), r), KX_OBJ_FALSE);
}

TEST_F(SequenceTest, range_at_the_ends_of_the_int_range_neither_wraps_nor_overflows) {
    const kx_obj_t max = kx_obj_new_int_from_ll(INT32_MAX);
    const kx_obj_t min = kx_obj_new_int_from_ll(INT32_MIN + 1);
    // After 2147483646 the next step would be 2147483649, beyond 32 signed bits. Iteration has to
    // end without wrapping to a negative number that is still below the stop.
    EXPECT_EQ(items_of(range({kx_obj_new_int_from_ll(INT32_MAX - 4), max, small(3)})),
              "[2147483643, 2147483646]");
    // The same at the low end: the one item is -2147483646, and the next would be -2147483651.
    EXPECT_EQ(items_of(range({kx_obj_new_int_from_ll(INT32_MIN + 2), min, small(-5)})), "[-2147483646]");
    // 2**31 - 1 items: indexable, but too long for len().
    kx_obj_t odd = range({min, max, small(2)});
    EXPECT_EQ(describe(raised_by([&] { kx_obj_len(odd); })), "OverflowError: small int overflow");
    // The last index is 2147483646, and -2147483647 + 2 * 2147483646 is 2147483645. The doubled
    // index alone doesn't fit 32 signed bits.
    EXPECT_EQ(text(kx_obj_subscr(odd, small(-1), KX_OBJ_SENTINEL)), "2147483645");
    EXPECT_EQ(
        text(kx_obj_subscr(odd, kx_obj_new_slice(small(-2), KX_OBJ_NONE, KX_OBJ_NONE), KX_OBJ_SENTINEL)),
        "range(2147483643, 2147483647, 2)");
    kx_obj_t whole = range({min, max});
    // With step 1 there are 4294967294 items, more than a signed 32-bit count holds. The truth
    // test still answers, while indexing raises even for item 0.
    EXPECT_TRUE(kx_obj_is_true(whole));
    EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(whole, small(0), KX_OBJ_SENTINEL); })),
              "OverflowError: small int overflow");
}

// ---------------------------------------------------------------------------------------------
// Iterator types.

kx_obj_t add(kx_obj_t a, kx_obj_t b) {
    return kx_binary_op(KX_BINARY_OP_ADD, a, b);
}
KX_DEFINE_CONST_FUN_OBJ_2(add_obj, add);

kx_obj_t is_odd(kx_obj_t a) {
    // Reads the handle as a small int without checking its type, so the filter below must be given
    // small ints.
    return kx_obj_new_bool(KX_OBJ_SMALL_INT_VALUE(a) & 1);
}
KX_DEFINE_CONST_FUN_OBJ_1(is_odd_obj, is_odd);

TEST_F(SequenceTest, iterator_types_yield_what_python_does) {
    kx_obj_t ab = tuple_of({10, 20});
    EXPECT_EQ(items_of(make(&kx_type_enumerate, {ab, small(5)})), "[(5, 10), (6, 20)]");
    // The last argument of make counts one keyword pair, so "start" and -1 are a name and its
    // value, not two positional arguments.
    EXPECT_EQ(items_of(make(&kx_type_enumerate, {ab, qstr_obj("start"), small(-1)}, 1)),
              "[(-1, 10), (0, 20)]");
    EXPECT_EQ(items_of(make(&kx_type_zip, {})), "[]");
    // The shortest input ends the result: 2 has no partner and is dropped. map below does the same
    // with its 3.
    EXPECT_EQ(items_of(make(&kx_type_zip, {tuple_of({1, 2}), tuple_of({3})})), "[(1, 3)]");
    EXPECT_EQ(items_of(make(&kx_type_zip, {tuple_of({1, 2})})), "[(1,), (2,)]");
    EXPECT_EQ(
        items_of(make(&kx_type_map, {KX_OBJ_FROM_PTR(&add_obj), tuple_of({1, 2, 3}), tuple_of({10, 20})})),
        "[11, 22]");
    // With None as the function, filter keeps the items that are true, so the zeros go.
    EXPECT_EQ(items_of(make(&kx_type_filter, {KX_OBJ_NONE, tuple_of({0, 1, 0, 2})})), "[1, 2]");
    EXPECT_EQ(items_of(make(&kx_type_filter, {KX_OBJ_FROM_PTR(&is_odd_obj), tuple_of({1, 2, 3, 4})})),
              "[1, 3]");
    EXPECT_EQ(items_of(make(&kx_type_reversed, {tuple_of({1, 2, 3})})), "[3, 2, 1]");
    EXPECT_EQ(items_of(make(&kx_type_reversed, {range({small(4)})})), "[3, 2, 1, 0]");

    // Exhausted iterators stay exhausted.
    kx_obj_t z = make(&kx_type_zip, {tuple_of({1, 2}), tuple_of({3})});
    EXPECT_NE(kx_iternext(z), KX_OBJ_STOP_ITERATION);
    // The second tuple is used up after one pair. The repeated call checks that the end is
    // reported again.
    EXPECT_EQ(kx_iternext(z), KX_OBJ_STOP_ITERATION);
    EXPECT_EQ(kx_iternext(z), KX_OBJ_STOP_ITERATION);
}

TEST_F(SequenceTest, iterator_constructors_check_their_arguments) {
    // Each row gives the arguments and the full error text. map needs a function and at least one
    // iterable, filter exactly two arguments. The second argument of enumerate is the start, so a
    // string fails as a number; reversed(None) fails when its length is asked for.
    const struct {
        const kx_obj_type_t *type;
        std::initializer_list<kx_obj_t> args;
        const char *error;
    } cases[] = {
        {&kx_type_map, {KX_OBJ_NONE}, "TypeError: function missing 1 required positional arguments"},
        {&kx_type_filter, {KX_OBJ_NONE}, "TypeError: function takes 2 positional arguments but 1 were given"},
        {&kx_type_reversed, {}, "TypeError: function takes 1 positional arguments but 0 were given"},
        {&kx_type_zip, {small(1)}, "TypeError: 'int' object isn't iterable"},
        {&kx_type_enumerate, {tuple_of({}), qstr_obj("x")}, "TypeError: can't convert str to int"},
        {&kx_type_reversed, {KX_OBJ_NONE}, "TypeError: object of type 'NoneType' has no len()"},
    };
    for (const auto &c : cases) {
        // Nothing is iterated here, so an error that only came with the first item would be
        // missed. zip(1), for example, has to fail in the constructor.
        EXPECT_EQ(describe(raised_by([&] { make(c.type, c.args); })), c.error)
            << printed(KX_OBJ_FROM_PTR(c.type), PRINT_STR);
    }
}

} // namespace
