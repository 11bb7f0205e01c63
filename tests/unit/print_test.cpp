// Printing: kx_printf's directives, field padding, and the text forms of the core objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>

#include "obj_probe_types.h"
#include "obj_test_support.h"
#include "py/objstr.h"
#include "py/objtuple.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::printed;
using obj_test::probe_t;
using obj_test::probe_type;
using obj_test::qstr_obj;
using obj_test::raised_by;
using obj_test::string_print;

// Captures what kx_vprintf writes into a fresh string_print and returns it. Each call also checks
// the returned count against the characters that reached the sink, so a directive that miscounts
// its padding fails even when its text is right; a negative return fails too, because the cast
// turns it into a huge number.
std::string format(const char *fmt, ...) {
    string_print out;
    va_list args;
    va_start(args, fmt);
    int n = kx_vprintf(out.sink(), fmt, args);
    va_end(args);
    EXPECT_EQ(static_cast<size_t>(n), out.text.size()) << fmt;
    return out.text;
}

// Does the same for kx_print_strn, which takes fill, flags and width directly rather than through
// a format. The length comes from strlen, so s must be zero-terminated and can't contain a zero
// byte.
std::string padded(const char *s, unsigned flags, char fill, int width) {
    string_print out;
    int n = kx_print_strn(out.sink(), s, std::strlen(s), flags, fill, width);
    EXPECT_EQ(static_cast<size_t>(n), out.text.size()) << s;
    return out.text;
}

TEST_F(Interpreter, printf_integer_directives) {
    // The sign counts towards the width and stays ahead of the zeros: -42 in five columns is
    // -0042, not 00-42.
    EXPECT_EQ(format("%5d|%-5d|%05d|%+d", 42, 42, -42, 7), "   42|42   |-0042|+7");
    // INT32_MIN has no positive counterpart in 32 bits, so a conversion that simply negates the
    // value would fail on this one.
    EXPECT_EQ(format("%d %d %d", 0, -1, INT32_MIN), "0 -1 -2147483648");
    // 4000000000 is above INT32_MAX; read as signed it would print as -294967296.
    EXPECT_EQ(format("%u %x %X %lx", 4000000000u, 255u, 255u, 0xabcu), "4000000000 ff FF abc");
    EXPECT_EQ(format("% d|% d|%04x", 5, -5, 10u), " 5|-5|000a");
    EXPECT_EQ(format("[%c%c]", 'o', 'k'), "[ok]");
    // Unlike the standard directives around it, %b takes an int as a truth value, so 3 prints as
    // true.
    EXPECT_EQ(format("%b %b", 0, 3), "false true");
    EXPECT_EQ(format("100%%"), "100%");
    EXPECT_EQ(format("%p", reinterpret_cast<void *>(0x1234abcd)), "0x1234abcd");
}

TEST_F(Interpreter, printf_text_directives) {
    EXPECT_EQ(format("%.3s|%s|%6s|%-6s|", "abcdef", "xy", "xy", "xy"), "abc|xy|    xy|xy    |");
    // The cast gives the variadic argument the pointer type that %s reads.
    EXPECT_EQ(format("%s", static_cast<const char *>(nullptr)), "(null)");
    EXPECT_EQ(format("<%q>", KX_QSTR___init__), "<__init__>");
    // A precision cuts the text of a qstr just as it cuts a %s string: four bytes of __init__
    // leave __in.
    EXPECT_EQ(format("%.4q", KX_QSTR___init__), "__in");
    EXPECT_EQ(format("[%S]", KX_ERROR_TEXT("division by zero")), "[division by zero]");
    EXPECT_EQ(format("%.*s", 2, "abcdef"), "ab");
    // A % with nothing after it must end the scan at the terminating zero and print nothing.
    EXPECT_EQ(format("ends with %"), "ends with ");
}

TEST_F(Interpreter, printf_float_directives) {
    EXPECT_EQ(format("%.3f", 3.14159), "3.142");
    EXPECT_EQ(format("%f", 2.5), "2.500000");
    EXPECT_EQ(format("%e", 12345.678), "1.234568e+04");
    // With six significant digits, %g stays positional down to exponent -4, so 0.0001234 is
    // written out, while 1234567 has exponent 6 and switches to the exponent form. Trailing zeros
    // are dropped, hence 100.
    EXPECT_EQ(format("%g|%g|%g", 0.0001234, 1234567.0, 100.0), "0.0001234|1.23457e+06|100");
    EXPECT_EQ(format("%8.2f|%-8.1f|", -1.5, 2.4), "   -1.50|2.4     |");
}

TEST_F(Interpreter, padding_fills_spaces_zeros_or_a_character_in_any_alignment) {
    EXPECT_EQ(padded("ab", 0, ' ', 5), "   ab");
    EXPECT_EQ(padded("ab", KX_PRINT_FLAG_LEFT_ADJUST, ' ', 5), "ab   ");
    // Five fill characters can't be split evenly: two go left and the odd one goes right.
    EXPECT_EQ(padded("ab", KX_PRINT_FLAG_CENTER_ADJUST, '*', 7), "**ab***");
    EXPECT_EQ(padded("7", 0, '0', 4), "0007");
    EXPECT_EQ(padded("x", 0, ' ', 40), std::string(39, ' ') + "x");
    // A fill of 0 means a space, not a zero byte.
    EXPECT_EQ(padded("x", 0, 0, 3), "  x");
    EXPECT_EQ(padded("abcdef", 0, ' ', 3), "abcdef") << "nothing is cut";
}

TEST_F(Interpreter, zero_padding_continues_the_digit_grouping) {
    // The three missing columns can't be filled exactly: 001,234 is seven wide and an eighth
    // column would hold a leading separator. One more zero goes in front of it, which makes nine
    // characters.
    EXPECT_EQ(padded("1,234", kx_print_flag_separator(','), '0', 8), "0,001,234")
        << "widened past a separator";
    EXPECT_EQ(padded("1,234", kx_print_flag_separator(','), '0', 7), "001,234");
    EXPECT_EQ(padded("1,234", kx_print_flag_separator(','), '0', 11), "000,001,234");
    EXPECT_EQ(padded("1_234", kx_print_flag_separator('_'), '0', 8), "0_001_234")
        << "decimal: groups of three";
    // The same widening with groups of four: 0001_0000 is nine wide, the tenth column would be a
    // separator, so the result takes eleven.
    EXPECT_EQ(padded("1_0000", kx_print_flag_separator('_') | KX_PRINT_FLAG_GROUPS_OF_FOUR, '0', 10),
              "0_0001_0000")
        << "other bases: groups of four";
    EXPECT_EQ(padded("1", kx_print_flag_separator(','), '0', 30), "00,000,000,000,000,000,000,001")
        << "padding longer than one piece of the pattern";
}

TEST_F(Interpreter, float_repr_is_the_shortest_text_that_reads_back) {
    // The rows sit on both sides of the switch in notation: 1e15 is still written out and 1e16 is
    // not, 0.0001 is and 0.00001 is not. Negative zero keeps its sign, and whole numbers keep ".0"
    // so that they read back as floats.
    const struct {
        kx_float_t value;
        const char *repr;
    } cases[] = {
        {1.0f, "1.0"},       {0.0f, "0.0"},
        {-0.0f, "-0.0"},     {0.1f, "0.1"},
        {-2.5f, "-2.5"},     {1.0f / 3.0f, "0.3333333"}, // the handle keeps 21 mantissa bits
        {100.0f, "100.0"},   {1e15f, "1000000000000000.0"},
        {1e16f, "1e+16"},    {0.0001f, "0.0001"},
        {0.00001f, "1e-05"}, {3.4028235e38f, "3.402823e+38"},
        {INFINITY, "inf"},   {-INFINITY, "-inf"},
        {NAN, "nan"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printed(kx_obj_new_float(c.value), PRINT_REPR), c.repr);
    }
}

TEST_F(Interpreter, core_objects_print_their_text_forms) {
    probe_t p(&probe_type);
    kx_obj_t one = KX_OBJ_NEW_SMALL_INT(1);
    kx_obj_t pair[2] = {KX_OBJ_NEW_SMALL_INT(1), qstr_obj("a")};
    // The print kind changes the text of some objects, such as None against null. Elements of a
    // tuple print in their repr form even when the tuple is printed with PRINT_STR, which is why
    // 'a' keeps its quotes in the last row.
    const struct {
        kx_obj_t value;
        kx_print_kind_t kind;
        const char *text;
    } cases[] = {
        {KX_OBJ_NULL, PRINT_REPR, "(nil)"},
        {KX_OBJ_NONE, PRINT_STR, "None"},
        {KX_OBJ_NONE, PRINT_JSON, "null"},
        {KX_OBJ_TRUE, PRINT_REPR, "True"},
        {KX_OBJ_FALSE, PRINT_JSON, "false"},
        {KX_OBJ_NEW_SMALL_INT(-17), PRINT_STR, "-17"},
        {KX_OBJ_ELLIPSIS, PRINT_REPR, "Ellipsis"},
        {KX_OBJ_NOTIMPLEMENTED, PRINT_STR, "NotImplemented"},
        {KX_OBJ_FROM_PTR(&kx_type_int), PRINT_STR, "<class 'int'>"},
        {KX_OBJ_FROM_PTR(&kx_type_type), PRINT_REPR, "<class 'type'>"},
        {p.handle(), PRINT_REPR, "<kestrix>"},
        {qstr_obj("it's"), PRINT_STR, "it's"},
        {qstr_obj("abc"), PRINT_REPR, "'abc'"},
        {KX_OBJ_EMPTY_TUPLE, PRINT_REPR, "()"},
        {kx_obj_new_tuple(1, &one), PRINT_STR, "(1,)"},
        {kx_obj_new_tuple(2, pair), PRINT_STR, "(1, 'a')"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printed(c.value, c.kind), c.text);
    }
}

TEST_F(Interpreter, string_repr_picks_quotes_and_escapes) {
    // Single quotes are the default. Double quotes are used only when the text holds a single
    // quote and no double quote; with both present, single quotes stay and the inner one is
    // escaped.
    const struct {
        const char *text;
        const char *repr;
    } cases[] = {
        {"it's", "\"it's\""},
        {"a\"b'c", "'a\"b\\'c'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"back\\slash", "'back\\\\slash'"},
        {"\n\r\t", "'\\n\\r\\t'"},
        {"\x01\x7f", "'\\x01\\x7f'"},
        {"\xc3\xa9", "'\xc3\xa9'"},           // e acute stays as it is
        {"\xc2\xa0\xc2\xad", "'\\xa0\\xad'"}, // no-break space and soft hyphen
        {"\xe2\x80\xa8", "'\\u2028'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printed(qstr_obj(c.text), PRINT_REPR), c.repr) << c.text;
    }
    string_print out;
    // The length is passed because the data starts with a zero byte. In the bytes form 0xff is
    // escaped as a single byte instead of being read as UTF-8.
    kx_str_print_quoted(out.sink(), reinterpret_cast<const uint8_t *>("\x00\xff'"), 3, true);
    EXPECT_EQ(out.text, "b\"\\x00\\xff'\"");
}

TEST_F(Interpreter, json_printing_quotes_strings_and_refuses_other_types) {
    EXPECT_EQ(printed(qstr_obj("a\"b\n\x01"), PRINT_JSON), "\"a\\\"b\\n\\u0001\"");
    EXPECT_EQ(printed(kx_obj_new_float(2.5f), PRINT_JSON), "2.5");
    probe_t p(&probe_type);
    EXPECT_EQ(describe(raised_by([&] { printed(p.handle(), PRINT_JSON); })),
              "TypeError: can't convert kestrix to json");
}

TEST_F(Interpreter, nothing_is_printed_while_an_exception_is_pending) {
    // The exception is stored by hand, so it is pending without having been raised through any
    // running code.
    KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception));
    EXPECT_EQ(printed(KX_OBJ_NEW_SMALL_INT(5), PRINT_STR), "");
    // Has to be cleared before the second print, which shows that output resumes as soon as
    // nothing is pending.
    KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_NULL;
    EXPECT_EQ(printed(KX_OBJ_NEW_SMALL_INT(5), PRINT_STR), "5");
}

} // namespace
