// Float and complex arithmetic, their constructors and printing, and the math module: the
// single-precision results, the floor and modulo signs, the infinities and NaNs, and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/objcomplex.h"
#include "py/objdict.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Checks the runtime's float and complex arithmetic, constructors, hashing, printing and math
// functions by driving them through the generic operator, constructor-slot and call entry points.
// Several tests are tables whose rows pair operands, or an already computed text, with the
// expected text. A value and a raised exception are both reduced to one string, so successes and
// errors can sit in the same table. The tables are built inside the test bodies, so their objects
// are created only after the fixture has been set up. Other checks compare object words directly,
// which relies on equal floats having equal words.
KX_DECLARE_CONST_MODULE(kx_module_math);

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

kx_obj_t f(kx_float_t v) {
    return kx_obj_new_float(v);
}

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

kx_obj_t c(kx_float_t real, kx_float_t imag) {
    return kx_obj_new_complex(real, imag);
}

// Runs fn under raised_by and turns either outcome into text. The leading "!" keeps an error apart
// from a printed value, so a row expecting "!ValueError: ..." can't be met by a normal return.
template <typename F> std::string result_of(F fn) {
    // Stays null if fn raises, because the assignment inside the lambda is then never reached. The
    // exception must therefore be tested before this is printed.
    kx_obj_t result = KX_OBJ_NULL;
    kx_obj_t exc = raised_by([&] { result = fn(); });
    return exc != KX_OBJ_NULL ? "!" + describe(exc) : printed(result, PRINT_REPR);
}

// Calls the type's constructor slot directly with positional arguments only; the 0 is the keyword
// count. An empty vector stands for a call without arguments, and its data pointer may then be
// null.
kx_obj_t make(const kx_obj_type_t *type, const std::vector<kx_obj_t> &args) {
    return KX_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.data());
}

TEST_F(Interpreter, float_arithmetic_floors_toward_negative_infinity) {
    const kx_float_t inf = INFINITY;
    // Quotients round down and remainders take the divisor's sign: -7.5 // 2 is floor(-3.75) = -4,
    // leaving -7.5 + 8 = 0.5, while 7 divmod -2 gives -4 and 7 - 8 = -1. The same rule makes -5 %
    // inf print "inf", as the remainder has to be positive. Zero results are signed too, so "0.0"
    // and "-0.0" are different expectations.
    const struct {
        kx_binary_op_t op;
        kx_obj_t a;
        kx_obj_t b;
        const char *result;
    } cases[] = {
        {KX_BINARY_OP_FLOOR_DIVIDE, f(-7.5f), small(2), "-4.0"},
        {KX_BINARY_OP_MODULO, f(-7.5f), small(2), "0.5"},
        {KX_BINARY_OP_MODULO, f(7.5f), small(-2), "-0.5"},
        {KX_BINARY_OP_INPLACE_MODULO, f(7.5f), f(2), "1.5"},
        {KX_BINARY_OP_DIVMOD, f(7.5f), small(2), "(3.0, 1.5)"},
        {KX_BINARY_OP_DIVMOD, f(-7.5f), small(2), "(-4.0, 0.5)"},
        {KX_BINARY_OP_DIVMOD, small(7), f(-2), "(-4.0, -1.0)"},
        {KX_BINARY_OP_FLOOR_DIVIDE, f(0.0f), f(-1), "-0.0"},
        {KX_BINARY_OP_FLOOR_DIVIDE, f(6.0f), f(2), "3.0"},
        {KX_BINARY_OP_FLOOR_DIVIDE, f(-1.0f), f(inf), "-1.0"},
        {KX_BINARY_OP_FLOOR_DIVIDE, f(1.0f), f(inf), "0.0"},
        {KX_BINARY_OP_MODULO, f(-0.0f), small(5), "0.0"},
        {KX_BINARY_OP_MODULO, f(6.0f), small(-3), "-0.0"},
        {KX_BINARY_OP_MODULO, f(5.0f), f(inf), "5.0"},
        {KX_BINARY_OP_MODULO, f(-5.0f), f(inf), "inf"},
        {KX_BINARY_OP_TRUE_DIVIDE, small(1), f(3), "0.3333333"},
        {KX_BINARY_OP_MULTIPLY, f(1e8f), f(1e8f), "1e+16"},
        {KX_BINARY_OP_SUBTRACT, f(inf), f(inf), "nan"},
        {KX_BINARY_OP_POWER, f(2.0f), small(10), "1024.0"},
        {KX_BINARY_OP_POWER, f(-8.0f), small(2), "64.0"},
        {KX_BINARY_OP_POWER, f(-2.0f), f(inf), "inf"},
        {KX_BINARY_OP_POWER, f(0.0f), f(-inf), "inf"},
        {KX_BINARY_OP_POWER, f(-1.0f), f(NAN), "nan"},
        {KX_BINARY_OP_ADD, f(0.5f), KX_OBJ_TRUE, "1.5"},
        {KX_BINARY_OP_LESS, f(0.5f), small(1), "True"},
        {KX_BINARY_OP_MORE_EQUAL, f(NAN), f(NAN), "False"},
        {KX_BINARY_OP_TRUE_DIVIDE, f(1.0f), f(0.0f), "!ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_FLOOR_DIVIDE, f(1.0f), f(-0.0f), "!ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_MODULO, f(1.0f), small(0), "!ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_DIVMOD, f(7.0f), f(0.0f), "!ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_POWER, f(0.0f), small(-1), "!ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_ADD, f(1.0f), KX_OBJ_NONE,
         "!TypeError: unsupported types for __add__: 'float', 'NoneType'"},
    };
    // The operators run here and not while the table is built, so the rows that raise are caught
    // by result_of. The operands are printed on failure because the operator shows only as a
    // number.
    for (const auto &k : cases) {
        EXPECT_EQ(result_of([&] { return kx_binary_op(k.op, k.a, k.b); }), k.result)
            << printed(k.a, PRINT_REPR) << " op" << int(k.op) << " " << printed(k.b, PRINT_REPR);
    }
}

TEST_F(Interpreter, floor_division_and_modulo_agree_with_the_dividend) {
    // x == (x // y) * y + x % y for a spread of signs and magnitudes (exact in these ranges).
    const kx_float_t values[] = {-7.5f, -3.0f, -0.25f, 0.25f, 1.0f, 3.0f, 7.5f, 1000.5f};
    // All 64 ordered pairs are tried. The list must not contain zero, since each value also serves
    // as a divisor.
    for (kx_float_t x : values) {
        for (kx_float_t y : values) {
            // kx_obj_float_divmod works in place: it takes dividend and divisor and leaves
            // quotient and remainder in the same variables. Copies keep x and y intact for the
            // checks; -7.5 and 3 become -3 and 1.5, and -3 * 3 + 1.5 is -7.5 again.
            kx_float_t q = x, r = y;
            kx_obj_float_divmod(&q, &r);
            // Exact equality is possible because the inputs are multiples of 0.25 and small enough
            // for single precision to hold the products and sums without rounding. A value such as
            // 0.1 added to the list could fail here through rounding alone.
            EXPECT_EQ(q * y + r, x) << x << " divmod " << y;
            EXPECT_EQ(q, std::floor(q)) << x << " // " << y;
            // A zero remainder is accepted with either sign here; rows of the table in the
            // previous test fix which zero is printed.
            EXPECT_TRUE(r == 0 || std::signbit(r) == std::signbit(y)) << x << " % " << y;
        }
    }
}

// The result is the principal root, not the real one: -8 to the power 1/3 has magnitude 2 and
// angle pi/3, giving 1 + 1.7320508j instead of -2.
TEST_F(Interpreter, negative_base_to_a_fraction_is_complex) {
    kx_obj_t third = kx_binary_op(KX_BINARY_OP_TRUE_DIVIDE, small(1), small(3));
    kx_obj_t z = kx_binary_op(KX_BINARY_OP_POWER, small(-8), third);
    // This has to stop the test on failure, because the next step reads z as a complex object.
    ASSERT_TRUE(kx_obj_is_exact_type(z, &kx_type_complex));
    kx_float_t re, im;
    kx_obj_complex_get(z, &re, &im);
    EXPECT_NEAR(re, 1.0f, 1e-5f);
    EXPECT_NEAR(im, 1.7320508f, 1e-5f);
    // The magnitude is sqrt(8) = 2.828427 at angle pi/2. The real part is the cosine of a rounded
    // angle, so it is compared with a tolerance and not with exact zero.
    kx_obj_t w = kx_binary_op(KX_BINARY_OP_POWER, f(-8.0f), f(0.5f));
    kx_obj_complex_get(w, &re, &im);
    EXPECT_NEAR(re, 0.0f, 1e-5f);
    EXPECT_NEAR(im, 2.828427f, 1e-5f);
}

TEST_F(Interpreter, float_unary_operations_and_hash) {
    EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_NEGATIVE, f(0.0f)), PRINT_REPR), "-0.0");
    EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_ABS, f(-0.0f)), PRINT_REPR), "0.0");
    EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_ABS, f(-INFINITY)), PRINT_REPR), "inf");
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_POSITIVE, f(2.5f)), f(2.5f));
    // Negative zero is false like positive zero, while NaN is true because it is not equal to
    // zero.
    EXPECT_FALSE(kx_obj_is_true(f(-0.0f)));
    EXPECT_TRUE(kx_obj_is_true(f(NAN)));
    // 2.0 and 2 compare equal, so they must hash alike or a dictionary would treat them as
    // different keys.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, f(2.0f)), kx_unary_op(KX_UNARY_OP_HASH, small(2)));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, f(2.7f)), small(2));
    // The fraction is dropped toward zero; rounding down would give -3.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, f(-2.7f)), small(-2));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, f(NAN)), small(0));
    // A float that equals a long int hashes like it.
    kx_obj_t two_40 = kx_binary_op(KX_BINARY_OP_LSHIFT, small(1), small(40));
    // Both sides are 2 to the power 40, whose low 32 bits are all zero, hence the hash 0.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, f(1099511627776.0f)), small(0));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, two_40), small(0));
    // Integral floats beyond the machine word hash like the equal int: its low 32 bits.
    const kx_obj_t wide_values[] = {
        f(3221225472.0f),
        f(-3221225472.0f),
        f(68719480832.0f),
        f(-1.5f * 18446744073709551616.0f),
    };
    for (kx_obj_t v : wide_values) {
        // The int is made from the value the float object really holds, so any rounding of the
        // literal affects both hashes equally.
        kx_obj_t as_int = kx_obj_new_int_from_float(kx_obj_float_get(v));
        EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, v), kx_unary_op(KX_UNARY_OP_HASH, as_int))
            << printed(v, PRINT_REPR);
    }
    // An infinity has no equal int to agree with, so its hash is pinned to the end of the 32-bit
    // range that matches its sign.
    EXPECT_EQ(kx_float_hash(INFINITY), INT32_MAX);
    EXPECT_EQ(kx_float_hash(-INFINITY), INT32_MIN);
}

TEST_F(Interpreter, float_constructor_parses_text_and_converts_numbers) {
    // 2 to the power 200 lies far beyond the single-precision maximum of about 3.4e38. Converting
    // it is expected to give inf, not an overflow error.
    const kx_obj_t big = kx_binary_op(KX_BINARY_OP_LSHIFT, small(1), small(200));
    const struct {
        std::vector<kx_obj_t> args;
        const char *result;
    } cases[] = {
        {{qstr_obj(" 1_000.5 ")}, "1000.5"},
        {{qstr_obj("Infinity")}, "inf"},
        {{qstr_obj("-inf")}, "-inf"},
        {{qstr_obj("-nan")}, "nan"},
        {{qstr_obj("1e")}, "!ValueError: invalid syntax for number"},
        {{qstr_obj("1j")}, "!ValueError: invalid syntax for number"},
        {{small(3)}, "3.0"},
        {{KX_OBJ_TRUE}, "1.0"},
        {{big}, "inf"},
        {{KX_OBJ_NONE}, "!TypeError: can't convert NoneType to float"},
        {{c(1, 1)}, "!TypeError: can't convert complex to float"},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(result_of([&] { return make(&kx_type_float, k.args); }), k.result);
    }
    // The result is compared as a raw object word, so this line depends on how floats are encoded
    // in a word. A change of that encoding must update it.
    EXPECT_EQ(make(&kx_type_float, {}), kx_obj_t(0x80800002));
    EXPECT_EQ(make(&kx_type_float, {f(2.5f)}), f(2.5f));
}

TEST_F(Interpreter, complex_arithmetic_and_printing) {
    // A zero real part is left out together with the parentheses, so (1+2j) - True prints "2j",
    // whereas a zero imaginary part is kept, as in "(-1+0j)". Squaring 1j by multiplication is
    // exact, but the power operator leaves a rounding residue of -8.742278e-08 in the imaginary
    // part. The row with a nested multiplication evaluates it while the table is built, outside
    // result_of, so that inner operation must not raise.
    const struct {
        kx_binary_op_t op;
        kx_obj_t a;
        kx_obj_t b;
        const char *result;
    } cases[] = {
        {KX_BINARY_OP_MULTIPLY, c(0, 1), c(0, 1), "(-1+0j)"},
        {KX_BINARY_OP_EQUAL, kx_binary_op(KX_BINARY_OP_MULTIPLY, c(0, 1), c(0, 1)), small(-1), "True"},
        {KX_BINARY_OP_EQUAL, small(-1), c(-1, 0), "True"},
        {KX_BINARY_OP_EQUAL, c(1, 2), c(1, 3), "False"},
        {KX_BINARY_OP_NOT_EQUAL, c(1, 2), c(1, 3), "True"},
        {KX_BINARY_OP_ADD, small(2), c(0, 1), "(2+1j)"},
        {KX_BINARY_OP_ADD, f(1.5f), c(0, 1), "(1.5+1j)"},
        {KX_BINARY_OP_SUBTRACT, c(1, 2), KX_OBJ_TRUE, "2j"},
        {KX_BINARY_OP_INPLACE_SUBTRACT, c(1, 2), c(1, 3), "-1j"},
        {KX_BINARY_OP_TRUE_DIVIDE, c(1, 2), small(2), "(0.5+1j)"},
        {KX_BINARY_OP_TRUE_DIVIDE, c(1, 2), c(0, 1), "(2-1j)"},
        {KX_BINARY_OP_TRUE_DIVIDE, c(1, 2), c(1, 1), "(1.5+0.5j)"},
        {KX_BINARY_OP_TRUE_DIVIDE, small(1), c(0, 2), "-0.5j"},
        {KX_BINARY_OP_POWER, c(0, 0), small(0), "(1+0j)"},
        {KX_BINARY_OP_POWER, c(0, 0), f(2.5f), "0j"},
        {KX_BINARY_OP_POWER, c(0, 1), small(2), "(-1-8.742278e-08j)"},
        {KX_BINARY_OP_TRUE_DIVIDE, c(1, 2), small(0), "!ZeroDivisionError: complex divide by zero"},
        {KX_BINARY_OP_TRUE_DIVIDE, c(1, 2), c(0, 0), "!ZeroDivisionError: complex divide by zero"},
        {KX_BINARY_OP_FLOOR_DIVIDE, c(1, 2), small(1), "!TypeError: can't truncate-divide a complex number"},
        {KX_BINARY_OP_POWER, c(0, 0), c(0, 1), "!ZeroDivisionError: 0.0 to a complex power"},
        {KX_BINARY_OP_POWER, c(0, 0), small(-1), "!ZeroDivisionError: 0.0 to a complex power"},
        {KX_BINARY_OP_LESS, c(1, 0), c(2, 0),
         "!TypeError: unsupported types for __lt__: 'complex', 'complex'"},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(result_of([&] { return kx_binary_op(k.op, k.a, k.b); }), k.result)
            << printed(k.a, PRINT_REPR) << " op" << int(k.op) << " " << printed(k.b, PRINT_REPR);
    }
    EXPECT_EQ(printed(c(1, NAN), PRINT_REPR), "(1+nanj)");
    EXPECT_EQ(printed(c(-2, -INFINITY), PRINT_STR), "(-2-infj)");
    EXPECT_EQ(printed(c(0, 1e16f), PRINT_REPR), "1e+16j");
}

TEST_F(Interpreter, complex_unary_operations_and_parts) {
    EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_NEGATIVE, c(1, 2)), PRINT_REPR), "(-1-2j)");
    EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_ABS, c(3, 4)), PRINT_REPR), "5.0");
    // Squaring 3e30 exceeds the single-precision range, so a plain root of the sum of squares in
    // that precision would give inf instead of 5e+30.
    EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_ABS, c(3e30f, 4e30f)), PRINT_REPR), "5e+30");
    EXPECT_FALSE(kx_obj_is_true(c(0, 0)));
    EXPECT_TRUE(kx_obj_is_true(c(0, -1)));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, c(2, 0)), small(2));
    // The imaginary part takes part in the hash: 3.5 alone would truncate to 3.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, c(3.5f, 1.5f)), small(2));
    EXPECT_EQ(kx_load_attr(c(1.5f, -2), KX_QSTR_real), f(1.5f));
    EXPECT_EQ(kx_load_attr(c(1.5f, -2), KX_QSTR_imag), f(-2));
    EXPECT_EQ(describe(raised_by([] { kx_unary_op(KX_UNARY_OP_INVERT, c(1, 2)); })),
              "TypeError: unsupported type for __invert__: 'complex'");
}

TEST_F(Interpreter, complex_constructor) {
    // With two arguments the result is the first plus the second times 1j, even when both are
    // complex: 1j + 1j * 1j is (-1+1j). Text is accepted only as a sole argument, as the last row
    // shows for the second position.
    const struct {
        std::vector<kx_obj_t> args;
        const char *result;
    } cases[] = {
        {{}, "0j"},
        {{qstr_obj("1+2j")}, "(1+2j)"},
        {{qstr_obj(" -1.5-2.5J ")}, "(-1.5-2.5j)"},
        {{qstr_obj("j")}, "1j"},
        {{qstr_obj("3")}, "(3+0j)"},
        {{qstr_obj("1+2")}, "!ValueError: invalid syntax for number"},
        {{small(1), small(2)}, "(1+2j)"},
        {{f(1.5f)}, "(1.5+0j)"},
        {{c(0, 1), c(0, 1)}, "(-1+1j)"},
        {{KX_OBJ_NONE}, "!TypeError: can't convert NoneType to complex"},
        {{small(1), qstr_obj("2")}, "!TypeError: can't convert str to complex"},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(result_of([&] { return make(&kx_type_complex, k.args); }), k.result);
    }
    kx_obj_t z = c(1, 2);
    // An argument that is already complex comes back as the same object word, not as an equal
    // copy.
    EXPECT_EQ(make(&kx_type_complex, {z}), z);
}

// ---------------------------------------------------------------------------------------------
// The math module.

kx_obj_t math_attr(const char *name) {
    // Reads the module's globals dictionary directly, so no import is needed.
    return kx_obj_dict_get(KX_OBJ_FROM_PTR(kx_module_math.globals), qstr_obj(name));
}

// Calls a math function by name and returns its outcome as text. The lookup also happens inside
// result_of, so an exception raised there becomes text as well.
template <typename... A> std::string math_call(const char *name, A... args) {
    // The trailing null keeps the array from having zero length when no arguments are given; the
    // count passed to the call leaves it out.
    kx_obj_t argv[] = {args..., KX_OBJ_NULL};
    return result_of([&] { return kx_call_function_n_kw(math_attr(name), sizeof...(args), 0, argv); });
}

TEST_F(Interpreter, math_module_lists_its_names_in_order) {
    // This is the full list in definition order, so adding, removing or moving a name in the
    // module means changing it here too.
    const char *names[] = {"__name__", "e",        "pi",        "sqrt",  "pow",   "exp",     "log",
                           "cos",      "sin",      "tan",       "acos",  "asin",  "atan",    "atan2",
                           "ceil",     "copysign", "fabs",      "floor", "fmod",  "frexp",   "ldexp",
                           "modf",     "isfinite", "isinf",     "isnan", "trunc", "radians", "degrees",
                           "tau",      "inf",      "nan",       "log2",  "log10", "hypot",   "isclose",
                           "gcd",      "lcm",      "factorial", "isqrt", "comb",  "perm",    "prod"};
    const kx_map_t &map = kx_module_math.globals->map;
    // Must stop the test on a mismatch: the loop is bounded by map.used and would read past the
    // end of names if the module had more entries.
    ASSERT_EQ(map.used, sizeof names / sizeof names[0]);
    for (size_t i = 0; i < map.used; ++i) {
        EXPECT_EQ(printed(map.table[i].key, PRINT_STR), names[i]);
    }
    EXPECT_EQ(printed(math_attr("__name__"), PRINT_STR), "math");
    EXPECT_EQ(math_attr("pi"), f(3.14159265f));
    EXPECT_EQ(math_attr("e"), f(2.71828183f));
}

TEST_F(Interpreter, math_functions_and_their_domains) {
    // The calls run while the table is built, so a failure shows only the two texts and not the
    // function. Some results differ from the operators: pow(0, -1) gives inf where ** raises, and
    // fmod(-7.5, 2) keeps the dividend's sign, -1.5, where % gives 0.5. A logarithm to base 1 is a
    // domain error because it would divide by log(1) = 0. ldexp(1, -200) prints 0.0, since 2 to
    // the power -200 is below the smallest single-precision value, 2 to the power -149.
    const struct {
        std::string got;
        const char *want;
    } cases[] = {
        {math_call("sqrt", small(4)), "2.0"},
        {math_call("sqrt", f(-0.0f)), "-0.0"},
        {math_call("sqrt", small(-1)), "!ValueError: math domain error"},
        {math_call("log", small(1)), "0.0"},
        {math_call("log", small(8), small(2)), "3.0"},
        {math_call("log", small(0)), "!ValueError: math domain error"},
        {math_call("log", small(-1)), "!ValueError: math domain error"},
        {math_call("log", small(2), small(1)), "!ValueError: math domain error"},
        {math_call("log", small(2), small(0)), "!ValueError: math domain error"},
        {math_call("pow", small(2), f(0.5f)), "1.4142135"},
        {math_call("pow", small(0), small(-1)), "inf"},
        {math_call("exp", small(0)), "1.0"},
        {math_call("exp", small(1000)), "inf"},
        {math_call("floor", f(2.5f)), "2"},
        {math_call("floor", f(-2.5f)), "-3"},
        {math_call("ceil", f(2.1f)), "3"},
        {math_call("trunc", f(-2.7f)), "-2"},
        {math_call("floor", f(73786976294838206464.0f)), "73786976294838206464"},
        {math_call("ceil", f(INFINITY)), "!OverflowError: can't convert inf to int"},
        {math_call("floor", f(NAN)), "!ValueError: can't convert NaN to int"},
        {math_call("copysign", small(2), f(-0.0f)), "-2.0"},
        {math_call("fabs", small(-3)), "3.0"},
        {math_call("fmod", f(-7.5f), small(2)), "-1.5"},
        {math_call("atan2", small(1), small(1)), "0.785398"},
        {math_call("acos", small(2)), "nan"},
        {math_call("frexp", f(8.0f)), "(0.5, 4)"},
        {math_call("frexp", f(0.0f)), "(0.0, 0)"},
        {math_call("modf", f(-2.5f)), "(-0.5, -2.0)"},
        {math_call("ldexp", f(1.5f), small(3)), "12.0"},
        {math_call("ldexp", small(1), f(1e10f)), "inf"},
        {math_call("ldexp", small(1), small(-200)), "0.0"},
        {math_call("isfinite", f(INFINITY)), "False"},
        {math_call("isinf", f(-INFINITY)), "True"},
        {math_call("isnan", f(NAN)), "True"},
        {math_call("isnan", small(1)), "False"},
        {math_call("radians", small(180)), "3.141592"},
        {math_call("degrees", small(1)), "57.29578"},
        {math_call("sin", KX_OBJ_NONE), "!TypeError: can't convert NoneType to float"},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.got, k.want);
    }
}

} // namespace
