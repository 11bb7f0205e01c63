// Formatting: the Python integer printer, str.format's format mini-language and the %
// operator, as tables of format, arguments and expected text or exception.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::qstr_obj;
using obj_test::raised_by;
using obj_test::string_print;

kx_obj_t i(kx_int_t v) {
    return kx_obj_new_int(v);
}
kx_obj_t f(kx_float_t v) {
    return kx_obj_new_float(v);
}
kx_obj_t s(const char *text) {
    return qstr_obj(text);
}
// The length comes from strlen, so the bytes end before the first NUL; b("") makes an empty bytes
// object.
kx_obj_t b(const char *text) {
    return kx_obj_new_bytes(reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

// The text of a result, or "TypeName: message" of what was raised; bytes results show as repr.
template <typename F> std::string outcome(F call) {
    // Stays null if the call raises, because the assignment inside the lambda is then never
    // reached. The exception is checked first for that reason.
    kx_obj_t result = KX_OBJ_NULL;
    kx_obj_t exc = raised_by([&] { result = call(); });
    if (exc != KX_OBJ_NULL) {
        return describe(exc);
    }
    // The repr keeps the b prefix and quotes, so a table can tell a bytes result b'ab' from a str
    // result ab. The exact type is compared, and whatever else comes back is read as a str below.
    if (kx_obj_is_exact_type(result, &kx_type_bytes)) {
        return obj_test::printed(result, PRINT_REPR);
    }
    size_t len;
    const uint8_t *data = kx_obj_str_get_data(result, &len);
    // Built from pointer and length, so a NUL inside the result would not cut the text short.
    return std::string(reinterpret_cast<const char *>(data), len);
}

// The format string travels as the first element of the argument array and is included in the
// count: "{1}{0}{1}" with two values passes three objects, and {0} means the element after the
// format. The vector is taken by value, so the insertion does not change the caller's table.
std::string format(kx_obj_t fmt, std::vector<kx_obj_t> args, kx_map_t *kwargs = nullptr) {
    args.insert(args.begin(), fmt);
    return outcome([&] { return kx_obj_str_format(args.size(), args.data(), kwargs); });
}

// The right operand is one object, as in Python: a tuple supplies one value per conversion, a dict
// supplies named values, and a lone value such as f(2.5f) stands for itself.
std::string modulo(kx_obj_t fmt, kx_obj_t args) {
    return outcome([&] { return kx_obj_str_modulo_format(fmt, args); });
}

kx_obj_t tuple(std::vector<kx_obj_t> items) {
    return kx_obj_new_tuple(items.size(), items.data());
}

// Here the arguments are a list, since format takes them separately; the % tables have their own
// struct with a single operand.
struct format_case {
    const char *fmt;
    std::vector<kx_obj_t> args;
    const char *expected;
};

TEST_F(Interpreter, integers_print_with_prefix_sign_precision_and_grouping) {
    const struct {
        kx_obj_t value;
        unsigned base;
        // Chooses the letter case of both digits and prefix: 255 in base 16 gives 0xff with 'a'
        // and 0XFF with 'A'.
        char base_char;
        unsigned flags;
        char fill;
        // Minimum length of the whole output, with sign and prefix counted. With PAD_AFTER_SIGN,
        // -255 at width 8 has "-0x" and "ff", five characters, so three zeros go between them:
        // -0x000ff.
        int width;
        // Minimum number of digits, zero-filled before the width is applied: 42 with precision 5
        // and width 8 becomes 00042 and then gets three spaces. A precision above the width wins,
        // so 6 with width 3 still prints 000042.
        int prec;
        const char *text;
    } cases[] = {
        {i(255), 16, 'a', KX_PRINT_FLAG_SHOW_PREFIX, ' ', 0, 0, "0xff"},
        {i(255), 16, 'A', KX_PRINT_FLAG_SHOW_PREFIX, ' ', 8, 0, "    0XFF"},
        {i(-255), 16, 'a', KX_PRINT_FLAG_SHOW_PREFIX | KX_PRINT_FLAG_PAD_AFTER_SIGN, '0', 8, 0, "-0x000ff"},
        {i(5), 2, 'a', KX_PRINT_FLAG_SHOW_PREFIX, ' ', 0, 0, "0b101"},
        {i(8), 8, 'a', KX_PRINT_FLAG_SHOW_PREFIX, ' ', 0, 0, "010"},
        {i(8), 8, 'a', KX_PRINT_FLAG_SHOW_PREFIX | KX_PRINT_FLAG_SHOW_OCTAL_LETTER, ' ', 0, 0, "0o10"},
        {i(7), 10, 'a', KX_PRINT_FLAG_SHOW_SIGN, ' ', 4, 0, "  +7"},
        {i(7), 10, 'a', KX_PRINT_FLAG_SPACE_SIGN, ' ', 0, 0, " 7"},
        {i(42), 10, 'a', 0, ' ', 8, 5, "   00042"},
        {i(-42), 10, 'a', KX_PRINT_FLAG_LEFT_ADJUST, ' ', 8, 5, "-00042  "},
        {i(42), 10, 'a', 0, '0', 3, 6, "000042"},
        {i(1234567), 10, 'a', kx_print_flag_separator(','), ' ', 0, 0, "1,234,567"},
        {i(0x12345), 16, 'a', kx_print_flag_separator('_'), ' ', 0, 0, "1_2345"},
        {KX_OBJ_TRUE, 10, 'a', 0, ' ', 0, 0, "1"},
        {kx_obj_new_int_from_ll(-12345678901234LL), 10, 'a', 0, ' ', 20, 0, "     -12345678901234"},
        {kx_obj_new_int_from_ll(1LL << 40), 16, 'a', KX_PRINT_FLAG_SHOW_PREFIX, ' ', 0, 0, "0x10000000000"},
    };
    for (const auto &c : cases) {
        // A new sink for each row, so its text holds this row's output alone.
        string_print out;
        int n = kx_print_kx_int(out.sink(), c.value, c.base, c.base_char, c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(out.text, c.text);
        // The return value must count padding, sign and prefix too, which makes it 8 for "
        // 0XFF". The cast turns a negative return into a huge number, so that fails as well.
        EXPECT_EQ(static_cast<size_t>(n), out.text.size()) << c.text;
    }
}

TEST_F(Interpreter, format_fields_number_automatically_manually_or_by_keyword) {
    // Keys and values alternate, so these four objects are two entries, and 2 is the count given
    // to the map.
    kx_obj_t table[4] = {s("name"), s("kx"), s("n"), i(3)};
    kx_map_t kwargs;
    kx_map_init_fixed_table(&kwargs, 2, table);
    EXPECT_EQ(format(s("{} and {}"), {i(1), s("two")}), "1 and two");
    // Explicit indexes may repeat and come in any order.
    EXPECT_EQ(format(s("{1}{0}{1}"), {s("a"), s("b")}), "bab");
    EXPECT_EQ(format(s("{name}={n:>3}"), {}, &kwargs), "kx=  3");
    // Doubled braces give one literal brace and use up no argument, so 5 is still the first
    // automatic value.
    EXPECT_EQ(format(s("{{literal}} {}"), {i(5)}), "{literal} 5");
    EXPECT_EQ(format(s("{!r} {!s}"), {s("q"), s("q")}), "'q' q");
    // The outer field takes its value first, then the inner one: "x" is the value and 3 becomes
    // the width. Strings align left by default, hence the trailing spaces.
    EXPECT_EQ(format(s("{:{}}"), {s("x"), i(3)}), "x  ") << "nested format field";
    // Several inner fields are joined before parsing: ">" and 4 form the specification ">4" for
    // the value 7.
    EXPECT_EQ(format(s("{:{}{}}"), {i(7), s(">"), i(4)}), "   7");
    EXPECT_EQ(format(s("{:}"), {KX_OBJ_NONE}), "None") << "an empty format is none";
    // The outer b"..." is the repr added by outcome, in double quotes because the content has
    // single ones. The content itself is b'x'-'y', so a plain field inserts a bytes value as its
    // repr.
    EXPECT_EQ(format(b("{}-{!r}"), {b("x"), s("y")}), "b\"b'x'-'y'\"") << "a bytes format makes bytes";
}

TEST_F(Interpreter, format_field_errors_name_the_fault) {
    kx_obj_t table[2] = {s("a"), i(1)};
    kx_map_t kwargs;
    kx_map_init_fixed_table(&kwargs, 1, table);
    // The rows that mix numbering styles pass two values, enough for both fields, so the error can
    // only come from the mixing and not from a missing index.
    const format_case cases[] = {
        {"{} {}", {i(1)}, "IndexError: tuple index out of range"},
        {"{5}", {i(1)}, "IndexError: tuple index out of range"},
        {"{0} {}",
         {i(1), i(2)},
         "ValueError: can't switch from manual field specification to automatic field "
         "numbering"},
        {"{} {0}",
         {i(1), i(2)},
         "ValueError: can't switch from automatic field numbering to manual field "
         "specification"},
        {"{missing}", {}, "KeyError: missing"},
        {"{0.real}", {i(1)}, "NotImplementedError: attributes not supported"},
        {"{0[0]}", {i(1)}, "NotImplementedError: attributes not supported"},
        {"{!x}", {i(1)}, "ValueError: bad conversion specifier"},
        {"{!r", {i(1)}, "ValueError: unmatched '{' in format"},
        {"{!rx}", {i(1)}, "ValueError: expected ':' after format specifier"},
        {"a}b", {}, "ValueError: unmatched '}' in format"},
        {"ab{", {}, "ValueError: unmatched '{' in format"},
        {"{:>5", {i(1)}, "ValueError: unmatched '{' in format"},
        {"{:>5x!}", {i(1)}, "ValueError: invalid format specifier"},
        {"{:s}", {i(1)}, "ValueError: unknown format code 's' for object of type 'int'"},
        {"{:d}", {f(1.5f)}, "ValueError: unknown format code 'd' for object of type 'float'"},
        {"{:d}", {s("x")}, "ValueError: unknown format code 'd' for object of type 'str'"},
        {"{:=5}", {s("x")}, "ValueError: '=' alignment not allowed in string format specifier"},
        {"{:+s}", {s("x")}, "ValueError: sign not allowed in string format specifier"},
        {"{:+c}", {i(65)}, "ValueError: sign not allowed with integer format specifier 'c'"},
        {"{:>5}", {KX_OBJ_NONE}, "TypeError: can't convert 'NoneType' object to str implicitly"},
    };
    for (const auto &c : cases) {
        // The rows share one map, but only "{missing}" looks up a name, and that name is not among
        // its keys.
        EXPECT_EQ(format(s(c.fmt), c.args, &kwargs), c.expected) << c.fmt;
    }
    // The key "a" exists in the map, so the failure is due to the attribute and not to the lookup.
    EXPECT_EQ(format(s("{a.b}"), {}, &kwargs), "NotImplementedError: attributes not supported");
}

TEST_F(Interpreter, format_fields_align_pad_and_convert) {
    // Width and precision count characters, not bytes: "{:>4.1}" keeps one two-byte character and
    // adds three spaces. When centring leaves an odd fill, the extra one goes right, so "ab" in 7
    // gets two stars before and three after. Zero fill with grouping may exceed the width: 1234 in
    // "{:08,}" takes nine characters, because eight would start with a comma. None accepts a width
    // only after !s has made it a string.
    const format_case cases[] = {
        {"{:>6}", {s("ab")}, "    ab"},
        {"{:*^7}", {s("ab")}, "**ab***"},
        {"{:<4}|", {i(5)}, "5   |"},
        {"{:4}|", {s("ab")}, "ab  |"},
        {"{:4}|", {i(5)}, "   5|"},
        {"{:.2}", {s("abc")}, "ab"},
        {"{:>4.1}", {s("\xc3\xa9\xc3\xa0")}, "   \xc3\xa9"},
        {"{:+}", {i(5)}, "+5"},
        {"{: }", {i(5)}, " 5"},
        {"{:-}", {i(-5)}, "-5"},
        {"{:#x}", {i(255)}, "0xff"},
        {"{:#X}", {i(255)}, "0XFF"},
        {"{:#o}", {i(8)}, "0o10"},
        {"{:o}", {i(8)}, "10"},
        {"{:#b}", {i(5)}, "0b101"},
        {"{:08b}", {i(5)}, "00000101"},
        {"{:=+6}", {i(5)}, "+    5"},
        {"{:06}", {i(-42)}, "-00042"},
        {"{:x<4}", {i(7)}, "7xxx"},
        {"{:c}", {i(65)}, "A"},
        {"{:c}", {i(0xe9)}, "\xc3\xa9"},
        {"{:d}", {KX_OBJ_TRUE}, "1"},
        {"{:.3}", {i(12345)}, "12345"},
        {"{:,}", {i(1234567)}, "1,234,567"},
        {"{:_}", {i(1234567)}, "1_234_567"},
        {"{:08,}", {i(1234)}, "0,001,234"},
        {"{:_x}", {i(0xabcdef)}, "ab_cdef"},
        {"{:08.3f}", {f(-3.14159f)}, "-003.142"},
        {"{:%}", {f(0.5f)}, "50.000000%"},
        {"{:.1%}", {f(0.25f)}, "25.0%"},
        {"{:e}", {f(12345.678f)}, "1.234568e+04"},
        {"{:.2E}", {f(0.000123f)}, "1.23E-04"},
        {"{:g}", {f(100000.0f)}, "100000"},
        {"{:G}", {f(1e-10f)}, "1E-10"},
        {"{:>6}", {f(1.0f)}, "   1.0"},
        {"{:.3}", {f(2.0f)}, "2.0"},
        {"{:n}", {f(2.5f)}, "2.5"},
        {"{:+.1f}", {f(2.375f)}, "+2.4"},
        {"{:f}", {i(3)}, "3.000000"},
        {"{:.1%}", {i(1)}, "100.0%"},
        {"{!s:>5}", {KX_OBJ_NONE}, " None"},
        {"{!r:^7}", {s("a")}, "  'a'  "},
        {"{:^5}", {b("ab")}, " ab  "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(format(s(c.fmt), c.args), c.expected) << c.fmt;
    }
}

TEST_F(Interpreter, modulo_formats_each_conversion) {
    const struct {
        const char *fmt;
        // A star takes its width from the tuple just before the value: (4, 1, 3, 2) prints 1 in
        // width 4, then 2 in width 3. A negative width means left alignment, so (-4, 1) gives "1
        // ". Floats under %d are cut towards zero, -3.9 becoming -3. Values left over in a tuple
        // are an error, as are too few.
        kx_obj_t args;
        const char *expected;
    } cases[] = {
        {"%s=%d", tuple({s("a"), i(1)}), "a=1"},
        {"%5.1f", f(2.5f), "  2.5"},
        {"%x %X %#x", tuple({i(255), i(255), i(255)}), "ff FF 0xff"},
        {"%#o %o", tuple({i(8), i(8)}), "0o10 10"},
        {"%c%c", tuple({i(65), s("\xc3\xa9")}), "A\xc3\xa9"},
        {"%d %i %u", tuple({f(3.9f), f(-3.9f), i(7)}), "3 -3 7"},
        {"%5d|%-5d|%05d|%+d", tuple({i(42), i(42), i(-42), i(7)}), "   42|42   |-0042|+7"},
        {"%-05d|", i(3), "3    |"},
        {"%.3d", i(7), "007"},
        {"%*d|%-*d|", tuple({i(4), i(1), i(3), i(2)}), "   1|2  |"},
        {"%*d|", tuple({i(-4), i(1)}), "1   |"},
        {"%.*f", tuple({i(2), f(3.14159f)}), "3.14"},
        {"%r %s", tuple({s("q"), s("q")}), "'q' q"},
        {"%.2s|%5s|%-5s|", tuple({s("abc"), s("ab"), s("ab")}), "ab|   ab|ab   |"},
        {"%s", b("ab"), "b'ab'"},
        {"%s", tuple({b("ab")}), "b'ab'"},
        {"%e", f(1.5f), "1.500000e+00"},
        {"%g|%G", tuple({f(1e-5f), f(1e-5f)}), "1e-05|1E-05"},
        {"100%%", KX_OBJ_EMPTY_TUPLE, "100%"},
        {"%s", KX_OBJ_EMPTY_TUPLE, "TypeError: format string needs more arguments"},
        {"%s %s", tuple({s("a")}), "TypeError: format string needs more arguments"},
        {"%s", tuple({s("a"), s("b")}), "TypeError: format string didn't convert all arguments"},
        {"%y", i(1), "ValueError: unsupported format character 'y' (0x79) at index 1"},
        {"ab%", i(1), "ValueError: incomplete format"},
        {"%5", i(1), "ValueError: incomplete format"},
        {"%(x)s", i(1), "TypeError: format needs a dict"},
        {"%c", s("ab"), "TypeError: %c needs int or char"},
        {"%c", f(1.0f), "TypeError: %c needs int or char"},
        {"%c", i(0x110000), "OverflowError: %c arg not in range(0x110000)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(modulo(s(c.fmt), c.args), c.expected) << c.fmt;
    }
}

TEST_F(Interpreter, modulo_takes_named_values_from_a_dict) {
    kx_obj_t dict = kx_obj_new_dict(2);
    kx_obj_dict_store(dict, s("x"), i(2));
    kx_obj_dict_store(dict, s("name"), s("kx"));
    // The width follows the closing parenthesis: "kx" is padded to five, and the literal space
    // before it makes four spaces in all.
    EXPECT_EQ(modulo(s("%(x)s %(name)5s"), dict), "2    kx");
    EXPECT_EQ(modulo(s("%(x)d%%"), dict), "2%");
    EXPECT_EQ(modulo(s("%(nope)s"), dict), "KeyError: nope");
    // The closing parenthesis never comes, which is reported before any key is looked up.
    EXPECT_EQ(modulo(s("%(x"), dict), "ValueError: incomplete format key");
    EXPECT_EQ(modulo(s("no keys"), dict), "no keys") << "unused mapping values are no error";
}

TEST_F(Interpreter, modulo_on_bytes_inserts_bytes_unquoted) {
    // The quotes here come from outcome; the result holds just the two bytes ab. With a str format
    // the same value would put b'ab' into the text itself.
    EXPECT_EQ(modulo(b("%s"), tuple({b("ab")})), "b'ab'");
    EXPECT_EQ(modulo(b("<%s|%r>"), tuple({b("x"), b("y")})), "b\"<x|b'y'>\"");
    // The first value fits in a byte; the empty bytes object has no character to give, so the
    // whole call raises.
    EXPECT_EQ(modulo(b("%c%c"), tuple({i(0xff), b("")})), "TypeError: %c needs int or char");
    // A bytes format stores the number as one raw byte, not as UTF-8, which is why the limit in
    // the next case is 256 and not 0x110000.
    EXPECT_EQ(modulo(b("%c"), i(0xff)), "b'\\xff'");
    EXPECT_EQ(modulo(b("%c"), i(256)), "OverflowError: %c arg not in range(256)");
    EXPECT_EQ(modulo(b("%d-%s"), tuple({i(5), s("t")})), "b'5-t'");
}

} // namespace
