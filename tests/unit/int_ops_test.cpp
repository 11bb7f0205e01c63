// The int operators against CPython: every operator over operands around the small-int, word and
// 64-bit boundaries (fixtures/int_ops.txt, written by tools/gen_int_fixture.py), run through the
// runtime's kx_binary_op / kx_unary_op and checked by their printed text.
//
// Each operand that fits a small int is also tried as a long int object holding the same value,
// since every operation must accept that form, and every result that fits a small int must come
// back as one (the pair of divmod excepted).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::raised_by;

class IntOps : public obj_test::InterpreterOf<2 * 1024 * 1024> {};

using fields = std::vector<std::string>;

// The fixture lines of one kind, split into fields (the kind itself dropped).
std::vector<fields> cases(const std::string &kind) {
    // The directory macro is joined to the file name by literal concatenation, so it has to expand
    // to a quoted string.
    std::ifstream in(TARNWELL_TEST_FIXTURES_DIR "/int_ops.txt");
    // A non-fatal check, as gtest's ASSERT_ macros cannot be used in a function that returns a
    // value. With no file the loop reads nothing and the emptiness check at the end fails too.
    EXPECT_TRUE(in.good()) << "cannot open " TARNWELL_TEST_FIXTURES_DIR "/int_ops.txt";
    std::vector<fields> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string k;
        words >> k;
        if (k != kind) {
            continue;
        }
        fields f;
        // Splitting is by whitespace, so a field can be neither empty nor hold a space; this is
        // why the table needs marks such as "-" and "!". With the kind gone, c[0] in the tests is
        // the first operand.
        for (std::string w; words >> w;) {
            f.push_back(w);
        }
        out.push_back(f);
    }
    // Without this check a misspelt kind would give a test whose loop never runs and which passes.
    EXPECT_FALSE(out.empty()) << "no '" << kind << "' cases";
    return out;
}

// Gives a small int whenever the value fits one, which forms() relies on to tell which operands
// have a second form.
kx_obj_t parse_int(const std::string &text) {
    return kx_parse_num_integer(text.data(), text.size(), 10, nullptr);
}

// The value as a long int object even when it would fit a small int.
kx_obj_t as_long(kx_obj_t o) {
    // The 64-bit constructor makes an object even for a value like 5. A value that is already long
    // passes through unchanged.
    return kx_obj_is_small_int(o) ? kx_obj_new_int_from_ll(KX_OBJ_SMALL_INT_VALUE(o)) : o;
}

// The forms of an operand: itself, and a long int object when it is a small int.
std::vector<kx_obj_t> forms(const std::string &text) {
    kx_obj_t natural = parse_int(text);
    if (kx_obj_is_small_int(natural)) {
        // Two small operands therefore give four combinations in a binary test, one small and one
        // long operand give two.
        return {natural, as_long(natural)};
    }
    return {natural};
}

// Comparing bits rather than values tells -0.0 from 0.0 and lets a NaN equal itself; 1.0 becomes
// 3f800000. kx_float_t has to be four bytes wide, since only sizeof b bytes are copied.
uint32_t bits_of(kx_float_t f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The inverse of bits_of: "3f800000" gives 1.0. std::stoul throws on text with no hex digit at the
// front, so callers must deal with "!" and "-" before coming here.
kx_float_t float_of(const std::string &hex) {
    uint32_t b = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    kx_float_t f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// What a handle gives back for the expected float: the comparison is with the stored value.
std::string stored_bits(const std::string &hex) {
    char buf[16];
    // Sending the expected float through an object applies the same conversion that a computed
    // result has been through, so any precision lost in storing is lost on both sides.
    std::snprintf(buf, sizeof buf, "%08x", bits_of(kx_obj_float_get(kx_obj_new_float(float_of(hex)))));
    return buf;
}

// The printed result of op, "!<type>: <message>" for an exception, "float:<bits>" for a float;
// flags a result that fits a small int but is not one.
std::string outcome(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs, bool normalised = true) {
    kx_obj_t result = KX_OBJ_NULL;
    // raised_by gives KX_OBJ_NULL when nothing was raised, and only then has result been assigned.
    kx_obj_t exc = raised_by([&] { result = kx_binary_op(op, lhs, rhs); });
    if (exc != KX_OBJ_NULL) {
        return "!" + describe(exc);
    }
    // Floats are compared by bits, because the printed text could hide a difference in the last
    // places.
    if (kx_obj_is_float(result)) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "float:%08x", bits_of(kx_obj_float_get(result)));
        return buf;
    }
    if (normalised && kx_obj_is_exact_type(result, &kx_type_int)) {
        kx_int_t v;
        // Both tests are needed: 1073741824 fits a 32-bit word but is one above the largest small
        // int, so it is rightly a long object. The prefix returned below matches no expected text,
        // so the comparison fails and still shows the value.
        if (mpz_as_int_checked(&KX_OBJ_TO_PTR<kx_obj_int_t>(result)->mpz, &v) && KX_SMALL_INT_FITS(v)) {
            return "not normalised: " + printed(result, PRINT_REPR);
        }
    }
    return printed(result, PRINT_REPR);
}

// The fixture writes "!" for a division by zero. The text put in its place has the leading "!"
// that outcome() gives an exception, so the two compare directly.
std::string zero_division_or(const std::string &expected) {
    return expected == "!" ? "!ZeroDivisionError: division by zero" : expected;
}

std::string as_bool(bool b) {
    return b ? "True" : "False";
}

// Stops a table test from flooding the log when something basic is broken.
struct failure_budget {
    int left = 30;
    // Call it once for each failure, as every call uses up one unit. The first 30 calls return
    // false and the 31st returns true.
    bool spent() { return --left < 0; }
};

// Fields: 0 and 1 are the operands, 2 to 4 sum, difference and product, 5 and 6 floor quotient and
// remainder, 7 to 9 and, or and xor, 10 the comparison, 11 the bits of the true quotient.
TEST_F(IntOps, binary_operators_match_cpython_for_every_operand_form) {
    failure_budget budget;
    for (const fields &c : cases("b")) {
        const std::string &a = c[0], &b = c[1];
        // The quotient rounds down and the remainder takes the divisor's sign: for -7 and 2
        // CPython gives -4 and 1, where C++ would give -3 and -1.
        const std::string quo = zero_division_or(c[5]), rem = zero_division_or(c[6]);
        // Only the sign is used; the six comparison results below are derived from it.
        const int cmp = std::stoi(c[10]);
        const struct {
            kx_binary_op_t op;
            std::string expected;
        } expectations[] = {
            {KX_BINARY_OP_ADD, c[2]},
            {KX_BINARY_OP_SUBTRACT, c[3]},
            {KX_BINARY_OP_MULTIPLY, c[4]},
            {KX_BINARY_OP_FLOOR_DIVIDE, quo},
            {KX_BINARY_OP_MODULO, rem},
            {KX_BINARY_OP_AND, c[7]},
            {KX_BINARY_OP_OR, c[8]},
            {KX_BINARY_OP_XOR, c[9]},
            {KX_BINARY_OP_INPLACE_ADD, c[2]},
            {KX_BINARY_OP_INPLACE_MULTIPLY, c[4]},
            {KX_BINARY_OP_INPLACE_MODULO, rem},
            {KX_BINARY_OP_INPLACE_XOR, c[9]},
            {KX_BINARY_OP_LESS, as_bool(cmp < 0)},
            {KX_BINARY_OP_MORE, as_bool(cmp > 0)},
            {KX_BINARY_OP_EQUAL, as_bool(cmp == 0)},
            {KX_BINARY_OP_NOT_EQUAL, as_bool(cmp != 0)},
            {KX_BINARY_OP_LESS_EQUAL, as_bool(cmp <= 0)},
            {KX_BINARY_OP_MORE_EQUAL, as_bool(cmp >= 0)},
        };
        // Quotients of operands wider than 64 bits ("-") are checked elsewhere.
        const std::string quotient = c[11] == "-"   ? ""
                                     : c[11] == "!" ? zero_division_or("!")
                                                    : "float:" + stored_bits(c[11]);
        // The expectations are built once per line, outside these loops, because the form of an
        // operand must not change the result.
        for (kx_obj_t lhs : forms(a)) {
            for (kx_obj_t rhs : forms(b)) {
                for (const auto &e : expectations) {
                    const std::string got = outcome(e.op, lhs, rhs);
                    if (got != e.expected) {
                        ADD_FAILURE() << a << " op" << int(e.op) << " " << b << ": got " << got << ", want "
                                      << e.expected;
                        if (budget.spent()) {
                            // Leaves the whole test, not just this loop, so later lines are not
                            // tried.
                            return;
                        }
                    }
                }
                // An empty string means there is nothing to check; a real expectation starts with
                // "float:" or "!".
                if (!quotient.empty()) {
                    EXPECT_EQ(outcome(KX_BINARY_OP_TRUE_DIVIDE, lhs, rhs), quotient) << a << " / " << b;
                }
                // Builds the repr of a tuple, such as "(-4, 1)". For a zero divisor quo already
                // holds the error text.
                const std::string pair = c[5] == "!" ? quo : "(" + c[5] + ", " + c[6] + ")";
                EXPECT_EQ(outcome(KX_BINARY_OP_DIVMOD, lhs, rhs, false), pair) << a << " divmod " << b;
            }
        }
    }
}

// Results are printed directly instead of through outcome(), because a unary operation on a long
// int object gives a long int object even for a small value, and outcome() would flag that. Fields
// 1 to 6 are negation, inversion, absolute value, hash, truth and bit length.
TEST_F(IntOps, unary_operators_match_cpython) {
    for (const fields &c : cases("u")) {
        for (kx_obj_t o : forms(c[0])) {
            EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_NEGATIVE, o), PRINT_REPR), c[1]) << "-" << c[0];
            EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_INVERT, o), PRINT_REPR), c[2]) << "~" << c[0];
            EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_ABS, o), PRINT_REPR), c[3]) << "abs " << c[0];
            // The expected text is the operand itself, so the fixture must write operands just as
            // repr does, with no plus sign or leading zeros.
            EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_POSITIVE, o), PRINT_REPR), c[0]) << "+" << c[0];
            // Both forms of one value hash alike, to the low bits of the magnitude.
            EXPECT_EQ(printed(kx_unary_op(KX_UNARY_OP_HASH, o), PRINT_REPR), c[4]) << "hash " << c[0];
            EXPECT_EQ(kx_obj_is_true(o), c[5] == "1") << "bool " << c[0];
            kx_obj_t dest[2];
            kx_load_method(o, KX_QSTR_bit_length, dest);
            // The lookup fills two slots, and with no arguments these two are the whole call
            // block.
            kx_obj_t args[2] = {dest[0], dest[1]};
            EXPECT_EQ(printed(kx_call_method_n_kw(0, 0, args), PRINT_REPR), c[6]) << c[0] << ".bit_length()";
        }
    }
}

TEST_F(IntOps, shifts_match_cpython) {
    for (const fields &c : cases("s")) {
        kx_obj_t count = parse_int(c[1]);
        for (kx_obj_t o : forms(c[0])) {
            EXPECT_EQ(outcome(KX_BINARY_OP_LSHIFT, o, count), c[2]) << c[0] << " << " << c[1];
            // A right shift rounds down, so -5 >> 1 is -3 and not -2.
            EXPECT_EQ(outcome(KX_BINARY_OP_RSHIFT, o, count), c[3]) << c[0] << " >> " << c[1];
            // The count may be a long int object as well; for a count that is already long this
            // repeats the first check.
            EXPECT_EQ(outcome(KX_BINARY_OP_LSHIFT, o, as_long(count)), c[2]) << c[0] << " << long " << c[1];
        }
    }
}

TEST_F(IntOps, powers_match_cpython) {
    for (const fields &c : cases("p")) {
        kx_obj_t exponent = parse_int(c[1]);
        for (kx_obj_t o : forms(c[0])) {
            EXPECT_EQ(outcome(KX_BINARY_OP_POWER, o, exponent), c[2]) << c[0] << " ** " << c[1];
            // Gives the in-place operator the long form of the exponent, so one pass covers both
            // the second operator and the second form.
            EXPECT_EQ(outcome(KX_BINARY_OP_INPLACE_POWER, o, as_long(exponent)), c[2])
                << c[0] << " **= " << c[1];
        }
    }
}

TEST_F(IntOps, three_argument_power_matches_cpython) {
    for (const fields &c : cases("m")) {
        kx_obj_t result = KX_OBJ_NULL;
        kx_obj_t exc =
            raised_by([&] { result = kx_obj_int_pow3(parse_int(c[0]), parse_int(c[1]), parse_int(c[2])); });
        const std::string got = exc != KX_OBJ_NULL ? "!" + describe(exc) : printed(result, PRINT_REPR);
        const std::string want =
            c[3] == "!" ? "!ValueError: base is not invertible for the given modulus" : c[3];
        EXPECT_EQ(got, want) << "pow(" << c[0] << ", " << c[1] << ", " << c[2] << ")";
    }
}

TEST_F(IntOps, ints_meet_floats_in_single_precision) {
    for (const fields &c : cases("f")) {
        const kx_obj_t f = kx_obj_new_float(float_of(c[1]));
        // -1, 0 and 1 order the int against the float. Any other value makes every check below
        // expect False except !=, which is how a NaN compares; this is why the code tests cmp == 1
        // || cmp == 0 and not cmp >= 0.
        const int cmp = std::stoi(c[2]);
        for (kx_obj_t o : forms(c[0])) {
            const std::string where = c[0] + " vs float " + c[1];
            EXPECT_EQ(outcome(KX_BINARY_OP_LESS, o, f), as_bool(cmp == -1)) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_MORE, o, f), as_bool(cmp == 1)) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_EQUAL, o, f), as_bool(cmp == 0)) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_NOT_EQUAL, o, f), as_bool(cmp != 0)) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_MORE_EQUAL, o, f), as_bool(cmp == 1 || cmp == 0)) << where;
            // The same comparisons from the float's side.
            EXPECT_EQ(outcome(KX_BINARY_OP_MORE, f, o), as_bool(cmp == -1)) << where;
            // Operands and operator are both mirrored: f <= o must agree with o >= f.
            EXPECT_EQ(outcome(KX_BINARY_OP_LESS_EQUAL, f, o), as_bool(cmp == 1 || cmp == 0)) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_EQUAL, f, o), as_bool(cmp == 0)) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_ADD, o, f), "float:" + stored_bits(c[3])) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_SUBTRACT, o, f), "float:" + stored_bits(c[4])) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_MULTIPLY, o, f), "float:" + stored_bits(c[5])) << where;
            EXPECT_EQ(outcome(KX_BINARY_OP_TRUE_DIVIDE, o, f),
                      c[6] == "!" ? zero_division_or("!") : "float:" + stored_bits(c[6]))
                << where;
        }
    }
}

// (a).to_bytes(length, byteorder, signed=...) through the method.
std::string to_bytes(kx_obj_t a, const std::string &length, const std::string &order, bool is_signed) {
    kx_obj_t result = KX_OBJ_NULL;
    kx_obj_t exc = raised_by([&] {
        // Two slots for the method and its self, two positional arguments, then one keyword name
        // with its value.
        kx_obj_t args[6];
        kx_load_method(a, KX_QSTR_to_bytes, args);
        args[2] = parse_int(length);
        args[3] = obj_test::qstr_obj(order.c_str());
        args[4] = KX_OBJ_NEW_QSTR(KX_QSTR_signed);
        args[5] = kx_obj_new_bool(is_signed);
        // The second count is of keyword pairs, not of slots.
        result = kx_call_method_n_kw(2, 1, args);
    });
    if (exc != KX_OBJ_NULL) {
        return "!" + describe(exc);
    }
    size_t len;
    // The accessor does not check the type, so it may only be reached once the exception case has
    // returned. The bytes are read by length, since they may contain zeros.
    const uint8_t *data = kx_obj_str_get_data_no_check(result, &len);
    std::string hex;
    char buf[4];
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        hex += buf;
    }
    // A fixture field cannot be empty, so zero bytes are written as "-".
    return hex.empty() ? "-" : hex;
}

// Fields: the value, the length, the byte order, 1 for signed, and the expected hex digits or "!"
// when the value does not fit.
TEST_F(IntOps, to_bytes_matches_cpython_and_refuses_what_does_not_fit) {
    for (const fields &c : cases("t")) {
        const std::string want =
            c[4] == "!" ? "!OverflowError: value must fit in " + c[1] + " byte(s)" : c[4];
        for (kx_obj_t o : forms(c[0])) {
            EXPECT_EQ(to_bytes(o, c[1], c[2], c[3] == "1"), want)
                << "(" << c[0] << ").to_bytes(" << c[1] << ", " << c[2] << ", signed=" << c[3] << ")";
        }
    }
}

} // namespace
