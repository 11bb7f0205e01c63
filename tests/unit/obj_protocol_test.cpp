// Length, subscription and its errors, index normalisation, the generic subscript iterator,
// conversions to int, float, complex and arrays, buffer access, and bool's own behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "obj_probe_types.h"
#include "obj_test_support.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::probe_t;
using obj_test::probe_type;
using obj_test::qstr_obj;
using obj_test::raised_by;

// Drives the generic object operations on real values and on a probe type whose slots return
// answers set by the test. Most results are compared as handles, which works because small ints,
// bools and interned strings have one word per value. Failures go through raised_by, which hands
// back the exception or KX_OBJ_NULL, and describe turns that into the exact type and message. The
// fixture sets up the heap again for each test, so no object may be kept from one test to the
// next.
kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

// The vector is taken by value so that data() gives a writable pointer. It dies on return, so
// callers rely on the tuple holding the items itself.
kx_obj_t tuple_of(std::vector<kx_obj_t> items) {
    return kx_obj_new_tuple(items.size(), items.data());
}

// ---------------------------------------------------------------------------------------------
// Length and subscription.

TEST_F(Interpreter, length_comes_from_the_type) {
    // The literal has 6 bytes, two of which encode one character in UTF-8, hence 5.
    EXPECT_EQ(kx_obj_len(qstr_obj("h\xc3\xa9llo")), small(5)) << "characters, not bytes";
    EXPECT_EQ(kx_obj_len(tuple_of({small(1), small(2)})), small(2));
    EXPECT_EQ(kx_obj_len(KX_OBJ_EMPTY_TUPLE), small(0));
    // The maybe form reports a missing length as KX_OBJ_NULL, where kx_obj_len raises.
    EXPECT_EQ(kx_obj_len_maybe(small(3)), KX_OBJ_NULL);
    EXPECT_EQ(kx_obj_len_maybe(KX_OBJ_NONE), KX_OBJ_NULL);
}

TEST_F(Interpreter, objects_without_length_raise_with_their_type_name) {
    const struct {
        kx_obj_t value;
        const char *message;
    } cases[] = {
        {KX_OBJ_TRUE, "TypeError: object of type 'bool' has no len()"},
        {small(4), "TypeError: object of type 'int' has no len()"},
        {kx_obj_new_float(1.0f), "TypeError: object of type 'float' has no len()"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(raised_by([&] { kx_obj_len(c.value); })), c.message);
    }
}

// The third argument selects the operation: KX_OBJ_SENTINEL loads, KX_OBJ_NULL deletes and
// anything else is stored. The tuple rows show that a type which supports loading still gets the
// message for the operation it refuses.
TEST_F(Interpreter, unsupported_subscription_names_the_operation) {
    kx_obj_t t = tuple_of({small(10), small(20)});
    const struct {
        kx_obj_t obj;
        kx_obj_t value;
        const char *message;
    } cases[] = {
        {small(1), KX_OBJ_SENTINEL, "TypeError: 'int' object isn't subscriptable"},
        {small(1), KX_OBJ_NULL, "TypeError: 'int' object doesn't support item deletion"},
        {small(1), small(5), "TypeError: 'int' object doesn't support item assignment"},
        {t, small(5), "TypeError: 'tuple' object doesn't support item assignment"},
        {t, KX_OBJ_NULL, "TypeError: 'tuple' object doesn't support item deletion"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(c.obj, small(0), c.value); })), c.message);
    }
    // -1 plus the length 2 is position 1.
    EXPECT_EQ(kx_obj_subscr(t, small(-1), KX_OBJ_SENTINEL), small(20));
}

// A negative index has the length added once: with length 3, -1 becomes 2, and -4 becomes -1,
// which is still out of range. A plain index must then lie in 0 to 2, while a slice bound is
// clamped to 0 to 3, so -4 gives 0 and 5 gives 3. True counts as 1.
TEST_F(Interpreter, index_is_normalised_against_the_length) {
    const struct {
        kx_obj_t index;
        bool is_slice;
        size_t position; // SIZE_MAX: IndexError
    } cases[] = {
        {small(0), false, 0},    {small(2), false, 2},  {small(3), false, SIZE_MAX},
        {small(-1), false, 2},   {small(-3), false, 0}, {small(-4), false, SIZE_MAX},
        {KX_OBJ_TRUE, false, 1}, {small(-4), true, 0},  {small(5), true, 3},
        {small(-3), true, 0},    {small(3), true, 3},   {small(-1), true, 2},
    };
    for (const auto &c : cases) {
        size_t position = SIZE_MAX;
        // position is captured by reference and keeps SIZE_MAX if the call raises.
        kx_obj_t exc = raised_by([&] { position = kx_get_index(&kx_type_tuple, 3, c.index, c.is_slice); });
        if (c.position == SIZE_MAX) {
            EXPECT_EQ(describe(exc), "IndexError: index out of range") << KX_OBJ_SMALL_INT_VALUE(c.index);
        } else {
            EXPECT_EQ(exc, KX_OBJ_NULL);
            EXPECT_EQ(position, c.position) << KX_OBJ_SMALL_INT_VALUE(c.index) << " slice " << c.is_slice;
        }
    }
}

// The type argument supplies the first name in the message and the index supplies the second.
// Slice mode relaxes the range, not the type of the index.
TEST_F(Interpreter, index_must_be_an_integer) {
    EXPECT_EQ(describe(raised_by([] { kx_get_index(&kx_type_tuple, 3, kx_obj_new_float(1.0f), false); })),
              "TypeError: tuple indices must be integers, not float");
    EXPECT_EQ(describe(raised_by([] { kx_get_index(&kx_type_str, 3, qstr_obj("a"), true); })),
              "TypeError: str indices must be integers, not str");
}

// ---------------------------------------------------------------------------------------------
// The generic subscript iterator.

std::vector<kx_obj_t> drain(kx_obj_t iter, probe_t *shrink_after_first = nullptr) {
    // Collects items until the stop marker. If a probe is given, its length is cut to 2 after the
    // first item, and clearing the pointer makes that happen just once.
    std::vector<kx_obj_t> items;
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        items.push_back(item);
        if (shrink_after_first != nullptr) {
            shrink_after_first->len_answer = small(2);
            shrink_after_first = nullptr;
        }
    }
    return items;
}

TEST_F(Interpreter, generic_subscript_iterator_walks_length_and_items) {
    probe_t p(&probe_type);
    p.items[0] = small(10);
    p.items[1] = small(11);
    p.items[2] = small(12);
    p.len_answer = small(3);
    kx_obj_iter_buf_t buf;
    // The iterator lives in buf, so buf must outlive each use of iter.
    kx_obj_t iter = kx_obj_generic_subscript_getiter(p.handle(), &buf);
    EXPECT_EQ(iter, KX_OBJ_FROM_PTR(&buf)) << "built in the caller's buffer";
    EXPECT_EQ(kx_getiter(iter, nullptr), iter) << "an iterator is its own iterator";
    EXPECT_EQ(drain(iter), (std::vector<kx_obj_t>{small(10), small(11), small(12)}));
    EXPECT_EQ(kx_iternext(iter), KX_OBJ_STOP_ITERATION) << "stays exhausted";
}

TEST_F(Interpreter, generic_subscript_iterator_rereads_the_length_at_every_step) {
    probe_t p(&probe_type);
    p.items[0] = small(10);
    p.items[1] = small(11);
    p.items[2] = small(12);
    p.items[3] = small(13);
    p.len_answer = small(4);
    kx_obj_iter_buf_t buf;
    // The first item is fetched while the length is 4, then drain sets it to 2. Position 1 is
    // still inside and gives 11; position 2 is not, so 12 and 13 are left out.
    EXPECT_EQ(drain(kx_obj_generic_subscript_getiter(p.handle(), &buf), &p),
              (std::vector<kx_obj_t>{small(10), small(11)}));
}

TEST_F(Interpreter, tuples_iterate_their_items) {
    kx_obj_t t = tuple_of({small(1), qstr_obj("b"), KX_OBJ_NONE});
    // Interning gives both calls with the same text one handle, so the vectors can be compared
    // word by word.
    EXPECT_EQ(drain(kx_getiter(t, nullptr)), (std::vector<kx_obj_t>{small(1), qstr_obj("b"), KX_OBJ_NONE}));
    EXPECT_EQ(describe(raised_by([] { kx_getiter(small(5), nullptr); })),
              "TypeError: 'int' object isn't iterable");
}

// ---------------------------------------------------------------------------------------------
// Conversions.

TEST_F(Interpreter, int_conversion_accepts_ints_and_bools) {
    const struct {
        kx_obj_t value;
        kx_int_t expected;
    } cases[] = {
        {KX_OBJ_FALSE, 0}, {KX_OBJ_TRUE, 1}, {small(-42), -42}, {small(KX_SMALL_INT_MAX), KX_SMALL_INT_MAX}};
    for (const auto &c : cases) {
        // Starts at a value that no row expects, so a conversion that reports success without
        // writing is noticed.
        kx_int_t v = 99;
        EXPECT_TRUE(kx_obj_get_int_maybe(c.value, &v));
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(kx_obj_get_int(c.value), c.expected);
        EXPECT_EQ(kx_obj_get_int_truncated(c.value), c.expected);
    }
    kx_int_t v;
    // A float is refused even when it is a whole number.
    EXPECT_FALSE(kx_obj_get_int_maybe(kx_obj_new_float(1.0f), &v));
    EXPECT_FALSE(kx_obj_get_int_maybe(KX_OBJ_NONE, &v));
    EXPECT_EQ(describe(raised_by([] { kx_obj_get_int(kx_obj_new_float(2.5f)); })),
              "TypeError: can't convert float to int");
    // The truncating form is no more lenient about types: a string of digits is not parsed.
    EXPECT_EQ(describe(raised_by([] { kx_obj_get_int_truncated(qstr_obj("7")); })),
              "TypeError: can't convert str to int");
}

TEST_F(Interpreter, float_conversion_accepts_numbers) {
    const struct {
        kx_obj_t value;
        kx_float_t expected;
    } cases[] = {
        {KX_OBJ_FALSE, 0.0f}, {KX_OBJ_TRUE, 1.0f}, {small(-3), -3.0f}, {kx_obj_new_float(2.5f), 2.5f}};
    // Each value is exact in binary and has clear low mantissa bits, so it passes through a float
    // handle unchanged and can be compared with ==.
    for (const auto &c : cases) {
        EXPECT_EQ(kx_obj_get_float(c.value), c.expected);
        // Both parts start at 9, so the zero imaginary part has to be written by the call.
        kx_float_t real = 9, imag = 9;
        kx_obj_get_complex(c.value, &real, &imag);
        EXPECT_EQ(real, c.expected);
        EXPECT_EQ(imag, 0.0f);
    }
    kx_float_t f;
    EXPECT_FALSE(kx_obj_get_float_maybe(KX_OBJ_NONE, &f));
    EXPECT_EQ(describe(raised_by([] { kx_obj_get_float(qstr_obj("1.5")); })),
              "TypeError: can't convert str to float");
    EXPECT_EQ(describe(raised_by([] {
                  kx_float_t r, i;
                  kx_obj_get_complex(KX_OBJ_NONE, &r, &i);
              })),
              "TypeError: can't convert NoneType to complex");
}

TEST_F(Interpreter, arrays_come_from_tuples_only_so_far) {
    kx_obj_t t = tuple_of({small(1), small(2)});
    size_t len = 0;
    kx_obj_t *items = nullptr;
    kx_obj_get_array(t, &len, &items);
    ASSERT_EQ(len, 2u);
    EXPECT_EQ(items[1], small(2));
    // kx_obj_get_array reports the length it finds, while this form raises unless the length
    // equals the one passed in.
    kx_obj_get_array_fixed_n(t, 2, &items);
    EXPECT_EQ(items[0], small(1));
    EXPECT_EQ(describe(raised_by([&] { kx_obj_get_array_fixed_n(t, 3, &items); })),
              "ValueError: requested length 3 but object has length 2");
    // A string has a length but does not count as an array.
    EXPECT_EQ(describe(raised_by([&] { kx_obj_get_array(qstr_obj("ab"), &len, &items); })),
              "TypeError: object 'str' isn't a tuple or list");
}

TEST_F(Interpreter, buffer_request_fails_or_raises_without_a_buffer_slot) {
    kx_buffer_info_t info;
    // Without the raise flag, an unsupported request is just a false result, which the caller has
    // to check before using info.
    EXPECT_FALSE(kx_get_buffer(small(1), &info, KX_BUFFER_READ));
    EXPECT_EQ(describe(raised_by(
                  [&] { kx_get_buffer(small(1), &info, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED); })),
              "TypeError: object with buffer protocol required");
}

// ---------------------------------------------------------------------------------------------
// bool.

TEST_F(Interpreter, bool_constructor_takes_at_most_one_argument) {
    // Calls the make_new slot directly, so the argument counts arrive unchecked and the
    // constructor itself must reject bad ones.
    auto make = [](size_t n_args, size_t n_kw, const kx_obj_t *args) {
        return KX_OBJ_TYPE_GET_SLOT(&kx_type_bool, make_new)(&kx_type_bool, n_args, n_kw, args);
    };
    const kx_obj_t zero = small(0);
    const kx_obj_t empty = KX_OBJ_EMPTY_TUPLE;
    const kx_obj_t text = qstr_obj("x");
    // No argument gives False. Otherwise the truth value of the argument decides, so 0 and the
    // empty tuple give False and a non-empty string gives True.
    EXPECT_EQ(make(0, 0, nullptr), KX_OBJ_FALSE);
    EXPECT_EQ(make(1, 0, &zero), KX_OBJ_FALSE);
    EXPECT_EQ(make(1, 0, &empty), KX_OBJ_FALSE);
    EXPECT_EQ(make(1, 0, &text), KX_OBJ_TRUE);
    const kx_obj_t two[2] = {small(1), small(2)};
    EXPECT_EQ(describe(raised_by([&] { make(2, 0, two); })),
              "TypeError: function expected at most 1 arguments, got 2");
    // The positional count is in range here, so the error comes from the keyword count alone.
    EXPECT_EQ(describe(raised_by([&] { make(0, 1, two); })),
              "TypeError: function doesn't take keyword arguments");
}

TEST_F(Interpreter, bool_operations_are_those_of_zero_and_one) {
    // True acts as 1 and False as 0, so the arithmetic results are small ints and not bools: -1
    // for negating 1 and -1 for inverting 0. NOT and LESS do give bools.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_NEGATIVE, KX_OBJ_TRUE), small(-1));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_INVERT, KX_OBJ_FALSE), small(-1));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_NOT, KX_OBJ_FALSE), KX_OBJ_TRUE);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_ADD, KX_OBJ_TRUE, KX_OBJ_TRUE), small(2));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_ADD, small(5), KX_OBJ_TRUE), small(6));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_MULTIPLY, KX_OBJ_TRUE, kx_obj_new_float(2.5f)),
              kx_obj_new_float(2.5f));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_LESS, KX_OBJ_FALSE, KX_OBJ_TRUE), KX_OBJ_TRUE);
}

} // namespace
