// Truth values, equality (which slots are asked, in which order, and how the answers combine),
// and hashing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "obj_probe_types.h"
#include "obj_test_support.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::probe_any_type;
using obj_test::probe_irreflexive_type;
using obj_test::probe_own_ne_type;
using obj_test::probe_t;
using obj_test::probe_type;
using obj_test::qstr_obj;
using obj_test::raised_by;

// Builds a string object from the bytes instead of taking the interned one from qstr_obj, so the
// tests can pair two objects with equal text and force a comparison by content.
kx_obj_t heap_str(const char *s) {
    return kx_obj_new_str_copy(&kx_type_str, reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

bool equal(kx_obj_t a, kx_obj_t b) {
    return kx_obj_equal(a, b);
}
// Returns the raw handle, unlike equal(), because some types answer with something other than True
// or False and the tests check that it comes through.
kx_obj_t not_equal(kx_obj_t a, kx_obj_t b) {
    return kx_obj_equal_not_equal(KX_BINARY_OP_NOT_EQUAL, a, b);
}

// ---------------------------------------------------------------------------------------------
// Truth.

TEST_F(Interpreter, truth_of_builtin_values) {
    // Named because kx_obj_new_tuple takes the address of its items.
    kx_obj_t one = small(1);
    const struct {
        const char *what;
        kx_obj_t value;
        bool truth;
    } cases[] = {
        {"None", KX_OBJ_NONE, false},
        {"False", KX_OBJ_FALSE, false},
        {"True", KX_OBJ_TRUE, true},
        {"0", small(0), false},
        {"7", small(7), true},
        {"-1", small(-1), true},
        {"''", qstr_obj(""), false},
        {"'a'", qstr_obj("a"), true},
        {"heap ''", heap_str(""), false},
        {"heap 'abc'", heap_str("abc"), true},
        {"0.0", kx_obj_new_float(0.0f), false},
        {"-0.0", kx_obj_new_float(-0.0f), false},
        {"nan", kx_obj_new_float(NAN), true},
        {"2.5", kx_obj_new_float(2.5f), true},
        {"()", KX_OBJ_EMPTY_TUPLE, false},
        {"(1,)", kx_obj_new_tuple(1, &one), true},
        {"Ellipsis", KX_OBJ_ELLIPSIS, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kx_obj_is_true(c.value), c.truth) << c.what;
    }
}

// A probe answers with whatever its fields hold, and one left unset declines. The test fills in
// length first and bool second to show which has priority.
TEST_F(Interpreter, truth_asks_bool_then_length) {
    probe_t p(&probe_type);
    EXPECT_TRUE(kx_obj_is_true(p.handle())) << "neither bool nor length: true";
    p.len_answer = small(0);
    EXPECT_FALSE(kx_obj_is_true(p.handle())) << "length 0";
    p.len_answer = small(3);
    EXPECT_TRUE(kx_obj_is_true(p.handle())) << "length 3";
    p.bool_answer = KX_OBJ_FALSE;
    EXPECT_FALSE(kx_obj_is_true(p.handle())) << "bool wins over length";
    p.bool_answer = small(1);
    // The length is still 3 here, so a false result also shows that bool's answer is final and
    // does not fall through to the length.
    EXPECT_FALSE(kx_obj_is_true(p.handle())) << "only the handle True counts as true";
}

// ---------------------------------------------------------------------------------------------
// Equality.

TEST_F(Interpreter, equality_of_builtin_values) {
    // Each row is tried with both operators, and mixed types appear in both operand orders, since
    // the left operand decides which path is taken.
    const struct {
        const char *what;
        kx_obj_t a;
        kx_obj_t b;
        bool equal;
    } cases[] = {
        {"3 == 3", small(3), small(3), true},
        {"3 == 4", small(3), small(4), false},
        {"1 == True", small(1), KX_OBJ_TRUE, true},
        {"True == 1", KX_OBJ_TRUE, small(1), true},
        {"0 == False", small(0), KX_OBJ_FALSE, true},
        {"True == 2", KX_OBJ_TRUE, small(2), false},
        {"True == False", KX_OBJ_TRUE, KX_OBJ_FALSE, false},
        {"'a' == 1", qstr_obj("a"), small(1), false},
        {"1 == 'a'", small(1), qstr_obj("a"), false},
        {"'abc' == heap 'abc'", qstr_obj("abc"), heap_str("abc"), true},
        {"heap 'abc' == 'abc'", heap_str("abc"), qstr_obj("abc"), true},
        {"heap 'abc' == heap 'abd'", heap_str("abc"), heap_str("abd"), false},
        {"heap 'ab' == heap 'abc'", heap_str("ab"), heap_str("abc"), false},
        {"1.5 == 1.5", kx_obj_new_float(1.5f), kx_obj_new_float(1.5f), true},
        {"1.0 == 1", kx_obj_new_float(1.0f), small(1), true},
        {"1 == 1.0", small(1), kx_obj_new_float(1.0f), true},
        {"True == 1.0", KX_OBJ_TRUE, kx_obj_new_float(1.0f), true},
        {"None == None", KX_OBJ_NONE, KX_OBJ_NONE, true},
        {"None == 0", KX_OBJ_NONE, small(0), false},
        {"() == ()", KX_OBJ_EMPTY_TUPLE, KX_OBJ_EMPTY_TUPLE, true},
    };
    for (const auto &c : cases) {
        kx_obj_t result = KX_OBJ_NULL;
        // raised_by returns a null handle when nothing was raised, so unrelated types such as 'a'
        // and 1 must compare unequal without an exception.
        EXPECT_EQ(raised_by([&] { result = kx_obj_equal_not_equal(KX_BINARY_OP_EQUAL, c.a, c.b); }),
                  KX_OBJ_NULL)
            << c.what;
        // Compares handles, so the result has to be True or False itself and not just some true or
        // false value.
        EXPECT_EQ(result, kx_obj_new_bool(c.equal)) << c.what;
        EXPECT_EQ(not_equal(c.a, c.b), kx_obj_new_bool(!c.equal)) << c.what;
    }
}

// The same handle stands on both sides, so the shortcut for identical objects must not apply to
// floats.
TEST_F(Interpreter, nan_is_not_equal_to_itself) {
    kx_obj_t nan = kx_obj_new_float(NAN);
    EXPECT_FALSE(equal(nan, nan));
    EXPECT_EQ(not_equal(nan, nan), KX_OBJ_TRUE);
}

// The probe would answer False if it were asked, so a true result and a call count of zero both
// show that identity settled the matter.
TEST_F(Interpreter, identical_objects_are_equal_without_asking_their_type) {
    probe_t p(&probe_any_type);
    p.eq_answer = KX_OBJ_FALSE;
    EXPECT_TRUE(equal(p.handle(), p.handle()));
    EXPECT_EQ(not_equal(p.handle(), p.handle()), KX_OBJ_FALSE);
    EXPECT_EQ(p.eq_calls, 0);
}

// This type opts out of the identity shortcut, as a type needs to when a value may differ from
// itself, like NaN.
TEST_F(Interpreter, irreflexive_type_is_asked_even_about_itself) {
    probe_t p(&probe_irreflexive_type);
    p.eq_answer = KX_OBJ_FALSE;
    EXPECT_FALSE(equal(p.handle(), p.handle()));
    EXPECT_EQ(p.eq_calls, 1);
    // When the type declines, the same handle still counts as equal.
    p.eq_answer = KX_OBJ_NULL;
    EXPECT_TRUE(equal(p.handle(), p.handle()));
}

// The probe would say True to anything. Against an int it is not asked and the result is unequal;
// against another probe of the same type it is asked once, with that probe as the right operand.
TEST_F(Interpreter, type_without_any_type_flag_is_only_asked_about_its_own_type) {
    probe_t a(&probe_type);
    probe_t b(&probe_type);
    a.eq_answer = KX_OBJ_TRUE;
    EXPECT_FALSE(equal(a.handle(), small(5)));
    EXPECT_EQ(a.eq_calls, 0);
    EXPECT_TRUE(equal(a.handle(), b.handle()));
    EXPECT_EQ(a.eq_calls, 1);
    EXPECT_EQ(a.last_rhs, b.handle());
}

// The 7 comes back as it is, not turned into True. Not-equal inverts the truth of the equal
// answer, so 7 gives False and 0 gives True, and the type's own not-equal is never called.
TEST_F(Interpreter, equal_answer_is_passed_through_and_not_equal_is_derived) {
    probe_t p(&probe_any_type);
    p.eq_answer = small(7);
    EXPECT_EQ(kx_obj_equal_not_equal(KX_BINARY_OP_EQUAL, p.handle(), qstr_obj("x")), small(7));
    EXPECT_EQ(not_equal(p.handle(), qstr_obj("x")), KX_OBJ_FALSE);
    p.eq_answer = small(0);
    EXPECT_EQ(not_equal(p.handle(), qstr_obj("x")), KX_OBJ_TRUE);
    EXPECT_EQ(p.ne_calls, 0);
}

// The operands are swapped for the call, so the probe sees the left value as its right-hand side.
// Two comparisons make two calls, so the probe is asked once in each.
TEST_F(Interpreter, small_int_or_string_on_the_left_asks_only_the_right_operand) {
    probe_t p(&probe_any_type);
    p.eq_answer = KX_OBJ_TRUE;
    EXPECT_TRUE(equal(small(5), p.handle()));
    EXPECT_EQ(p.last_rhs, small(5));
    EXPECT_TRUE(equal(qstr_obj("s"), p.handle()));
    EXPECT_EQ(p.last_rhs, qstr_obj("s"));
    EXPECT_EQ(p.eq_calls, 2);
}

// An answer from not-equal is final: 9 is returned and equal is not called. When it declines,
// equal says True and the inverse, False, is returned. Hence two not-equal calls but one equal
// call.
TEST_F(Interpreter, own_not_equal_is_asked_first_and_falls_back_to_equal) {
    probe_t p(&probe_own_ne_type);
    p.ne_answer = small(9);
    p.eq_answer = KX_OBJ_TRUE;
    EXPECT_EQ(not_equal(p.handle(), small(1)), small(9));
    EXPECT_EQ(p.eq_calls, 0);
    p.ne_answer = KX_OBJ_NULL;
    EXPECT_EQ(not_equal(p.handle(), small(1)), KX_OBJ_FALSE);
    EXPECT_EQ(p.ne_calls, 2);
    EXPECT_EQ(p.eq_calls, 1);
}

// Both probes decline by default. Each is asked once, first a and then b with the operands
// reversed, and since the handles differ the result is unequal.
TEST_F(Interpreter, declined_comparison_of_different_objects_is_unequal) {
    probe_t a(&probe_any_type);
    probe_t b(&probe_any_type);
    EXPECT_FALSE(equal(a.handle(), b.handle()));
    EXPECT_EQ(a.eq_calls, 1); // then the reversed attempt
    EXPECT_EQ(b.eq_calls, 1);
}

// ---------------------------------------------------------------------------------------------
// Hashing.

TEST_F(Interpreter, hash_of_builtin_values) {
    // A string whose hash field is 0 and whose length is 3. Zero means not computed yet, so
    // hashing must work it out from the bytes and not return the stored 0.
    static const kx_obj_str_t unhashed = {{&kx_type_str}, 0, 3, reinterpret_cast<const uint8_t *>("xyz")};
    const kx_obj_base_t plain = {&kx_type_object};
    const uint8_t abc[] = {'a', 'b', 'c'};
    const uint8_t xyz[] = {'x', 'y', 'z'};
    // Values that compare equal must hash alike: interned and heap 'abc' agree, 2.0 hashes as 2
    // and True as 1. The fraction is cut toward zero, so -2.75 gives -2, where rounding down would
    // give -3. A plain object hashes by its own handle.
    const struct {
        const char *what;
        kx_obj_t value;
        kx_obj_t hash;
    } cases[] = {
        {"True", KX_OBJ_TRUE, small(1)},
        {"False", KX_OBJ_FALSE, small(0)},
        {"-5", small(-5), small(-5)},
        {"'abc'", qstr_obj("abc"), small(qstr_compute_hash(abc, 3))},
        {"heap 'abc'", heap_str("abc"), small(qstr_compute_hash(abc, 3))},
        {"constant 'xyz' with no stored hash", KX_OBJ_FROM_PTR(&unhashed), small(qstr_compute_hash(xyz, 3))},
        {"2.0", kx_obj_new_float(2.0f), small(2)},
        {"-2.75", kx_obj_new_float(-2.75f), small(-2)},
        {"None", KX_OBJ_NONE, small(14)},
        {"object()", KX_OBJ_FROM_PTR(&plain), small(static_cast<kx_int_t>(KX_OBJ_FROM_PTR(&plain)))},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kx_obj_hash(c.value), c.hash) << c.what;
    }
}

// No answer from the hash slot must become a TypeError, not a null handle that a caller could
// mistake for a hash.
TEST_F(Interpreter, type_answering_nothing_for_hash_is_unhashable) {
    probe_t p(&probe_type);
    EXPECT_EQ(describe(raised_by([&] { kx_obj_hash(p.handle()); })),
              "TypeError: unsupported type for __hash__: 'kestrix'");
}

} // namespace
