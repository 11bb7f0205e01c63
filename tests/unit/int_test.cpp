// Ints beyond the operator tables: parsing in every base, int(), text conversion, the byte
// conversions, the representation rules, the error messages, and inputs too large to compute.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

using heap_test::exception_text;
using obj_test::describe;
using obj_test::Interpreter;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

// The value must lie between KX_SMALL_INT_MIN and KX_SMALL_INT_MAX, that is from -1073741824 to
// 1073741823. Larger numbers in these tests come from pow2(), parse() or the long int
// constructors.
kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

// Takes a plain pointer, so that nothing with a destructor is alive when the parser raises.
kx_obj_t parse(const char *text, int base = 10) {
    // With no lexer to take a position from, bad text raises a ValueError; the test that passes a
    // lexer gets a SyntaxError. The length comes from strlen(), so the text ends at its first zero
    // byte.
    return kx_parse_num_integer(text, std::strlen(text), base, nullptr);
}

// The repr of what f returns, or "!Type: message" for what it raises.
template <typename F> std::string result_of(F f) {
    // The result is stored through the capture and stays KX_OBJ_NULL when f raises. The leading
    // "!" lets a table hold values and errors in one column without the two being confused.
    kx_obj_t result = KX_OBJ_NULL;
    kx_obj_t exc = raised_by([&] { result = f(); });
    return exc != KX_OBJ_NULL ? "!" + describe(exc) : printed(result, PRINT_REPR);
}

kx_obj_t op(kx_binary_op_t code, kx_obj_t a, kx_obj_t b) {
    return kx_binary_op(code, a, b);
}

// From n = 30 on the result is a long int, as the largest small int is 2^30 - 1. The tests use
// this as the short way to a long operand.
kx_obj_t pow2(int n) {
    return op(KX_BINARY_OP_POWER, small(2), small(n));
}

// Calls the constructor of int directly with positional arguments and no keywords; an empty vector
// stands for int().
kx_obj_t int_of(const std::vector<kx_obj_t> &args) {
    return kx_obj_int_make_new(&kx_type_int, args.size(), 0, args.data());
}

// obj.name(positional..., keyword pairs...) through the method lookup. The argument block is a
// plain array: nothing with a destructor may be alive when the call raises.
kx_obj_t call_method(kx_obj_t obj, qstr name, std::initializer_list<kx_obj_t> pos,
                     std::initializer_list<kx_obj_t> kw = {}) {
    // kx_load_method() fills the first two slots with the method and its self, so arguments start
    // at index 2 and at most six entries fit. Keywords are flattened to name, value, name, value,
    // which is why the count passed on is half the list's size.
    kx_obj_t args[8];
    kx_load_method(obj, name, args);
    size_t n = 2;
    for (kx_obj_t a : pos) {
        args[n++] = a;
    }
    for (kx_obj_t a : kw) {
        args[n++] = a;
    }
    return kx_call_method_n_kw(pos.size(), kw.size() / 2, args);
}

// A string literal selects this overload, which stops at the first zero byte. Data that contains
// zeros has to go through the std::string overload below.
kx_obj_t bytes_of(const char *text) {
    return kx_obj_new_bytes(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

kx_obj_t bytes_of(const std::string &data) {
    return kx_obj_new_bytes(reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

TEST_F(Interpreter, integer_text_parses_in_every_base) {
    // Spaces are allowed around a number but not inside it. A prefix is accepted with base 0 or
    // with the base it names, so "0x1f" fails in base 10. With base 0, "00" is zero but "012" is
    // refused. "zz" in base 36 is 35 * 36 + 35 = 1295, and the 65 binary ones are 2^65 - 1. The
    // long run of nines meets its bad digit after the value has outgrown a small int.
    const struct {
        const char *text;
        int base;
        const char *result;
    } cases[] = {
        {" -12 ", 10, "-12"},
        {"+7", 10, "7"},
        {"0x1f", 16, "31"},
        {"0x1f", 0, "31"},
        {"0X1F", 0, "31"},
        {"0o17", 0, "15"},
        {"0b101", 0, "5"},
        {"0b101", 2, "5"},
        {"00", 0, "0"},
        {"0", 0, "0"},
        {"1_000", 10, "1000"},
        {"1_000_000_000_000", 10, "1000000000000"},
        {"zz", 36, "1295"},
        {"ZZ", 36, "1295"},
        {"-1073741824", 10, "-1073741824"},
        {"1073741824", 10, "1073741824"},
        {"-ffffffffffffffffffff", 16, "-1208925819614629174706175"},
        {"\t\n\v\f\r 42 \r\n", 0, "42"},
        {"11111111111111111111111111111111111111111111111111111111111111111", 2, "36893488147419103231"},
        {"0x1f", 10, "!ValueError: invalid syntax for integer with base 10"},
        {"012", 0, "!ValueError: invalid syntax for integer with base 0"},
        {"", 10, "!ValueError: invalid syntax for integer with base 10"},
        {"-", 10, "!ValueError: invalid syntax for integer with base 10"},
        {"0x", 16, "!ValueError: invalid syntax for integer with base 16"},
        {"12a", 10, "!ValueError: invalid syntax for integer with base 10"},
        {"99999999999999999999x", 10, "!ValueError: invalid syntax for integer with base 10"},
        {"1 2", 10, "!ValueError: invalid syntax for integer with base 10"},
        {"8", 8, "!ValueError: invalid syntax for integer with base 8"},
        {"12", 1, "!ValueError: base must be 2-36"},
        {"12", 37, "!ValueError: base must be 2-36"},
        {"12", -1, "!ValueError: base must be 2-36"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(result_of([&] { return parse(c.text, c.base); }), c.result)
            << '[' << c.text << "] " << c.base;
    }
}

TEST_F(Interpreter, parsed_values_that_fit_are_small_ints) {
    // Both ends of the small range, -2^30 and 2^30 - 1, and the first value beyond each.
    EXPECT_TRUE(kx_obj_is_small_int(parse("-1073741824")));
    EXPECT_TRUE(kx_obj_is_small_int(parse("1073741823")));
    EXPECT_FALSE(kx_obj_is_small_int(parse("1073741824")));
    EXPECT_FALSE(kx_obj_is_small_int(parse("-1073741825")));
}

TEST_F(Interpreter, malformed_integer_literal_is_a_syntax_error_at_the_lexer_line) {
    // The length of 3 leaves out the terminating zero. Base 0 lets the text choose; "12z" has no
    // prefix, so it is read in base 10, which the message then names.
    const char src[] = "12z";
    kx_lexer_t *lex = kx_lexer_new_from_str_len(qstr_from_str("prog.py"), src, 3, 0);
    kx_obj_t exc = raised_by([&] { kx_parse_num_integer(src, 3, 0, lex); });
    EXPECT_EQ(describe(exc), "SyntaxError: invalid syntax for integer with base 10");
    // raised_by() returns here after the exception, so the lexer is still the test's to free.
    kx_lexer_free(lex);
}

TEST_F(Interpreter, int_constructor_converts_numbers_and_text) {
    // Floats are cut towards zero, so -2.5 gives -2. The value -1770887431076116955136 is -1.5 *
    // 2^70, which a float holds exactly, so its digits can be compared in full. Text without a
    // base is read in base 10, and " 0x10 " therefore fails. A base given with a number is an
    // error, since a base needs text.
    const struct {
        std::vector<kx_obj_t> args;
        const char *result;
    } cases[] = {
        {{}, "0"},
        {{small(-5)}, "-5"},
        {{KX_OBJ_TRUE}, "1"},
        {{kx_obj_new_float(2.5f)}, "2"},
        {{kx_obj_new_float(-2.5f)}, "-2"},
        {{kx_obj_new_float(-1073741824.0f)}, "-1073741824"},
        {{kx_obj_new_float(1099511627776.0f)}, "1099511627776"},
        {{kx_obj_new_float(-1770887431076116955136.0f)}, "-1770887431076116955136"},
        {{kx_obj_new_float(INFINITY)}, "!OverflowError: can't convert inf to int"},
        {{kx_obj_new_float(-INFINITY)}, "!OverflowError: can't convert inf to int"},
        {{kx_obj_new_float(NAN)}, "!ValueError: can't convert NaN to int"},
        {{qstr_obj(" 0x10 ")}, "!ValueError: invalid syntax for integer with base 10"},
        {{qstr_obj(" 77 ")}, "77"},
        {{qstr_obj("0x1f"), small(16)}, "31"},
        {{qstr_obj("0x1f"), small(0)}, "31"},
        {{qstr_obj("12"), small(1)}, "!ValueError: base must be 2-36"},
        {{KX_OBJ_NONE}, "!TypeError: can't convert NoneType to int"},
        {{small(12), small(10)}, "!TypeError: can't convert 'int' object to str implicitly"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(result_of([&] { return int_of(c.args); }), c.result);
    }
    // An int is returned as it is.
    kx_obj_t big = pow2(40);
    // Compares the object words, so the very same object has to come back and not an equal copy.
    EXPECT_EQ(int_of({big}), big);
}

TEST_F(Interpreter, int_of_bytes_text_parses_it) {
    EXPECT_EQ(result_of([] { return int_of({bytes_of(" -3 ")}); }), "-3");
    EXPECT_EQ(result_of([] { return int_of({bytes_of("ff"), small(16)}); }), "255");
}

TEST_F(Interpreter, ints_format_in_bases_with_prefix_and_separators) {
    // A separator goes in every three digits in base 10 and every four in base 16: 0x12345 becomes
    // "1_2345", -123456 becomes "-123_456". Neither the sign nor the prefix counts towards a
    // group. base_char sets the case of the digits above 9. The smallest small int is -2^30, so
    // its binary text is a 1 and thirty zeros.
    const struct {
        kx_obj_t value;
        int base;
        const char *prefix;
        char base_char;
        char comma;
        const char *text;
    } cases[] = {
        {small(0), 10, nullptr, 'a', 0, "0"},
        {small(-255), 16, "0x", 'a', 0, "-0xff"},
        {small(255), 16, "0X", 'A', 0, "0XFF"},
        {small(5), 2, "0b", 'a', 0, "0b101"},
        {small(8), 8, "0o", 'a', 0, "0o10"},
        {small(KX_SMALL_INT_MIN), 2, nullptr, 'a', 0, "-1000000000000000000000000000000"},
        {small(1234567), 10, nullptr, 'a', ',', "1,234,567"},
        {small(-123456), 10, nullptr, 'a', '_', "-123_456"},
        {small(123), 10, nullptr, 'a', ',', "123"},
        {small(0x12345), 16, nullptr, 'a', '_', "1_2345"},
        {parse("-1234567890123"), 10, nullptr, 'a', ',', "-1,234,567,890,123"},
        {parse("1099511627776"), 16, "0x", 'a', '_', "0x100_0000_0000"},
        {parse("-1099511627776"), 2, "0b", 'a', 0, "-0b10000000000000000000000000000000000000000"},
    };
    for (const auto &c : cases) {
        // The caller offers a small buffer, and the function swaps in a larger one through buf and
        // buf_size when it needs to. The text it returns need not start at buf, so the checks use
        // the returned pointer and length.
        char stack_buf[16];
        char *buf = stack_buf;
        size_t buf_size = sizeof stack_buf;
        size_t len = 0;
        const char *text =
            kx_obj_int_formatted(&buf, &buf_size, &len, c.value, c.base, c.prefix, c.base_char, c.comma);
        EXPECT_EQ(std::string(text, len), c.text);
        EXPECT_EQ(text[len], '\0');
        // Even a short number gets a buffer with room for a full 32-bit value in this base, with
        // its prefix and separators.
        EXPECT_GE(buf_size, kx_int_format_size(32, c.base, c.prefix, c.comma)) << c.text;
        // A changed pointer means a heap buffer, which then belongs to the caller.
        if (buf != stack_buf) {
            m_free(buf);
        }
    }
}

TEST_F(Interpreter, long_int_text_that_outgrows_the_buffer_gets_a_heap_buffer) {
    // 2^200 has 61 decimal digits, far more than the 16 bytes on offer.
    kx_obj_t big = pow2(200);
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof stack_buf;
    size_t len = 0;
    const char *text = kx_obj_int_formatted(&buf, &buf_size, &len, big, 10, nullptr, 'a', 0);
    EXPECT_EQ(std::string(text, len), "1606938044258990275541962092341162602522202993782792835301376");
    EXPECT_NE(buf, stack_buf);
    // The size is worked out from whole 16-bit digits: 2^200 takes 201 bits, 12 digits hold 192,
    // so 13 are needed.
    EXPECT_EQ(buf_size, kx_int_format_size(16 * 13, 10, nullptr, 0));
    m_free(buf);
}

TEST_F(Interpreter, int_text_conversion_refuses_a_base_it_cannot_write) {
    char buf[64];
    char *p = buf;
    size_t size = sizeof buf, len;
    // Writing stops at base 16, while parsing accepts bases up to 36.
    EXPECT_EQ(
        describe(raised_by([&] { kx_obj_int_formatted(&p, &size, &len, small(1), 17, nullptr, 'a', 0); })),
        "ValueError: base must be 2-16");
    EXPECT_EQ(
        describe(raised_by([&] { kx_obj_int_formatted(&p, &size, &len, KX_OBJ_NONE, 10, nullptr, 'a', 0); })),
        "TypeError: can't convert NoneType to int");
}

TEST_F(Interpreter, long_ints_stay_long_only_where_the_rules_say) {
    // 2^30 is one past the largest small int, and subtracting 1 brings the result back to the
    // small form: binary operations shrink a result that fits.
    EXPECT_FALSE(kx_obj_is_small_int(pow2(30)));
    EXPECT_TRUE(kx_obj_is_small_int(op(KX_BINARY_OP_SUBTRACT, pow2(30), small(1))));
    // The small range has one more negative value than positive ones, so negating its lowest
    // value, or taking its absolute value, leaves the range and needs a long int.
    EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_NEGATIVE, small(KX_SMALL_INT_MIN)), PRINT_REPR), "1073741824");
    EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_ABS, small(KX_SMALL_INT_MIN)), PRINT_REPR), "1073741824");
    // Unary operations and the 64-bit constructors always give objects.
    EXPECT_FALSE(kx_obj_is_small_int(kx_unary_op(KX_UNARY_OP_NEGATIVE, kx_obj_new_int_from_ll(5))));
    EXPECT_FALSE(kx_obj_is_small_int(kx_obj_new_int_from_ull(5)));
    EXPECT_EQ(printed(kx_obj_new_int_from_ull(~0ull), PRINT_REPR), "18446744073709551615");
    EXPECT_EQ(printed(kx_obj_new_int_from_ll(INT64_MIN), PRINT_REPR), "-9223372036854775808");
    // The unsigned constructor must not read the top bit as a sign: 0x80000000 is 2147483648.
    // 0x3fffffff is 2^30 - 1, the largest value that still makes a small int.
    EXPECT_EQ(printed(kx_obj_new_int_from_uint(0x80000000u), PRINT_REPR), "2147483648");
    EXPECT_TRUE(kx_obj_is_small_int(kx_obj_new_int_from_uint(0x3fffffffu)));
    EXPECT_EQ(printed(kx_obj_new_int(INT32_MIN), PRINT_REPR), "-2147483648");
    // divmod of long ints gives two long int objects, whatever their values.
    kx_obj_t pair = op(KX_BINARY_OP_DIVMOD, pow2(40), pow2(41));
    // 2^40 is smaller than 2^41, so the quotient is 0 and the remainder is 2^40 itself. The
    // quotient also supplies a zero in long form for the power below.
    EXPECT_EQ(printed(pair, PRINT_REPR), "(0, 1099511627776)");
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(pair, &len, &items);
    EXPECT_TRUE(kx_obj_is_exact_type(items[0], &kx_type_int));
    // ... and a long zero raised to the power 0 is 1.
    EXPECT_EQ(op(KX_BINARY_OP_POWER, items[0], small(0)), small(1));
    // The quotient 2^30 is the one small-by-small division result that does not fit a small int.
    EXPECT_EQ(printed(op(KX_BINARY_OP_DIVMOD, small(KX_SMALL_INT_MIN), small(-1)), PRINT_REPR),
              "(1073741824, 0)");
}

TEST_F(Interpreter, equal_values_in_both_forms_are_equal_and_hash_alike) {
    // Five in long form, which ordinary arithmetic would have shrunk to a small int. Values that
    // compare equal must hash alike, or a dict could miss a key depending on the form it was made
    // in.
    kx_obj_t long_five = kx_obj_new_int_from_ll(5);
    EXPECT_TRUE(kx_obj_equal(long_five, small(5)));
    EXPECT_TRUE(kx_obj_equal(small(5), long_five));
    EXPECT_TRUE(kx_obj_equal(long_five, KX_OBJ_NEW_SMALL_INT(5)));
    EXPECT_TRUE(kx_obj_equal(long_five, kx_obj_new_float(5.0f)));
    EXPECT_TRUE(kx_obj_equal(kx_obj_new_float(5.0f), long_five));
    // True counts as 1, so it equals the long 1 on the next line but not 5.
    EXPECT_TRUE(kx_obj_equal(long_five, KX_OBJ_TRUE) == false);
    EXPECT_TRUE(kx_obj_equal(kx_obj_new_int_from_ll(1), KX_OBJ_TRUE));
    EXPECT_FALSE(kx_obj_equal(pow2(40), qstr_obj("x")));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, long_five), small(5));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, kx_obj_new_int_from_ll(-5)), small(-5));
    // 2^40 has no bits set in its low 32, and the hash comes out as 0.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, pow2(40)), small(0));
}

TEST_F(Interpreter, ints_have_no_length_and_refuse_it_without_raising) {
    // KX_OBJ_NULL is the answer for an unsupported operation. kx_obj_len_maybe() hands it on, and
    // kx_obj_len() below turns it into the TypeError.
    EXPECT_EQ(kx_obj_len_maybe(small(1)), KX_OBJ_NULL);
    EXPECT_EQ(kx_obj_len_maybe(pow2(40)), KX_OBJ_NULL);
    EXPECT_EQ(kx_obj_int_unary_op(KX_UNARY_OP_LEN, small(3)), KX_OBJ_NULL);
    EXPECT_EQ(kx_obj_int_unary_op(KX_UNARY_OP_NEGATIVE, small(3)), small(-3));
    EXPECT_EQ(describe(raised_by([] { kx_obj_len(pow2(40)); })),
              "TypeError: object of type 'int' has no len()");
}

TEST_F(Interpreter, long_ints_mix_with_bools_floats_and_the_word_conversions) {
    EXPECT_EQ(printed(op(KX_BINARY_OP_ADD, small(5), KX_OBJ_TRUE), PRINT_REPR), "6");
    EXPECT_EQ(printed(op(KX_BINARY_OP_ADD, pow2(40), KX_OBJ_TRUE), PRINT_REPR), "1099511627777");
    EXPECT_EQ(printed(op(KX_BINARY_OP_MULTIPLY, KX_OBJ_TRUE, pow2(40)), PRINT_REPR), "1099511627776");
    // A negative exponent gives a float even when both operands are ints.
    EXPECT_EQ(printed(op(KX_BINARY_OP_POWER, small(2), small(-1)), PRINT_REPR), "0.5");
    EXPECT_EQ(op(KX_BINARY_OP_POWER, pow2(40), small(-1)), kx_obj_new_float(std::ldexp(1.0f, -40)));
    EXPECT_EQ(describe(raised_by([] { op(KX_BINARY_OP_POWER, small(0), small(-1)); })),
              "ZeroDivisionError: division by zero");
    // 2^200 is above the largest float, which is just under 2^128, so the conversion gives
    // infinity.
    EXPECT_EQ(printed(kx_obj_new_float(kx_obj_get_float(pow2(200))), PRINT_REPR), "inf");
    // A quotient of numbers beyond the float range is still the right float.
    EXPECT_EQ(printed(op(KX_BINARY_OP_TRUE_DIVIDE, pow2(200), pow2(199)), PRINT_REPR), "2.0");
    EXPECT_EQ(printed(op(KX_BINARY_OP_TRUE_DIVIDE, kx_unary_op(KX_UNARY_OP_NEGATIVE, pow2(300)), pow2(301)),
                      PRINT_REPR),
              "-0.5");
    // 2^-200 lies below the smallest float above zero and becomes 0.0.
    EXPECT_EQ(printed(op(KX_BINARY_OP_TRUE_DIVIDE, small(1), pow2(200)), PRINT_REPR), "0.0");
    EXPECT_EQ(describe(raised_by([] { op(KX_BINARY_OP_TRUE_DIVIDE, pow2(40), kx_obj_new_int_from_ll(0)); })),
              "ZeroDivisionError: division by zero");
    EXPECT_EQ(describe(raised_by([] { op(KX_BINARY_OP_ADD, pow2(40), KX_OBJ_NONE); })),
              "TypeError: unsupported types for __add__: 'int', 'NoneType'");
    // The checked conversion accepts the same magnitudes on both sides, up to 2^31 - 1. INT32_MIN
    // has the magnitude 2^31 and is refused, although a 32-bit word could hold it.
    EXPECT_EQ(kx_obj_int_get_checked(kx_obj_new_int_from_ll(INT32_MAX)), INT32_MAX);
    EXPECT_EQ(kx_obj_int_get_checked(kx_obj_new_int_from_ll(-INT32_MAX)), -INT32_MAX);
    EXPECT_EQ(describe(raised_by([] { kx_obj_int_get_checked(kx_obj_new_int_from_ll(INT32_MIN)); })),
              "OverflowError: overflow converting long int to machine word");
    // Truncation keeps the low 32 bits in two's complement. -4294967297 is -(2^32 + 1), whose low
    // word is all ones, hence -1; 4294967298 is 2^32 + 2 and leaves 2. The sign checks that follow
    // look at the whole value.
    EXPECT_EQ(kx_obj_int_get_truncated(parse("-4294967297")), -1);
    EXPECT_EQ(kx_obj_int_get_truncated(parse("4294967298")), 2);
    EXPECT_EQ(kx_obj_int_sign(parse("-4294967297")), -1);
    EXPECT_EQ(kx_obj_int_sign(kx_obj_new_int_from_ll(0)), 0);
    EXPECT_EQ(kx_obj_int_sign(pow2(40)), 1);
}

TEST_F(Interpreter, shift_counts_are_checked) {
    EXPECT_EQ(describe(raised_by([] { op(KX_BINARY_OP_LSHIFT, pow2(40), small(-1)); })),
              "ValueError: negative shift count");
    EXPECT_EQ(describe(raised_by([] { op(KX_BINARY_OP_RSHIFT, pow2(40), small(-1)); })),
              "ValueError: negative shift count");
    // The count is converted to a machine word before anything is shifted, and 2^40 does not fit
    // one, so this is an overflow and not a lack of memory.
    EXPECT_EQ(describe(raised_by([] { op(KX_BINARY_OP_LSHIFT, small(1), pow2(40)); })),
              "OverflowError: overflow converting long int to machine word");
    // Shifting right rounds down, not towards zero: -(2^40 + 1) divided by 2^41 is a little below
    // -0.5, which gives -1.
    EXPECT_EQ(printed(op(KX_BINARY_OP_RSHIFT,
                         op(KX_BINARY_OP_SUBTRACT, kx_unary_op(KX_UNARY_OP_NEGATIVE, pow2(40)), small(1)),
                         small(41)),
                      PRINT_REPR),
              "-1");
    // Zero stays zero however far it is shifted, so the large count must not turn into a large
    // result.
    EXPECT_EQ(printed(op(KX_BINARY_OP_LSHIFT, small(0), small(1000000)), PRINT_REPR), "0");
}

TEST_F(Interpreter, bit_length_counts_the_magnitude) {
    // The sign is ignored. The lowest small int has the magnitude 2^30 and needs 31 bits, while
    // the highest, 2^30 - 1, needs 30. A power 2^n needs n + 1.
    const struct {
        kx_obj_t value;
        const char *bits;
    } cases[] = {
        {small(0), "0"},
        {small(1), "1"},
        {small(-1), "1"},
        {small(KX_SMALL_INT_MIN), "31"},
        {small(KX_SMALL_INT_MAX), "30"},
        {pow2(40), "41"},
        {kx_unary_op(KX_UNARY_OP_NEGATIVE, pow2(64)), "65"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printed(call_method(c.value, KX_QSTR_bit_length, {}), PRINT_REPR), c.bits);
    }
}

TEST_F(Interpreter, from_bytes_reads_unsigned_numbers_in_either_order) {
    // from_bytes is looked up on the type itself, as int.from_bytes() would be.
    kx_obj_t int_type = KX_OBJ_FROM_PTR(&kx_type_int);
    const kx_obj_t little = qstr_obj("little"), big = qstr_obj("big");
    // The explicit lengths keep the zero bytes in the data. In little-endian order 00 00 00 40 is
    // 0x40000000, or 2^30, the first value past the small range, and ff ff ff 3f is the last one
    // inside it. Nine bytes with eight leading zeros still make 1.
    const struct {
        std::string data;
        kx_obj_t order;
        const char *result;
    } cases[] = {
        {std::string("\x01\x00", 2), little, "1"},
        {std::string("\x01\x00", 2), big, "256"},
        {std::string(8, '\xff'), big, "18446744073709551615"},
        {std::string("\x00\x00\x40", 3), little, "4194304"},
        {std::string("\x00\x00\x00\x40", 4), little, "1073741824"},
        {std::string("\xff\xff\xff\x3f", 4), little, "1073741823"},
        {std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x01", 9), big, "1"},
        {"", big, "0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(result_of([&] {
                      return call_method(int_type, KX_QSTR_from_bytes, {bytes_of(c.data), c.order});
                  }),
                  c.result);
    }
    // Small values are small ints, whatever the length.
    EXPECT_TRUE(
        kx_obj_is_small_int(call_method(int_type, KX_QSTR_from_bytes, {bytes_of(std::string(9, '\0'))})));
    // The byte order may be left out.
    EXPECT_EQ(result_of([&] { return call_method(int_type, KX_QSTR_from_bytes, {bytes_of("\x02")}); }), "2");
    // Signed: the top bit of the most significant byte is the sign, two's complement.
    for (const auto &c : std::initializer_list<std::pair<const char *, const char *>>{
             {"\x01", "1"}, {"\xff", "-1"}, {"\x80\x01", "-32767"}, {"\xff\x7f", "-129"}}) {
        // Read big-endian, 80 01 is 32769, and with the top bit set 65536 is taken off, giving
        // -32767. In the same way ff 7f is 65407 - 65536 = -129. signed goes in as a keyword pair.
        EXPECT_EQ(result_of([&] {
                      return call_method(int_type, KX_QSTR_from_bytes, {bytes_of(c.first), big},
                                         {KX_OBJ_NEW_QSTR(KX_QSTR_signed), KX_OBJ_TRUE});
                  }),
                  c.second);
    }
    EXPECT_EQ(result_of([&] {
                  return call_method(int_type, KX_QSTR_from_bytes, {bytes_of("\x01"), qstr_obj("mid")});
              }),
              "!ValueError: Invalid byteorder");
    EXPECT_EQ(result_of([&] {
                  return call_method(int_type, KX_QSTR_from_bytes, {small(1), big});
              }),
              "!TypeError: object with buffer protocol required");
}

TEST_F(Interpreter, to_bytes_defaults_and_errors) {
    // Shows bytes as two hex digits each, so that the expected values read in memory order.
    auto hex_of = [](kx_obj_t b) {
        size_t len;
        const uint8_t *data = kx_obj_str_get_data_no_check(b, &len);
        std::string out;
        for (size_t i = 0; i < len; ++i) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02x", data[i]);
            out += buf;
        }
        return out;
    };
    // 1000 is 0x03e8, and little-endian order puts the low byte e8 first.
    EXPECT_EQ(hex_of(call_method(small(1000), KX_QSTR_to_bytes, {small(2), qstr_obj("little")})), "e803");
    EXPECT_EQ(hex_of(call_method(small(-1), KX_QSTR_to_bytes, {small(2), qstr_obj("big")},
                                 {KX_OBJ_NEW_QSTR(KX_QSTR_signed), KX_OBJ_TRUE})),
              "ffff");
    // Without arguments the length is one byte, and 200 is 0xc8.
    EXPECT_EQ(hex_of(call_method(small(200), KX_QSTR_to_bytes, {})), "c8");
    // Any order other than "little" is big-endian.
    EXPECT_EQ(hex_of(call_method(small(258), KX_QSTR_to_bytes, {small(2), qstr_obj("mid")})), "0102");
    EXPECT_EQ(result_of([] { return call_method(small(256), KX_QSTR_to_bytes, {small(1)}); }),
              "!OverflowError: value must fit in 1 byte(s)");
    // Conversion is unsigned unless signed is given, so -1 does not fit whatever the length.
    EXPECT_EQ(result_of([] { return call_method(small(-1), KX_QSTR_to_bytes, {small(1)}); }),
              "!OverflowError: value must fit in 1 byte(s)");
    // A negative length is refused with an exception that has no message. Both the description and
    // exception_text() have to cope with that.
    kx_obj_t exc = raised_by([] { call_method(small(1), KX_QSTR_to_bytes, {small(-1)}); });
    EXPECT_EQ(describe(exc), "ValueError: ");
    EXPECT_EQ(exception_text(exc), "");
}

TEST_F(Interpreter, packers_share_the_range_checks) {
    // In n bytes, unsigned values run from 0 to 2^(8n) - 1 and signed ones from -2^(8n-1) to
    // 2^(8n-1) - 1. So 2^31 fits four bytes unsigned but not signed, while -2^31 fits signed and
    // one less does not. In zero bytes nothing but 0 fits, in either form of int.
    const struct {
        kx_obj_t value;
        size_t nbytes;
        bool is_signed;
        bool fits;
    } cases[] = {
        {small(0), 0, false, true},
        {small(1), 0, false, false},
        {small(255), 1, false, true},
        {small(256), 1, false, false},
        {small(127), 1, true, true},
        {small(128), 1, true, false},
        {small(-128), 1, true, true},
        {small(-129), 1, true, false},
        {small(-1), 4, false, false},
        {small(KX_SMALL_INT_MIN), 4, true, true},
        {pow2(31), 4, true, false},
        {pow2(31), 4, false, true},
        {pow2(32), 4, false, false},
        {kx_unary_op(KX_UNARY_OP_NEGATIVE, pow2(31)), 4, true, true},
        {kx_unary_op(KX_UNARY_OP_NEGATIVE, pow2(31)), 4, false, false},
        {op(KX_BINARY_OP_SUBTRACT, kx_unary_op(KX_UNARY_OP_NEGATIVE, pow2(31)), small(1)), 4, true, false},
        {pow2(63), 8, true, false},
        {pow2(63), 8, false, true},
        {pow2(40), 0, true, false},
        {kx_obj_new_int_from_ll(0), 0, true, true},
    };
    for (const auto &c : cases) {
        kx_obj_t exc = raised_by([&] { kx_obj_int_buffer_overflow_check(c.value, c.nbytes, c.is_signed); });
        if (c.fits) {
            EXPECT_EQ(describe(exc), "") << printed(c.value, PRINT_REPR) << " in " << c.nbytes;
        } else {
            EXPECT_EQ(describe(exc),
                      "OverflowError: value must fit in " + std::to_string(c.nbytes) + " byte(s)")
                << printed(c.value, PRINT_REPR) << " in " << c.nbytes;
        }
    }
}

TEST_F(Interpreter, three_argument_power_wants_ints_and_a_modulus) {
    // 3^4 is 81, and 81 mod 5 is 1.
    EXPECT_EQ(result_of([] { return kx_obj_int_pow3(small(3), small(4), small(5)); }), "1");
    EXPECT_EQ(result_of([] { return kx_obj_int_pow3(small(3), small(4), small(0)); }),
              "!ValueError: pow() 3rd argument cannot be 0");
    // One float among the three operands is enough to be refused, even when its value is whole.
    EXPECT_EQ(result_of([] { return kx_obj_int_pow3(kx_obj_new_float(3), small(4), small(5)); }),
              "!TypeError: pow() with 3 arguments requires integers");
}

// The heap is 256 KiB, small enough that the results below cannot fit, while a number of a hundred
// thousand digits still does.
class IntSmallHeap : public obj_test::InterpreterOf<256 * 1024> {};

// Results too large for the heap are refused before any long computation; large inputs that fit
// are computed.
TEST_F(IntSmallHeap, impossible_powers_and_shifts_are_memory_errors) {
    const std::string memory_error = "MemoryError:";
    auto fails_for_memory = [&](auto f) {
        // Compares just the start of the description, because the text after the type is of no
        // interest here.
        std::string d = describe(raised_by(f));
        return d.compare(0, memory_error.size(), memory_error) == 0;
    };
    // 2^10000000 takes about 1.25 MB, several times the whole heap. The exponents that follow ask
    // for far more, so actually computing the powers step by step would take very long before
    // running out of memory.
    EXPECT_TRUE(fails_for_memory([] { op(KX_BINARY_OP_POWER, small(2), parse("10000000")); }));
    EXPECT_TRUE(fails_for_memory([] { op(KX_BINARY_OP_POWER, small(10), pow2(40)); }));
    EXPECT_TRUE(fails_for_memory([] { op(KX_BINARY_OP_POWER, pow2(40), pow2(31)); }));
    EXPECT_TRUE(fails_for_memory([] { op(KX_BINARY_OP_LSHIFT, small(1), parse("1000000000")); }));
    EXPECT_TRUE(fails_for_memory([] { op(KX_BINARY_OP_LSHIFT, pow2(40), small(KX_SMALL_INT_MAX)); }));
    // Powers of 0, 1 and -1 stay small whatever the exponent.
    EXPECT_EQ(printed(op(KX_BINARY_OP_POWER, small(-1), pow2(100)), PRINT_REPR), "1");
    EXPECT_EQ(printed(op(KX_BINARY_OP_POWER, small(1), pow2(100)), PRINT_REPR), "1");
    EXPECT_EQ(printed(op(KX_BINARY_OP_POWER, kx_obj_new_int_from_ll(0), pow2(100)), PRINT_REPR), "0");
}

TEST_F(IntSmallHeap, a_hundred_thousand_digit_number_parses_and_prints_back) {
    const std::string nines(100000, '9');
    // The value needs 100000 * log2(10), or about 332192.8, bits, which rounds up to the 332193
    // checked below. That is some 41 KB, so the number fits the heap.
    kx_obj_t n = parse(nines.c_str());
    // The last six digits are all nines, so a digit lost or altered at the low end would show
    // here.
    EXPECT_EQ(printed(op(KX_BINARY_OP_MODULO, n, small(1000000)), PRINT_REPR), "999999");
    EXPECT_EQ(printed(call_method(n, KX_QSTR_bit_length, {}), PRINT_REPR), "332193");
    // Printing has to reproduce all the digits, which checks parsing and formatting against each
    // other at this size.
    EXPECT_EQ(printed(n, PRINT_STR), nines);
}

} // namespace
