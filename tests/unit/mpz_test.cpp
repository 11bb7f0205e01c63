// Multi-precision integers against CPython: every operation over a table of operands around the
// digit and word boundaries (fixtures/mpz_cases.txt, written by tools/gen_mpz_fixture.py), plus the
// storage rules, huge shifts, the error cases and the background work done during products.
//
// Operands and results in the table are hexadecimal; they are read and compared through the
// digit arrays directly, so that the library's own text routines are checked only by the text
// cases.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/gc.h"
#include "py/mpz.h"
#include "supervisor/shared/background_callback.h"

namespace {

using heap_test::exception_text;
using obj_test::raised_by;

class Mpz : public obj_test::InterpreterOf<1024 * 1024> {};

// A heap number that releases its digits at the end of the scope.
struct num {
    mpz_t z;
    num() { mpz_init_zero(&z); }
    // A copy would share the digit array, and both destructors would then release it.
    num(const num &) = delete;
    ~num() { mpz_deinit(&z); }
    // Lets a num be passed as &a wherever an mpz_t pointer is wanted; the address of the num
    // itself is therefore not what & gives.
    mpz_t *operator&() { return &z; }
};

// Signed hexadecimal into digits, without the library's parser.
void set_hex(mpz_t *z, const std::string &text) {
    bool neg = !text.empty() && text[0] == '-';
    std::string hex = neg ? text.substr(1) : text;
    // Four hexadecimal characters fill one 16-bit digit, rounded up: 19 characters need (19 + 3) /
    // 4 = 5 digits.
    size_t n = (hex.size() + 3) / 4;
    mpz_need_dig(z, n);
    for (size_t i = 0; i < n; i++) {
        // Cuts the text from its right end, since dig[0] is the least significant: "12345" gives
        // 2345 for i = 0 and then the short piece 1 for i = 1.
        size_t end = hex.size() - 4 * i;
        size_t start = end >= 4 ? end - 4 : 0;
        z->dig[i] = static_cast<mpz_dig_t>(std::stoul(hex.substr(start, end - start), nullptr, 16));
    }
    // Restores the invariants that the routines under test rely on: no zero digit at the top, and
    // no sign on zero. The text "0" fills one digit, which is trimmed to len 0.
    z->len = mpn_remove_trailing_zeros(z->dig, n);
    z->neg = neg && z->len != 0;
}

// Signed hexadecimal of the digits; flags a number that breaks the representation invariants.
std::string hex_of(const mpz_t *z) {
    // These checks report without stopping, so the value is still converted. Comparing a result
    // through hex_of therefore checks its representation as well as its value.
    if (z->len != 0 && z->dig[z->len - 1] == 0) {
        ADD_FAILURE() << "trailing zero digit";
    }
    if (z->neg && z->len == 0) {
        ADD_FAILURE() << "negative zero";
    }
    if (z->len > z->alloc) {
        ADD_FAILURE() << "len exceeds alloc";
    }
    if (z->len == 0) {
        return "0";
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Nibbles are pushed lowest first and the string is reversed at the end. A digit 0x00ff gives
    // "ff00", loses its zeros at the back and ends up as "ff".
    for (size_t i = 0; i < z->len; i++) {
        for (int nib = 0; nib < 4; nib++) {
            out.push_back(digits[(z->dig[i] >> (4 * nib)) & 0xF]);
        }
    }
    while (out.size() > 1 && out.back() == '0') {
        out.pop_back();
    }
    out = std::string(out.rbegin(), out.rend());
    return z->neg ? "-" + out : out;
}

std::string hex_of_ll(long long v) {
    std::ostringstream s;
    if (v < 0) {
        // Negates in unsigned arithmetic, because the magnitude of the lowest long long does not
        // fit in a long long.
        s << '-' << std::hex << (0ULL - static_cast<unsigned long long>(v));
    } else {
        s << std::hex << v;
    }
    return s.str();
}

// The generated table: operands by index, and the other lines split into tokens.
struct fixture {
    // Indexed from 0 in the order of the "v" lines; the other lines name an operand by that index.
    std::vector<std::string> operands;
    std::vector<std::pair<size_t, std::vector<std::string>>> lines; // line number, tokens

    static const fixture &get() {
        // Loaded on first use and then shared by the tests, which get only a const reference.
        static fixture f = load();
        return f;
    }

    // The lines of one kind.
    template <typename F> void each(const char *kind, F f) const {
        // Counted so that a misspelt kind, or a table lacking such lines, fails the test instead
        // of passing with nothing run.
        size_t seen = 0;
        for (const auto &[number, tokens] : lines) {
            if (tokens[0] == kind) {
                seen++;
                SCOPED_TRACE("mpz_cases.txt line " + std::to_string(number));
                // A return or a failed ASSERT inside f ends only that line's callback; the loop
                // goes on with the next line.
                f(tokens);
            }
        }
        EXPECT_GT(seen, 0u) << "no '" << kind << "' lines in the fixture";
    }

    // Uses at(), so an index beyond the operands throws instead of reading outside the vector.
    const std::string &operand(const std::string &index) const { return operands.at(std::stoul(index)); }

  private:
    static fixture load() {
        fixture f;
        std::ifstream in(TARNWELL_TEST_FIXTURES_DIR "/mpz_cases.txt");
        // A file that cannot be opened yields an empty table, and each() then fails too for want
        // of lines.
        EXPECT_TRUE(in.good()) << "cannot open " TARNWELL_TEST_FIXTURES_DIR "/mpz_cases.txt";
        std::string line;
        // Counts blank and comment lines as well, so the number in a failure message matches the
        // line in the text file.
        for (size_t number = 1; std::getline(in, line); number++) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream words(line);
            std::vector<std::string> tokens;
            for (std::string w; words >> w;) {
                tokens.push_back(w);
            }
            if (tokens[0] == "v") {
                f.operands.push_back(tokens[1]);
            } else {
                f.lines.emplace_back(number, std::move(tokens));
            }
        }
        return f;
    }
};

using binary_fn = void (*)(mpz_t *, const mpz_t *, const mpz_t *);

// Runs a binary routine with a fresh destination and with the destination being each operand (and
// both, when they are equal), and with fixed 2-digit operands when both fit a machine word.
void expect_binary(const char *name, binary_fn fn, const std::string &a_hex, const std::string &b_hex,
                   const std::string &expected) {
    SCOPED_TRACE(name);
    num a, b, dest;
    set_hex(&a, a_hex);
    set_hex(&b, b_hex);
    fn(&dest, &a, &b);
    EXPECT_EQ(hex_of(&dest), expected) << a_hex << " " << name << " " << b_hex;
    {
        // Each aliased run has its own number, because the run before it has overwritten its
        // operand.
        num d;
        set_hex(&d, a_hex);
        fn(&d, &d, &b);
        EXPECT_EQ(hex_of(&d), expected) << "destination is lhs";
    }
    {
        num d;
        set_hex(&d, b_hex);
        fn(&d, &a, &d);
        EXPECT_EQ(hex_of(&d), expected) << "destination is rhs";
    }
    // Gives the routine one number in all three roles, so it must not write a digit that it still
    // has to read through either operand.
    if (a_hex == b_hex) {
        num d;
        set_hex(&d, a_hex);
        fn(&d, &d, &d);
        EXPECT_EQ(hex_of(&d), expected) << "destination is both operands";
    }
    kx_int_t av, bv;
    // Fixed operands are possible only when both values fit a machine word. Their digits lie in
    // the two stack buffers, which must live as long as the numbers do.
    if (mpz_as_int_checked(&a, &av) && mpz_as_int_checked(&b, &bv)) {
        mpz_dig_t a_buf[MPZ_NUM_DIG_FOR_INT], b_buf[MPZ_NUM_DIG_FOR_INT];
        mpz_t a_fixed, b_fixed;
        mpz_init_fixed_from_int(&a_fixed, a_buf, MPZ_NUM_DIG_FOR_INT, av);
        mpz_init_fixed_from_int(&b_fixed, b_buf, MPZ_NUM_DIG_FOR_INT, bv);
        num d;
        fn(&d, &a_fixed, &b);
        EXPECT_EQ(hex_of(&d), expected) << "fixed lhs";
        // Reuses d without clearing it, so this run also checks that an old result in the
        // destination has no effect.
        fn(&d, &a, &b_fixed);
        EXPECT_EQ(hex_of(&d), expected) << "fixed rhs";
    }
}

TEST_F(Mpz, binary_operations_match_cpython) {
    const fixture &f = fixture::get();
    // Columns: 1 and 2 are operand indexes; 3 to 5 sum, difference and product; 6 and 7 quotient
    // and remainder, with "!" in 6 for a zero divisor; 8 to 10 and, or, xor; 11 the comparison.
    f.each("bin", [&](const std::vector<std::string> &t) {
        const std::string &a_hex = f.operand(t[1]);
        const std::string &b_hex = f.operand(t[2]);
        expect_binary("add", mpz_add_inpl, a_hex, b_hex, t[3]);
        expect_binary("sub", mpz_sub_inpl, a_hex, b_hex, t[4]);
        expect_binary("mul", mpz_mul_inpl, a_hex, b_hex, t[5]);
        expect_binary("and", mpz_and_inpl, a_hex, b_hex, t[8]);
        expect_binary("or", mpz_or_inpl, a_hex, b_hex, t[9]);
        expect_binary("xor", mpz_xor_inpl, a_hex, b_hex, t[10]);

        num a, b, quo, rem;
        set_hex(&a, a_hex);
        set_hex(&b, b_hex);
        // Compared for equality, so mpz_cmp has to return the table's exact number and not merely
        // one of the same sign.
        EXPECT_EQ(mpz_cmp(&a, &b), std::stoi(t[11]));
        // The numbers are declared outside the lambda: a raise jumps out of it, and their
        // destructors must still run.
        kx_obj_t exc = raised_by([&] { mpz_divmod_inpl(&quo, &rem, &a, &b); });
        if (t[6] == "!") {
            EXPECT_EQ(obj_test::describe(exc), "ZeroDivisionError: division by zero");
        } else {
            ASSERT_EQ(exc, KX_OBJ_NULL) << obj_test::describe(exc);
            // Division follows Python, rounding the quotient down and giving the remainder the
            // divisor's sign: -7 // 2 is -4 with remainder 1, where C gives -3 and -1.
            EXPECT_EQ(hex_of(&quo), t[6]) << a_hex << " // " << b_hex;
            EXPECT_EQ(hex_of(&rem), t[7]) << a_hex << " % " << b_hex;
        }
    });
}

TEST_F(Mpz, unary_operations_and_queries_match_cpython) {
    const fixture &f = fixture::get();
    // Columns: 1 is the operand index; 2 to 4 negation, absolute value and bitwise not; 5 the hash
    // in decimal; 6 to 8 flags for fitting kx_int_t, long long and unsigned long long; 9 the
    // float's bits in hexadecimal; 10 the bit length.
    f.each("un", [&](const std::vector<std::string> &t) {
        const std::string &v_hex = f.operand(t[1]);
        num v;
        set_hex(&v, v_hex);
        // The expected texts are references into t, which outlives the table. Bitwise not is -v -
        // 1, so 0 becomes -1 and -1 becomes 0, and a result may need a new sign or one digit more
        // than the operand.
        const struct {
            void (*fn)(mpz_t *, const mpz_t *);
            const std::string &expected;
        } unary[] = {{mpz_neg_inpl, t[2]}, {mpz_abs_inpl, t[3]}, {mpz_not_inpl, t[4]}};
        for (const auto &u : unary) {
            num fresh, in_place;
            u.fn(&fresh, &v);
            set_hex(&in_place, v_hex);
            u.fn(&in_place, &in_place);
            EXPECT_EQ(hex_of(&fresh), u.expected) << v_hex;
            EXPECT_EQ(hex_of(&in_place), u.expected) << v_hex << " in place";
        }
        EXPECT_EQ(mpz_hash(&v), static_cast<kx_int_t>(std::stol(t[5])));

        kx_int_t iv = 0;
        long long llv = 0;
        unsigned long long ullv = 0;
        // Refusing a value that does not fit is checked as strictly as accepting one that does;
        // the output is compared only when the flag is 1.
        ASSERT_EQ(mpz_as_int_checked(&v, &iv), t[6] == "1") << v_hex;
        if (t[6] == "1") {
            EXPECT_EQ(hex_of_ll(iv), v_hex);
        }
        ASSERT_EQ(mpz_as_ll_checked(&v, &llv), t[7] == "1") << v_hex;
        if (t[7] == "1") {
            EXPECT_EQ(hex_of_ll(llv), v_hex);
        }
        ASSERT_EQ(mpz_as_ull_checked(&v, &ullv), t[8] == "1") << v_hex;
        if (t[8] == "1") {
            std::ostringstream s;
            s << std::hex << ullv;
            EXPECT_EQ(s.str(), v_hex);
        }

        kx_float_t fl = mpz_as_float(&v);
        uint32_t bits;
        // Comparing bit patterns demands the same rounding down to the last bit, which a
        // comparison with a tolerance would not.
        std::memcpy(&bits, &fl, sizeof bits);
        EXPECT_EQ(bits, std::stoul(t[9], nullptr, 16)) << v_hex << " as float " << fl;
        EXPECT_EQ(mpz_bit_length(&v), std::stoul(t[10]));
    });
}

TEST_F(Mpz, shifts_match_cpython) {
    const fixture &f = fixture::get();
    for (const char *kind : {"shl", "shr"}) {
        // The third letter of the kind picks the routine: "shl" ends in l, "shr" in r.
        auto fn = kind[2] == 'l' ? mpz_shl_inpl : mpz_shr_inpl;
        f.each(kind, [&](const std::vector<std::string> &t) {
            const std::string &v_hex = f.operand(t[1]);
            size_t count = std::stoul(t[2]);
            num v, fresh, in_place;
            set_hex(&v, v_hex);
            fn(&fresh, &v, count);
            set_hex(&in_place, v_hex);
            fn(&in_place, &in_place, count);
            EXPECT_EQ(hex_of(&fresh), t[3]) << v_hex << " " << kind << " " << count;
            EXPECT_EQ(hex_of(&in_place), t[3]) << v_hex << " " << kind << " " << count << " in place";
        });
    }
}

TEST_F(Mpz, powers_match_cpython) {
    const fixture &f = fixture::get();
    // Only the base is an operand index; the exponent and the result stand in the line itself, in
    // hexadecimal.
    f.each("pow", [&](const std::vector<std::string> &t) {
        const std::string &base_hex = f.operand(t[1]);
        num base, exp, fresh, on_base, on_exp;
        set_hex(&base, base_hex);
        set_hex(&exp, t[2]);
        mpz_pow_inpl(&fresh, &base, &exp);
        EXPECT_EQ(hex_of(&fresh), t[3]) << base_hex << " ** " << t[2];
        set_hex(&on_base, base_hex);
        mpz_pow_inpl(&on_base, &on_base, &exp);
        EXPECT_EQ(hex_of(&on_base), t[3]) << "destination is the base";
        mpz_set(&on_exp, &exp);
        // Here the exponent is also the destination, so the routine must not lose exponent bits by
        // storing intermediate products over them.
        mpz_pow_inpl(&on_exp, &base, &on_exp);
        EXPECT_EQ(hex_of(&on_exp), t[3]) << "destination is the exponent";
    });
}

TEST_F(Mpz, modular_powers_match_cpython) {
    const fixture &f = fixture::get();
    // Exponent, modulus and result are hexadecimal in the line. A "!" marks a base without an
    // inverse, which a negative exponent needs: pow(2, -1, 4) has none, since 2 and 4 share the
    // factor 2.
    f.each("pow3", [&](const std::vector<std::string> &t) {
        const std::string &base_hex = f.operand(t[1]);
        num base, exp, mod, dest, on_base;
        set_hex(&base, base_hex);
        set_hex(&exp, t[2]);
        set_hex(&mod, t[3]);
        kx_obj_t exc = raised_by([&] { mpz_pow3_inpl(&dest, &base, &exp, &mod); });
        if (t[4] == "!") {
            EXPECT_EQ(obj_test::describe(exc), "ValueError: base is not invertible for the given modulus")
                << "pow(" << base_hex << ", " << t[2] << ", " << t[3] << ")";
            return;
        }
        ASSERT_EQ(exc, KX_OBJ_NULL) << obj_test::describe(exc);
        EXPECT_EQ(hex_of(&dest), t[4]) << "pow(" << base_hex << ", " << t[2] << ", " << t[3] << ")";
        set_hex(&on_base, base_hex);
        // Called without raised_by, because the same values have just been computed without an
        // exception.
        mpz_pow3_inpl(&on_base, &on_base, &exp, &mod);
        EXPECT_EQ(hex_of(&on_base), t[4]) << "destination is the base";
    });
}

std::vector<uint8_t> bytes_of_hex(const std::string &hex) {
    std::vector<uint8_t> out;
    // A lone "-" stands for no bytes at all, since splitting a line at white space cannot yield an
    // empty token.
    if (hex != "-") {
        for (size_t i = 0; i < hex.size(); i += 2) {
            out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
    }
    return out;
}

TEST_F(Mpz, byte_conversions_match_cpython) {
    const fixture &f = fixture::get();
    // Columns: 1 the operand index, 2 the length in bytes, 3 the byte order, 4 the signedness, 5
    // the expected bytes, 6 whether the value fits, 7 the number read back from those bytes.
    f.each("bytes", [&](const std::vector<std::string> &t) {
        const std::string &v_hex = f.operand(t[1]);
        size_t len = std::stoul(t[2]);
        bool big = t[3] == "big";
        bool is_signed = t[4] == "signed";
        std::vector<uint8_t> expected = bytes_of_hex(t[5]);
        num v, back;
        set_hex(&v, v_hex);
        std::vector<uint8_t> out(len + 1, 0xA5); // one guard byte past the end
        bool fits = mpz_as_bytes(&v, big, is_signed, len, out.data());
        EXPECT_EQ(fits, t[6] == "1") << v_hex << " in " << len << " " << t[3] << " " << t[4];
        EXPECT_EQ(out[len], 0xA5) << "wrote past the buffer";
        out.pop_back();
        // The bytes are compared whether or not the value fits, so what is stored for a value that
        // is too large is fixed by the table too.
        EXPECT_EQ(out, expected) << v_hex << " in " << len << " " << t[3] << " " << t[4];

        // Has its own expected column, because bytes that could not hold the whole value do not
        // give v back.
        mpz_set_from_bytes(&back, big, expected.size(), expected.data(), is_signed);
        EXPECT_EQ(hex_of(&back), t[7]) << "from " << t[5] << " " << t[3] << " " << t[4];
    });
}

TEST_F(Mpz, text_in_every_base_matches_cpython) {
    const fixture &f = fixture::get();
    f.each("text", [&](const std::vector<std::string> &t) {
        unsigned base = std::stoul(t[1]);
        const std::string &v_hex = f.operand(t[2]);
        const std::string &canonical = t[3];
        const std::string &decorated = t[4];
        num v, parsed, parsed_decorated;
        set_hex(&v, v_hex);

        // Base 2 is the longest case, with 16 characters for each 16-bit digit. The 8 extra cover
        // the sign, the terminator and the single "0" of a number with len 0.
        std::vector<char> buf(16 * v.z.len + 8);
        size_t n = mpz_as_str_inpl(&v, base, nullptr, 'a', 0, buf.data());
        EXPECT_EQ(std::string(buf.data(), n), canonical) << v_hex << " in base " << base;
        // The returned length leaves out the terminating zero byte, which must still be there.
        EXPECT_EQ(buf[n], '\0');
        std::string upper = canonical;
        for (char &c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        n = mpz_as_str_inpl(&v, base, nullptr, 'A', 0, buf.data());
        EXPECT_EQ(std::string(buf.data(), n), upper);

        // The parser takes the sign as an argument and does not read a "-" itself, so it is cut
        // off before the digits are passed.
        bool neg = canonical[0] == '-';
        std::string digits = neg ? canonical.substr(1) : canonical;
        EXPECT_EQ(mpz_set_from_str(&parsed, digits.data(), digits.size(), neg, base), digits.size());
        EXPECT_EQ(hex_of(&parsed), v_hex) << canonical << " in base " << base;
        // The count of characters consumed has its own column, because it need not equal the
        // number of digits in the canonical text.
        EXPECT_EQ(mpz_set_from_str(&parsed_decorated, decorated.data(), decorated.size(), neg, base),
                  std::stoul(t[5]))
            << decorated;
        EXPECT_EQ(hex_of(&parsed_decorated), v_hex) << decorated << " in base " << base;
    });
}

TEST_F(Mpz, prefix_and_digit_groups_match_cpython_format) {
    const fixture &f = fixture::get();
    // Columns: 1 the operand index, 2 the base, 3 the prefix, 4 the letter that selects the case,
    // 5 the separator, 6 the expected text. A "-" in 3 or 5 means none.
    f.each("fmt", [&](const std::vector<std::string> &t) {
        const std::string &v_hex = f.operand(t[1]);
        unsigned base = std::stoul(t[2]);
        const char *prefix = t[3] == "-" ? nullptr : t[3].c_str();
        char comma = t[5] == "-" ? 0 : t[5][0];
        num v;
        set_hex(&v, v_hex);
        // Twice the room for plain base 2 digits leaves space for separators between groups; the
        // last 16 cover sign, prefix and terminator.
        std::vector<char> buf(16 * v.z.len * 2 + 16);
        size_t n = mpz_as_str_inpl(&v, base, prefix, t[4][0], comma, buf.data());
        EXPECT_EQ(std::string(buf.data(), n), t[6]) << v_hex;
    });
}

TEST_F(Mpz, float_conversion_truncates_exactly_like_cpython) {
    const fixture &f = fixture::get();
    f.each("float", [&](const std::vector<std::string> &t) {
        // The input is stored as a bit pattern, so no decimal parsing can round it before the
        // conversion under test.
        uint32_t bits = std::stoul(t[1], nullptr, 16);
        kx_float_t x;
        std::memcpy(&x, &bits, sizeof x);
        num v;
        mpz_set_from_float(&v, x);
        EXPECT_EQ(hex_of(&v), t[2]) << "int(" << x << ")";
    });
}

TEST_F(Mpz, digit_arrays_start_at_two_digits_and_grow_exactly) {
    num z;
    EXPECT_EQ(z.z.dig, nullptr);
    mpz_set_from_int(&z, 1);
    EXPECT_EQ(z.z.alloc, MPZ_MIN_ALLOC);
    set_hex(&z, "123456789abcdef0123"); // five digits
    EXPECT_EQ(z.z.alloc, 5u);
    // Asking for fewer digits than are allocated must not shrink the array.
    mpz_need_dig(&z, 3);
    EXPECT_EQ(z.z.alloc, 5u);
    mpz_set_from_int(&z, 0);
    EXPECT_EQ(z.z.alloc, 5u) << "a smaller value keeps its array";
    // The destructor releases z once more at the end of the scope, so mpz_deinit has to leave a
    // state that it accepts again.
    mpz_deinit(&z);
    EXPECT_EQ(z.z.dig, nullptr);
    EXPECT_EQ(z.z.len, 0u);
}

TEST_F(Mpz, fixed_buffer_holds_any_machine_word_without_heap) {
    gc_info_t before, after;
    gc_info(&before);
    // Chosen around the digit boundary: 65535 is the largest one-digit value, 65536 needs two, and
    // the magnitude of INT32_MIN, 0x80000000, does not fit a kx_int_t.
    const kx_int_t values[] = {0, 1, -1, 65535, 65536, INT32_MAX, INT32_MIN};
    for (kx_int_t value : values) {
        mpz_dig_t buf[MPZ_NUM_DIG_FOR_INT];
        mpz_t z;
        mpz_init_fixed_from_int(&z, buf, MPZ_NUM_DIG_FOR_INT, value);
        EXPECT_EQ(z.dig, buf);
        EXPECT_EQ(z.fixed_dig, 1u);
        EXPECT_EQ(hex_of(&z), hex_of_ll(value));
        mpz_deinit(&z); // never frees the caller's buffer
    }
    gc_info(&after);
    EXPECT_EQ(before.used, after.used);
}

TEST_F(Mpz, clone_is_independent_of_its_source) {
    num src;
    set_hex(&src, "-fedcba9876543210fedcba");
    mpz_t *copy = mpz_clone(&src);
    // Doubles the source in place, which overwrites its digits; a copy sharing them would change
    // too.
    mpz_add_inpl(&src, &src, &src);
    EXPECT_EQ(hex_of(copy), "-fedcba9876543210fedcba");
    EXPECT_EQ(copy->fixed_dig, 0u);
    // The clone is a plain heap pointer and not a num, so it has to be freed by hand.
    mpz_free(copy);
}

TEST_F(Mpz, huge_shift_counts_give_zero_minus_one_or_memory_error) {
    num pos, neg, zero, out;
    set_hex(&pos, "123456789abcdef");
    set_hex(&neg, "-1");
    // A right shift rounds down, so shifting out every bit leaves 0 for a positive number and -1
    // for a negative one.
    mpz_shr_inpl(&out, &pos, SIZE_MAX);
    EXPECT_EQ(hex_of(&out), "0");
    mpz_shr_inpl(&out, &neg, SIZE_MAX);
    EXPECT_EQ(hex_of(&out), "-1");
    // Zero stays zero at any count, so this must succeed where the same shift of a non-zero number
    // raises MemoryError.
    mpz_shl_inpl(&out, &zero, SIZE_MAX);
    EXPECT_EQ(hex_of(&out), "0");

    // -1 << 1000 >> 1000 and >> 1001 come back to -1; 1 << 1000 is a 1 and 250 zero nibbles.
    mpz_shl_inpl(&out, &neg, 1000);
    EXPECT_EQ(hex_of(&out), "-1" + std::string(250, '0'));
    mpz_shr_inpl(&out, &out, 1001);
    EXPECT_EQ(hex_of(&out), "-1");

    // A shift by 2**31 bits adds 2**31 / 16 = 134217728 digits, or 256 MiB.
    kx_obj_t exc = raised_by([&] { mpz_shl_inpl(&out, &pos, size_t(1) << 31); });
    EXPECT_TRUE(kx_obj_is_exact_type(exc, &kx_type_MemoryError)) << obj_test::describe(exc);
    // At the largest count, adding the operand's own bits would wrap around, so the size has to be
    // refused and not computed as a small number.
    exc = raised_by([&] { mpz_shl_inpl(&out, &pos, SIZE_MAX); });
    EXPECT_TRUE(kx_obj_is_exact_type(exc, &kx_type_MemoryError)) << obj_test::describe(exc);
}

TEST_F(Mpz, zero_divisor_and_zero_modulus_raise) {
    num a, zero, quo, rem, dest;
    set_hex(&a, "-10000000000000000");
    kx_obj_t exc = raised_by([&] { mpz_divmod_inpl(&quo, &rem, &a, &zero); });
    EXPECT_EQ(obj_test::describe(exc), "ZeroDivisionError: division by zero");
    // The exponent is negative here as well; the zero modulus has to be reported ahead of a
    // missing inverse.
    exc = raised_by([&] { mpz_pow3_inpl(&dest, &a, &a, &zero); });
    EXPECT_EQ(obj_test::describe(exc), "ValueError: pow() 3rd argument cannot be 0");
}

// Each case reaches zero by another route from a negative input or sign flag. hex_of reports a
// zero whose neg is set, so comparing with "0" checks the sign as well.
TEST_F(Mpz, zero_results_are_never_negative) {
    num m5, p5, zero, out, quo, rem;
    set_hex(&m5, "-5");
    set_hex(&p5, "5");
    mpz_add_inpl(&out, &m5, &p5);
    EXPECT_EQ(hex_of(&out), "0");
    mpz_mul_inpl(&out, &m5, &zero);
    EXPECT_EQ(hex_of(&out), "0");
    mpz_neg_inpl(&out, &zero);
    EXPECT_EQ(hex_of(&out), "0");
    mpz_divmod_inpl(&quo, &rem, &m5, &p5);
    EXPECT_EQ(hex_of(&rem), "0");
    mpz_set_from_float(&out, -0.0f);
    EXPECT_EQ(hex_of(&out), "0");
    mpz_set_from_float(&out, -0.75f);
    EXPECT_EQ(hex_of(&out), "0");
    // The sign argument is true although the digits are all zero; the underscore counts as
    // consumed, hence 3.
    EXPECT_EQ(mpz_set_from_str(&out, "0_0", 3, true, 10), 3u);
    EXPECT_EQ(hex_of(&out), "0");
    const uint8_t zeros[3] = {0, 0, 0};
    mpz_set_from_bytes(&out, true, sizeof zeros, zeros, true);
    EXPECT_EQ(hex_of(&out), "0");
}

TEST_F(Mpz, parser_stops_at_first_non_digit) {
    // Underscores are skipped but counted, so "_1_2_" consumes 5. Letters work in either case:
    // "9aA" in base 11 is 9 * 121 + 10 * 11 + 10 = 1209, or 4b9. Signs and prefixes are not
    // parsed: "-1" consumes nothing, and "0x1f" stops at the x after one character.
    const struct {
        const char *text;
        unsigned base;
        size_t consumed;
        const char *value_hex;
    } cases[] = {
        {"12z", 10, 2, "c"},   {"zZ", 36, 2, "50f"},  {"_1_2_", 10, 5, "c"}, {"", 10, 0, "0"},
        {"2", 2, 0, "0"},      {"ff ", 16, 2, "ff"},  {"1 2", 10, 1, "1"},   {"-1", 10, 0, "0"},
        {"777-", 8, 3, "1ff"}, {"9aA", 11, 3, "4b9"}, {"0x1f", 16, 1, "0"},
    };
    for (const auto &c : cases) {
        num z;
        EXPECT_EQ(mpz_set_from_str(&z, c.text, std::strlen(c.text), false, c.base), c.consumed) << c.text;
        EXPECT_EQ(hex_of(&z), c.value_hex) << c.text << " in base " << c.base;
    }
}

TEST_F(Mpz, thousand_digit_decimals_print_and_parse) {
    num ten, exp, big, nines, one, back;
    mpz_set_from_int(&ten, 10);
    mpz_set_from_int(&exp, 999);
    mpz_set_from_int(&one, 1);
    mpz_pow_inpl(&big, &ten, &exp);     // 10**999: a 1 and 999 zeros
    mpz_mul_inpl(&nines, &big, &ten);   // 10**1000 ...
    mpz_sub_inpl(&nines, &nines, &one); // ... - 1: a thousand nines
    // Sized for the larger number and used for both. A thousand nines take 3322 bits, so 208
    // digits and 3336 characters, well above the 1333 that the grouped text needs.
    std::vector<char> buf(16 * nines.z.len + 8);
    size_t n = mpz_as_str_inpl(&big, 10, nullptr, 'a', 0, buf.data());
    EXPECT_EQ(std::string(buf.data(), n), "1" + std::string(999, '0'));
    n = mpz_as_str_inpl(&nines, 10, nullptr, 'a', ',', buf.data());
    // 1000 is 1 + 3 * 333, so the first group has a single nine and 333 full groups follow.
    std::string grouped = "9";
    for (int i = 0; i < 333; i++) {
        grouped += ",999";
    }
    EXPECT_EQ(std::string(buf.data(), n), grouped);
    std::string text(1000, '9');
    EXPECT_EQ(mpz_set_from_str(&back, text.data(), text.size(), false, 10), 1000u);
    EXPECT_EQ(mpz_cmp(&back, &nines), 0);
}

// Kept outside the test because the callback is converted to a plain function pointer, which a
// capturing lambda cannot be.
int callback_runs = 0;

TEST_F(Mpz, long_multiplication_runs_background_callbacks) {
    // Static, so the address handed to the callback queue stays valid beyond this scope.
    static background_callback_t cb;
    callback_runs = 0;
    background_callback_add(
        &cb, [](void *) { callback_runs++; }, nullptr);
    num a, product;
    set_hex(&a, std::string(200, 'f'));
    mpz_mul_inpl(&product, &a, &a);
    // Exactly 1: the callback was queued once, and the multiplication itself has to run it, since
    // nothing else is called in between that is meant to.
    EXPECT_EQ(callback_runs, 1);
    // With n = 16**200 the square of n - 1 is n * n - 2 * n + 1, which gives this pattern; the
    // two-character case is ff * ff = fe01.
    EXPECT_EQ(hex_of(&product), std::string(199, 'f') + "e" + std::string(199, '0') + "1");
}

} // namespace
