// Float text conversion: kx_format_float in every mode and the decimal parser, against a table
// generated with CPython (tools/gen_float_fixture.py, which also explains where the expected
// texts follow our single-precision rules instead of CPython's), plus the cases that show the
// rules themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/formatfloat.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/print.h"

namespace {

using obj_test::Interpreter;
using obj_test::printed;
using obj_test::string_print;

constexpr size_t PRINT_BUF_SIZE = 30; // what kx_print_float gives the formatter

float from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The bits a float handle keeps.
uint32_t handle_bits(float f) {
    return bits_of(f) & ~3u;
}

// A function that returns a value can't use ASSERT, so an unreadable file only records a failure
// and yields an empty vector. Callers must check for that, or their loops would run zero times.
std::vector<std::string> fixture_lines(const char *name) {
    std::ifstream in(std::string(TARNWELL_TEST_FIXTURES_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    return lines;
}

// The formatter is told size, while buf has 64 bytes, so callers must not pass more than 64. The
// returned length leaves out the terminator, as the strlen check confirms.
std::string format(float f, char fmt, int prec, char sign, size_t size = PRINT_BUF_SIZE) {
    char buf[64];
    const size_t len = kx_format_float(f, buf, size, fmt, prec, sign);
    EXPECT_EQ(len, std::strlen(buf));
    return std::string(buf, len);
}

struct format_line {
    uint32_t bits;
    char fmt;
    int prec;
    char sign;
    std::string origin; // same: CPython prints this text too; ours: our rules differ
    std::string expected;
};

// "bits fmt prec sign origin text"; the text is the rest of the line and may start with a space.
format_line parse_format_line(const std::string &line) {
    format_line r{};
    size_t pos = 0;
    // Takes the text up to the next space and moves pos past it, so the calls below must stay in
    // column order, and each of the five leading columns needs a space after it.
    auto field = [&] {
        const size_t space = line.find(' ', pos);
        std::string f = line.substr(pos, space - pos);
        pos = space + 1;
        return f;
    };
    r.bits = static_cast<uint32_t>(std::stoul(field(), nullptr, 16));
    r.fmt = field()[0];
    r.prec = std::stoi(field());
    const char sign = field()[0];
    // A space is the separator and can't stand in a column, so '_' means a space and '0' means no
    // sign; other characters are passed on as they are.
    r.sign = sign == '0' ? 0 : sign == '_' ? ' ' : sign;
    r.origin = field();
    r.expected = line.substr(pos);
    return r;
}

TEST(FloatFormat, every_mode_matches_the_generated_table) {
    const std::vector<std::string> lines = fixture_lines("float_format.txt");
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        const format_line c = parse_format_line(line);
        const float f = from_bits(c.bits);
        EXPECT_EQ(format(f, c.fmt, c.prec, c.sign), c.expected) << line;
    }
}

// A float printed as repr goes through its handle, which has lost the two lowest mantissa bits.
TEST_F(Interpreter, float_repr_is_the_shortest_text_of_the_handle) {
    // The cases show where the notation changes: 1e15 is written out with '.0' added but 1e16
    // takes an exponent, and 0.0001 stays fixed while 1e-05 does not. The largest float, bits
    // 7f7fffff, is kept as 7f7ffffc.
    struct {
        float value;
        const char *repr;
    } const cases[] = {
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.3333333"},
        // The handle of 2/3 reads back as 0.66666663.
        {2.0f / 3.0f, "0.6666666"},
        {1e16f, "1e+16"},
        {1e15f, "1000000000000000.0"},
        {1.0f, "1.0"},
        {-0.0f, "-0.0"},
        {NAN, "nan"},
        {-INFINITY, "-inf"},
        {1e-5f, "1e-05"},
        {0.0001f, "0.0001"},
        {123456.0f, "123456.0"},
        {3.4028235e38f, "3.402823e+38"},
        {1.17549435e-38f, "1.1754944e-38"},
        // A handle stands for four neighbouring floats: near 2^24 those are 16777216 to
        // 16777222, and 16777220 is their shortest text; 16777.216 keeps 16777.2109 to 16777.2168.
        {16777216.0f, "16777220.0"},
        {16777.216f, "16777.21"},
    };
    for (const auto &c : cases) {
        // Comparing text lets -0.0 differ from 0.0 and lets nan match, neither of which == on
        // floats would do.
        EXPECT_EQ(printed(kx_obj_new_float(c.value), PRINT_REPR), c.repr) << c.repr;
    }
}

TEST_F(Interpreter, float_fields_follow_the_percent_rules) {
    // A precision of -1 selects six digits, as in 1.234500e+03, and an upper-case mode also raises
    // INF and NAN. For 'g' the precision counts significant digits: 3 turns 0.0001234 into
    // 0.000123, and 0 still leaves one digit.
    struct {
        float value;
        char fmt;
        int prec;
        const char *text;
    } const cases[] = {
        {1234.5f, 'e', -1, "1.234500e+03"},
        {0.0001234f, 'g', 3, "0.000123"},
        {1e-5f, 'g', -1, "1e-05"},
        {INFINITY, 'F', -1, "INF"},
        {NAN, 'E', -1, "NAN"},
        // Halfway cases round up.
        {2.5f, 'f', 0, "3"},
        {0.125f, 'f', 2, "0.13"},
        {0.5f, 'g', 0, "0.5"},
        // Digits stop at the first text that reads back to the same handle; zeros follow.
        {0.1f, 'f', 20, "0.10000000000000000000"},
        {3.14159265f, 'f', -1, "3.141592"},
        {0.1f, 'e', 12, "1.000000000000e-01"},
        {1e10f, 'f', 2, "10000000000.00"},
        // Too wide for the buffer in fixed notation: significant digits and an exponent.
        {1e38f, 'f', -1, "1e+38"},
        {1e30f, 'f', 0, "1e+30"},
    };
    for (const auto &c : cases) {
        string_print out;
        // The printer's own buffer size applies here: 1e38 needs 39 digits before the point and
        // 1e30 needs 31, more than 30 bytes hold, while 1e10 with two decimals takes 14 characters
        // and stays fixed.
        kx_print_float(out.sink(), c.value, c.fmt, 0, ' ', -1, c.prec);
        EXPECT_EQ(out.text, c.text) << c.text;
    }
}

// Every mode and precision keeps the text, terminator included, inside the buffer it is given.
TEST(FloatFormat, text_stays_inside_buffers_of_every_allowed_size) {
    const float values[] = {0.0f, -1.5f, 1e-45f, 0.1f, 1.0f / 3, 123456789.0f, 1e10f, 3.4028235e38f, -1e-30f};
    const char fmts[] = {'e', 'f', 'g', 'E', 'F', 'G'};
    // The first size is one above the eighteen bytes that are refused with an error; the last
    // leaves 24 guard bytes in the 64-byte buffer.
    for (size_t size = 19; size <= 40; ++size) {
        for (float v : values) {
            for (char fmt : fmts) {
                for (int prec : {-1, 0, 1, 6, 9, 12, 16, 20, 25, 40, 99}) {
                    for (char sign : {'\0', '+'}) {
                        char buf[64];
                        // 0x55 is the letter U, which occurs in none of these number texts, so a
                        // write beyond size shows up as a changed byte, even if it is just the
                        // terminator.
                        std::memset(buf, 0x55, sizeof buf);
                        const size_t len = kx_format_float(v, buf, size, fmt, prec, sign);
                        // This has to hold before buf[len] is read: a length equal to size would
                        // put the terminator one past the end.
                        ASSERT_LT(len, size) << v << fmt << prec;
                        ASSERT_EQ(buf[len], 0);
                        for (size_t i = size; i < sizeof buf; ++i) {
                            ASSERT_EQ(buf[i], 0x55) << "wrote past " << size << ": " << v << fmt << prec;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(Interpreter, format_refuses_a_buffer_of_eighteen_bytes) {
    char buf[18];
    kx_obj_t exc = heap_test::raised_by([&] { kx_format_float(1.0f, buf, sizeof buf, 'g', -1, 0); });
    EXPECT_EQ(obj_test::describe(exc), "RuntimeError: internal error");
}

// ---------------------------------------------------------------------------------------------
// Parsing.

int ulp_distance(float a, float b) {
    auto ordered = [](float f) {
        const int32_t i = static_cast<int32_t>(bits_of(f));
        return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : static_cast<int64_t>(i);
    };
    return static_cast<int>(std::llabs(ordered(a) - ordered(b)));
}

// The table has one case per line, so line ends inside a number text are stored escaped. A
// backslash before another character yields that character, and a lone one at the end is kept.
std::string unescape(const std::string &s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            r += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            r += s[i];
        }
    }
    return r;
}

TEST_F(Interpreter, parse_matches_the_generated_table) {
    const std::vector<std::string> lines = fixture_lines("float_parse.txt");
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::string kind;
        std::string hex;
        in >> kind >> hex;
        // Cut from the line because >> would drop leading blanks that belong to the text. The 2
        // covers two single separators: after "exact 3f800000 " the text starts at 5 + 8 + 2 = 15.
        const std::string text = unescape(line.substr(kind.size() + hex.size() + 2));
        const float expected = from_bits(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
        kx_obj_t obj = KX_OBJ_NULL;
        kx_obj_t exc = heap_test::raised_by(
            [&] { obj = kx_parse_num_decimal(text.data(), text.size(), false, false, nullptr); });
        ASSERT_EQ(obj_test::describe(exc), "") << line;
        ASSERT_TRUE(kx_obj_is_float(obj)) << line;
        if (kind == "exact") {
            EXPECT_EQ(obj, kx_obj_new_float(expected)) << line;
            continue;
        }
        // Plain digit texts: the scanner's full-precision value is within two units in the last
        // place of the nearest float, and the handle is that value's.
        float value = 0;
        const char *end = kx_parse_float_internal(text.data(), text.size(), &value);
        ASSERT_EQ(end, text.data() + text.size()) << line;
        EXPECT_LE(ulp_distance(value, expected), 2) << line << " got " << value;
        // The scanned value is used, not the table's, because one unit can cross a handle
        // boundary: bits ending in 011 and 100 are neighbours, yet they give different handles.
        EXPECT_EQ(obj, kx_obj_new_float(value)) << line;
    }
}

TEST_F(Interpreter, malformed_number_texts_raise_value_error) {
    // '1j' and 'j' are malformed here because the call doesn't allow an imaginary part. Others
    // break off inside a number, like '1e+', or leave text behind it, like '1 2'.
    static const char *const texts[] = {"",     " ",     "1e",  "1e+", "1E-",  "e5",   ".",   "-",
                                        "+-1",  "1.2.3", "1 2", "1x",  "infx", "nanj", "--1", "1e5.5",
                                        "0x10", "j",     "1j",  "in",  "1e_",  "1 .5"};
    for (const char *t : texts) {
        kx_obj_t exc =
            heap_test::raised_by([&] { kx_parse_num_decimal(t, std::strlen(t), false, false, nullptr); });
        EXPECT_EQ(obj_test::describe(exc), "ValueError: invalid syntax for number") << '[' << t << ']';
    }
}

TEST_F(Interpreter, malformed_literal_is_a_syntax_error_at_the_lexer_line) {
    const char src[] = "1e";
    kx_lexer_t *lex = kx_lexer_new_from_str_len(qstr_from_str("prog.py"), src, 2, 0);
    // Passing a lexer instead of nullptr is what makes this a SyntaxError rather than a
    // ValueError.
    kx_obj_t exc = heap_test::raised_by([&] { kx_parse_num_decimal(src, 2, false, false, lex); });
    EXPECT_EQ(obj_test::describe(exc), "SyntaxError: invalid syntax for number");
    kx_lexer_free(lex);
}

TEST_F(Interpreter, imaginary_parts_make_complex_numbers) {
    // Both flags are true, so even '3' becomes complex. The unit may stand without digits, making
    // '-j' equal to -1j, and a zero real part is printed neither as a number nor with parentheses.
    const struct {
        const char *text;
        const char *value;
    } cases[] = {{"1j", "1j"},       {"j", "1j"},   {" -2.5J ", "-2.5j"},
                 {"1+2j", "(1+2j)"}, {"-j", "-1j"}, {"3", "(3+0j)"}};
    for (const auto &c : cases) {
        kx_obj_t z = kx_parse_num_decimal(c.text, std::strlen(c.text), true, true, nullptr);
        EXPECT_EQ(obj_test::printed(z, PRINT_REPR), c.value) << c.text;
    }
    // Without force_complex a real text stays a float.
    EXPECT_TRUE(kx_obj_is_float(kx_parse_num_decimal("3", 1, true, false, nullptr)));
    // A second part that is not imaginary is malformed.
    kx_obj_t exc = heap_test::raised_by([&] { kx_parse_num_decimal("1+2", 3, true, true, nullptr); });
    EXPECT_EQ(obj_test::describe(exc), "ValueError: invalid syntax for number");
}

TEST(FloatParse, scanner_reports_where_the_number_ends) {
    // An accepted length of 0 and a null end differ: 'x' consumes nothing but returns its start,
    // while '1e' lacks exponent digits and returns nullptr. An underscore counts in the length
    // only: '1_0 ' ends at 3 with 10.0.
    struct {
        const char *text;
        long accepted; // -1: malformed exponent
        float value;
    } const cases[] = {
        {"12.5x", 4, 12.5f}, {"1_0 ", 3, 10.0f}, {"2e3j", 3, 2000.0f}, {"x", 0, 0.0f},
        {"1e", -1, 0.0f},    {"1e-", -1, 0.0f},  {"7.5.1", 3, 7.5f},
    };
    for (const auto &c : cases) {
        // No case expects -1, so a scanner that left value untouched would fail even for 'x',
        // where 0.0 is expected.
        float value = -1;
        const char *end = kx_parse_float_internal(c.text, std::strlen(c.text), &value);
        if (c.accepted < 0) {
            EXPECT_EQ(end, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(end - c.text, c.accepted) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// The limits follow from the float range: 10^39 is past the largest value, about 3.4e38, and
// 10^-46 is under half the smallest subnormal, about 1.4e-45, so it becomes zero.
TEST(FloatParse, decimal_exp_scales_by_powers_of_ten) {
    EXPECT_EQ(kx_decimal_exp(1.5f, 0), 1.5f);
    EXPECT_EQ(kx_decimal_exp(0.0f, 30), 0.0f);
    EXPECT_EQ(kx_decimal_exp(3.0f, 4), 30000.0f);
    EXPECT_EQ(kx_decimal_exp(25.0f, -2), 0.25f);
    EXPECT_EQ(kx_decimal_exp(1.0f, -1), 0.1f);
    EXPECT_EQ(kx_decimal_exp(1.0f, 39), INFINITY);
    EXPECT_EQ(kx_decimal_exp(1.0f, -46), 0.0f);
    EXPECT_EQ(kx_decimal_exp(1.0f, 1000000), INFINITY);
    EXPECT_EQ(kx_decimal_exp(4e9f, -1000000), 0.0f);
}

} // namespace

namespace {

kx_obj_t call_float(size_t n_args, const kx_obj_t *args) {
    return KX_OBJ_TYPE_GET_SLOT(&kx_type_float, make_new)(&kx_type_float, n_args, 0, args);
}

TEST_F(Interpreter, float_constructor_converts_its_argument) {
    EXPECT_EQ(printed(call_float(0, nullptr), PRINT_REPR), "0.0");
    const kx_obj_t half = kx_obj_new_float(0.5f);
    EXPECT_EQ(call_float(1, &half), half);
    const kx_obj_t seven = KX_OBJ_NEW_SMALL_INT(7);
    EXPECT_EQ(printed(call_float(1, &seven), PRINT_REPR), "7.0");
    const kx_obj_t none = KX_OBJ_NONE;
    EXPECT_EQ(obj_test::describe(heap_test::raised_by([&] { call_float(1, &none); })),
              "TypeError: can't convert NoneType to float");
    const kx_obj_t two[] = {half, half};
    // Only the fact that an error is raised is tested; its wording is left open.
    EXPECT_NE(obj_test::describe(heap_test::raised_by([&] { call_float(2, two); })), "");
}

} // namespace
