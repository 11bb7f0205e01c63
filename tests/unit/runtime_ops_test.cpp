// The runtime's operators: small-int arithmetic with Python's floor semantics, mixed int and
// float operands, membership by iteration, and the messages of unsupported operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

// Applies the runtime's unary and binary operators directly to handles and checks the result or
// the exception. Table rows go through kx_binary_op one by one, and results are compared as
// printed text where one table mixes ints, floats, tuples and bools. For failures, raised_by hands
// back the exception as a value and describe turns it into type and message, so one loop can go
// through many failing operations. Operands built here must fit the small-int range.
kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

TEST_F(Interpreter, small_int_arithmetic) {
    // Division rounds toward minus infinity and the remainder takes the divisor's sign: 7 // -2 is
    // -4, since -3.5 rounds down, and 7 - (-4 * -2) is -1. C++ would truncate to -3 and 1. The
    // rows -8 // 2 and -6 % 3 divide exactly and must not be adjusted.
    const struct {
        kx_binary_op_t op;
        kx_int_t a;
        kx_int_t b;
        const char *result;
    } cases[] = {
        {KX_BINARY_OP_FLOOR_DIVIDE, 7, -2, "-4"},
        {KX_BINARY_OP_FLOOR_DIVIDE, -7, 2, "-4"},
        {KX_BINARY_OP_FLOOR_DIVIDE, -8, 2, "-4"},
        {KX_BINARY_OP_MODULO, 7, -2, "-1"},
        {KX_BINARY_OP_MODULO, -7, 2, "1"},
        {KX_BINARY_OP_MODULO, -6, 3, "0"},
        {KX_BINARY_OP_DIVMOD, -7, 2, "(-4, 1)"},
        {KX_BINARY_OP_TRUE_DIVIDE, 7, 2, "3.5"},
        {KX_BINARY_OP_POWER, 3, 4, "81"},
        {KX_BINARY_OP_POWER, 2, 0, "1"},
        {KX_BINARY_OP_POWER, 2, -1, "0.5"},
        {KX_BINARY_OP_POWER, -2, 29, "-536870912"},
        {KX_BINARY_OP_LSHIFT, 1, 3, "8"},
        {KX_BINARY_OP_LSHIFT, -1, 30, "-1073741824"},
        {KX_BINARY_OP_RSHIFT, -8, 100, "-1"},
        {KX_BINARY_OP_RSHIFT, 5, 100, "0"},
        {KX_BINARY_OP_AND, 6, 3, "2"},
        {KX_BINARY_OP_OR, 6, 3, "7"},
        {KX_BINARY_OP_XOR, 6, 3, "5"},
        {KX_BINARY_OP_INPLACE_ADD, 2, 3, "5"},
        {KX_BINARY_OP_INPLACE_FLOOR_DIVIDE, -7, 2, "-4"},
        {KX_BINARY_OP_SUBTRACT, KX_SMALL_INT_MIN + 1, 1, "-1073741824"},
        {KX_BINARY_OP_MULTIPLY, 32768, -32768, "-1073741824"},
        {KX_BINARY_OP_LESS, 1, 2, "True"},
        {KX_BINARY_OP_MORE_EQUAL, 1, 2, "False"},
    };
    // Several rows reach -1073741824, the smallest small int, without passing it: -1 << 30, 32768
    // * -32768 and the subtraction. Shifts right by 100 exceed the word width, which C++ leaves
    // undefined, so they must settle on the sign: -1 for -8 and 0 for 5.
    for (const auto &c : cases) {
        kx_obj_t result = kx_binary_op(c.op, small(c.a), small(c.b));
        EXPECT_EQ(printed(result, PRINT_REPR), c.result) << int(c.op) << " " << c.a << " " << c.b;
    }
}

TEST_F(Interpreter, small_int_unary_operations) {
    // Handles can be compared directly here, because a small int is held in the handle itself.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_INVERT, small(0)), small(-1));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_NEGATIVE, small(5)), small(-5));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_ABS, small(-5)), small(5));
    // The largest small int can be negated within the range; the smallest has no positive
    // counterpart there.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_NEGATIVE, small(KX_SMALL_INT_MAX)), small(-KX_SMALL_INT_MAX));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_BOOL, small(0)), KX_OBJ_FALSE);
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_NOT, small(0)), KX_OBJ_TRUE);
}

TEST_F(Interpreter, ints_and_floats_mix) {
    // Float results are compared as handles too, so equal floats must give equal handles. The
    // values used are exact in binary, so rounding can't disturb the comparison.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_ADD, small(1), kx_obj_new_float(0.5f)), kx_obj_new_float(1.5f));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_MULTIPLY, kx_obj_new_float(0.5f), small(3)), kx_obj_new_float(1.5f));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_LESS, kx_obj_new_float(0.5f), small(1)), KX_OBJ_TRUE);
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_NEGATIVE, kx_obj_new_float(2.0f)), kx_obj_new_float(-2.0f));
    // An int zero divisor must raise even when the other operand is a float, instead of giving
    // infinity.
    EXPECT_EQ(
        describe(raised_by([] { kx_binary_op(KX_BINARY_OP_TRUE_DIVIDE, kx_obj_new_float(1.0f), small(0)); })),
        "ZeroDivisionError: division by zero");
}

TEST_F(Interpreter, arithmetic_errors_carry_their_messages) {
    const struct {
        kx_binary_op_t op;
        kx_obj_t a;
        kx_obj_t b;
        const char *message;
    } cases[] = {
        {KX_BINARY_OP_LSHIFT, small(1), small(-1), "ValueError: negative shift count"},
        {KX_BINARY_OP_RSHIFT, small(1), small(-1), "ValueError: negative shift count"},
        {KX_BINARY_OP_FLOOR_DIVIDE, small(1), small(0), "ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_MODULO, small(1), small(0), "ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_TRUE_DIVIDE, small(1), small(0), "ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_DIVMOD, small(1), small(0), "ZeroDivisionError: division by zero"},
        {KX_BINARY_OP_LESS, small(1), qstr_obj("a"), "TypeError: unsupported types for __lt__: 'int', 'str'"},
        {KX_BINARY_OP_ADD, qstr_obj("a"), small(1), "TypeError: unsupported types for __add__: 'str', 'int'"},
        {KX_BINARY_OP_INPLACE_SUBTRACT, KX_OBJ_NONE, small(1),
         "TypeError: unsupported types for __sub__: 'NoneType', 'int'"},
    };
    for (const auto &c : cases) {
        // The in-place subtraction row expects __sub__, so in-place operators are reported under
        // the plain method's name.
        EXPECT_EQ(describe(raised_by([&] { kx_binary_op(c.op, c.a, c.b); })), c.message) << int(c.op);
    }
    EXPECT_EQ(describe(raised_by([] { kx_unary_op(KX_UNARY_OP_NEGATIVE, qstr_obj("a")); })),
              "TypeError: unsupported type for __neg__: 'str'");
}

TEST_F(Interpreter, membership_iterates_the_container) {
    kx_obj_t items[3] = {small(1), qstr_obj("b"), small(3)};
    kx_obj_t t = kx_obj_new_tuple(3, items);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, qstr_obj("b"), t), KX_OBJ_TRUE);
    // True and 1 are different handles, so this match needs an equality comparison, not identity.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, KX_OBJ_TRUE, t), KX_OBJ_TRUE) << "True == 1";
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, small(5), t), KX_OBJ_FALSE);
    EXPECT_EQ(describe(raised_by([] { kx_binary_op(KX_BINARY_OP_IN, qstr_obj("a"), small(5)); })),
              "TypeError: 'int' object isn't iterable");
    // Both operands are small ints, the pair that int arithmetic would take, and the test must
    // still end at the container that can't be iterated.
    EXPECT_EQ(describe(raised_by([] { kx_binary_op(KX_BINARY_OP_IN, small(1), small(5)); })),
              "TypeError: 'int' object isn't iterable");
}

} // namespace
