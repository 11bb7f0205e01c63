// The `float` type: construction, printing, unary operations and arithmetic.
//
// Everything is computed in single precision. A float lives in its handle, so no operation here
// allocates except the tuple of divmod and the complex results of negative bases raised to
// fractional powers.
#include "py/objfloat.h"

#include <cmath>
#include <cstdint>

#include "py/argcheck.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// float(), float(text or buffer), float(number).
kx_obj_t float_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    // At most one positional argument and no keywords are accepted, so below this check n_args is
    // 0 or 1 and args[0] is only read when it exists.
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, false));
    if (n_args == 0) {
        return kx_obj_new_float(0.0f);
    }
    const kx_obj_t arg = args[0];
    // A float is its handle, so the same handle can be returned without making a new value.
    if (kx_obj_is_float(arg)) {
        return arg;
    }
    // Text goes to the decimal parser with its explicit length, and so do the bytes of other
    // readable buffers below. Only what is neither is converted as a number at the end.
    if (kx_obj_is_str_or_bytes(arg)) {
        size_t len;
        const auto *text = reinterpret_cast<const char *>(kx_obj_str_get_data_no_check(arg, &len));
        return kx_parse_num_decimal(text, len, false, false, nullptr);
    }
    kx_buffer_info_t info;
    if (kx_get_buffer(arg, &info, KX_BUFFER_READ)) {
        return kx_parse_num_decimal(static_cast<const char *>(info.buf), info.len, false, false, nullptr);
    }
    return kx_obj_new_float(kx_obj_get_float(arg));
}

void float_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const kx_float_t f = kx_obj_float_get(self);
    // JSON has no words for infinities and NaN: "inf" would be text no JSON reader takes.
    if (kind == PRINT_JSON && !std::isfinite(f)) {
        kx_raise_ValueError(KX_ERROR_TEXT("Out of range float values are not JSON compliant"));
    }
    kx_print_float(print, f, 'g', KX_PRINT_FLAG_NEEDS_POINT, 0, -1, 99);
}

kx_obj_t float_unary_op(kx_unary_op_t op, kx_obj_t self) {
    kx_float_t f = kx_obj_float_get(self);
    switch (op) {
    case KX_UNARY_OP_POSITIVE:
        return self;
    case KX_UNARY_OP_NEGATIVE:
        return kx_obj_new_float(-f);
    case KX_UNARY_OP_ABS:
        // The sign bit is tested instead of f < 0 because -0.0 < 0 is false, yet abs(-0.0) must
        // give 0.0.
        return std::signbit(f) ? kx_obj_new_float(-f) : self;
    case KX_UNARY_OP_BOOL:
        // Both zeros are false. NaN is true, since it compares unequal to zero.
        return kx_obj_new_bool(f != 0.0f);
    case KX_UNARY_OP_HASH:
        return KX_OBJ_NEW_SMALL_INT(kx_float_hash(f));
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t float_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    return kx_obj_float_binary_op(op, kx_obj_float_get(lhs), rhs);
}

// x % y with the sign of y; y is not zero.
kx_float_t float_modulo(kx_float_t x, kx_float_t y) {
    // fmod gives a remainder with the sign of x, so it is moved by one y when the signs differ:
    // for -7 % 3 it yields -1, which becomes 2, and for 7 % -3 it yields 1, which becomes -2.
    kx_float_t r = std::fmod(x, y);
    if (r == 0) {
        // A zero remainder never reaches the sign test below, so it gets the sign of y here: -6 %
        // 3 is 0.0, not the -0.0 of fmod.
        return std::copysign(0.0f, y);
    }
    if (std::signbit(r) != std::signbit(y)) {
        r += y;
    }
    return r;
}

// The comparison with the operands swapped, for a long int on the right: the int side knows how
// to compare numbers beyond the float range.
kx_binary_op_t swapped_comparison(kx_binary_op_t op) {
    // Swapping operands mirrors the order, so a < b turns into b > a. Equality is symmetric and
    // comes back unchanged by the default case.
    switch (op) {
    case KX_BINARY_OP_LESS:
        return KX_BINARY_OP_MORE;
    case KX_BINARY_OP_MORE:
        return KX_BINARY_OP_LESS;
    case KX_BINARY_OP_LESS_EQUAL:
        return KX_BINARY_OP_MORE_EQUAL;
    case KX_BINARY_OP_MORE_EQUAL:
        return KX_BINARY_OP_LESS_EQUAL;
    default:
        return op;
    }
}

} // namespace

kx_int_t kx_float_hash(kx_float_t f) {
    if (std::isnan(f)) {
        return 0;
    }
    if (std::isinf(f)) {
        return f > 0 ? INT32_MAX : INT32_MIN;
    }
    // The bounds are those of a signed 32-bit word: 2^31 itself does not fit but -2^31 does.
    // Converting a float outside the range to an integer is undefined, which is why NaN and the
    // infinities were handled first.
    if (f < 2147483648.0f && f >= -2147483648.0f) {
        return static_cast<kx_int_t>(f);
    }
    // |f| is at least 2^31, so it is m * 2^shift for its 24-bit significand m and a shift of at
    // least 8; bits shifted out of the word leave their zeros in the low 32.
    int exponent;
    // For f = 2^31 + 256, frexp gives an exponent of 32, the significand is 2^23 + 1 and the shift
    // is 8, so low becomes 0x80000100.
    const kx_float_t fraction = std::frexp(std::fabs(f), &exponent);
    const auto significand = static_cast<uint32_t>(std::ldexp(fraction, 24));
    const int shift = exponent - 24;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so that case is given its true
    // result, zero, directly.
    const uint32_t low = shift >= 32 ? 0 : significand << shift;
    // The negation is done on unsigned values, where it wraps modulo 2^32 instead of overflowing.
    return static_cast<kx_int_t>(f < 0 ? 0u - low : low);
}

void kx_obj_float_divmod(kx_float_t *x, kx_float_t *y) {
    // Both operands are copied first, because the results are written back through the same
    // pointers.
    const kx_float_t a = *x;
    const kx_float_t b = *y;
    kx_float_t mod = std::fmod(a, b);
    // Taking the remainder off first leaves a multiple of b, up to rounding. For a = -7 and b = 2,
    // mod is -1 and div is -3; the signs differ, so they become 1 and -4, and -4 * 2 + 1 is -7
    // again.
    kx_float_t div = (a - mod) / b;
    if (mod == 0) {
        mod = std::copysign(0.0f, b);
    } else if (std::signbit(mod) != std::signbit(b)) {
        mod += b;
        div -= 1;
    }
    kx_float_t floordiv;
    if (div != 0) {
        // The division above may land just below an integer; take the nearer one.
        floordiv = std::floor(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1;
        }
    } else {
        // A zero quotient keeps the sign of the true quotient, so -0.0 divided by 3 gives -0.0.
        floordiv = std::copysign(0.0f, a / b);
    }
    *x = floordiv;
    *y = mod;
}

kx_obj_t kx_obj_float_binary_op(kx_binary_op_t op, kx_float_t lhs, kx_obj_t rhs) {
    // In-place operators are mapped onto their plain counterparts, as a float has no state to
    // change. This relies on the in-place codes being contiguous and a fixed distance from the
    // plain ones.
    if (op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER) {
        op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
    }
    // The float becomes a complex number with a zero imaginary part. This has to come before the
    // conversion to a plain float below.
    if (kx_obj_is_exact_type(rhs, &kx_type_complex)) {
        return kx_obj_complex_binary_op(op, lhs, 0, rhs);
    }
    // The range test relies on the comparison codes coming first in the enum. An int such as
    // 10**40 is above the largest single-precision float, so 1.5 < 10**40 is answered by the int
    // side as 10**40 > 1.5.
    if (op <= KX_BINARY_OP_MORE_EQUAL && op != KX_BINARY_OP_NOT_EQUAL &&
        kx_obj_is_exact_type(rhs, &kx_type_int)) {
        return kx_obj_int_binary_op(swapped_comparison(op), rhs, kx_obj_new_float(lhs));
    }
    kx_float_t rhs_val;
    // Null reports that the operation is not supported for this operand; no exception is raised
    // here.
    if (!kx_obj_get_float_maybe(rhs, &rhs_val)) {
        return KX_OBJ_NULL;
    }
    switch (op) {
    case KX_BINARY_OP_LESS:
        return kx_obj_new_bool(lhs < rhs_val);
    case KX_BINARY_OP_MORE:
        return kx_obj_new_bool(lhs > rhs_val);
    case KX_BINARY_OP_EQUAL:
        return kx_obj_new_bool(lhs == rhs_val);
    case KX_BINARY_OP_LESS_EQUAL:
        return kx_obj_new_bool(lhs <= rhs_val);
    case KX_BINARY_OP_MORE_EQUAL:
        return kx_obj_new_bool(lhs >= rhs_val);
    case KX_BINARY_OP_ADD:
        return kx_obj_new_float(lhs + rhs_val);
    case KX_BINARY_OP_SUBTRACT:
        return kx_obj_new_float(lhs - rhs_val);
    case KX_BINARY_OP_MULTIPLY:
        return kx_obj_new_float(lhs * rhs_val);
    case KX_BINARY_OP_TRUE_DIVIDE:
        // This matches -0.0 too. Without the check the division would quietly give an infinity or
        // NaN.
        if (rhs_val == 0) {
            kx_raise_ZeroDivisionError();
        }
        return kx_obj_new_float(lhs / rhs_val);
    case KX_BINARY_OP_MODULO:
        if (rhs_val == 0) {
            kx_raise_ZeroDivisionError();
        }
        return kx_obj_new_float(float_modulo(lhs, rhs_val));
    case KX_BINARY_OP_FLOOR_DIVIDE:
    case KX_BINARY_OP_DIVMOD: {
        if (rhs_val == 0) {
            kx_raise_ZeroDivisionError();
        }
        // These two are inputs as well as outputs: they enter as dividend and divisor and leave as
        // quotient and remainder.
        kx_float_t quo = lhs;
        kx_float_t rem = rhs_val;
        kx_obj_float_divmod(&quo, &rem);
        if (op == KX_BINARY_OP_FLOOR_DIVIDE) {
            return kx_obj_new_float(quo);
        }
        const kx_obj_t items[2] = {kx_obj_new_float(quo), kx_obj_new_float(rem)};
        return kx_obj_new_tuple(2, items);
    }
    case KX_BINARY_OP_POWER:
        // A zero base with a negative finite exponent is a division by zero. An exponent of minus
        // infinity is let through to pow, which returns infinity.
        if (lhs == 0 && rhs_val < 0 && std::isfinite(rhs_val)) {
            kx_raise_ZeroDivisionError();
        }
        // A negative base with a fractional exponent has no real result, and pow would give NaN.
        // NaN is excluded explicitly because it differs from its own truncation; infinite
        // exponents equal theirs and go to pow.
        if (lhs < 0 && !std::isnan(rhs_val) && rhs_val != std::trunc(rhs_val)) {
            return kx_obj_complex_binary_op(KX_BINARY_OP_POWER, lhs, 0, rhs);
        }
        return kx_obj_new_float(std::pow(lhs, rhs_val));
    default:
        return KX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------------------------
// Methods.

namespace {

kx_obj_t float_is_integer(kx_obj_t self) {
    const kx_float_t f = kx_obj_get_float(self);
    // The finite test is needed because an infinity equals its own truncation.
    return kx_obj_new_bool(std::isfinite(f) && f == std::trunc(f));
}
KX_DEFINE_CONST_FUN_OBJ_1(float_is_integer_obj, float_is_integer);

// The exact value as (numerator, denominator) in lowest terms with a positive denominator: a
// single-precision float is a 24-bit integer times a power of two.
kx_obj_t float_as_integer_ratio(kx_obj_t self) {
    const kx_float_t f = kx_obj_get_float(self);
    if (std::isinf(f)) {
        kx_raise_msg(&kx_type_OverflowError, KX_ERROR_TEXT("cannot convert Infinity to integer ratio"));
    }
    if (std::isnan(f)) {
        kx_raise_ValueError(KX_ERROR_TEXT("cannot convert NaN to integer ratio"));
    }
    int exponent = 0;
    const kx_float_t fraction = std::frexp(f, &exponent);
    // Scaling the fraction by 2^24 makes it an exact integer. For 0.75 it is 12582912 with
    // exponent -24; 22 halvings leave 3 and -2, giving (3, 4).
    auto mantissa = static_cast<int32_t>(std::ldexp(fraction, 24));
    exponent -= 24;
    // Halving stops once the exponent reaches 0, so 6.0 ends as 6 with exponent 0 and gives (6,
    // 1).
    while (mantissa != 0 && (mantissa & 1) == 0 && exponent < 0) {
        mantissa /= 2;
        exponent += 1;
    }
    kx_obj_t numerator = kx_obj_new_int(mantissa);
    kx_obj_t denominator = KX_OBJ_NEW_SMALL_INT(1);
    const kx_obj_t shift = KX_OBJ_NEW_SMALL_INT(exponent < 0 ? -exponent : exponent);
    if (mantissa == 0) {
        // 0.0 and -0.0 are 0 / 1.
    } else if (exponent > 0) {
        // The shifts go through the runtime's int operator because the result can outgrow a
        // machine word: 2^127 is 2^23 shifted left by 104.
        numerator = kx_binary_op(KX_BINARY_OP_LSHIFT, numerator, shift);
    } else {
        denominator = kx_binary_op(KX_BINARY_OP_LSHIFT, denominator, shift);
    }
    const kx_obj_t items[2] = {numerator, denominator};
    return kx_obj_new_tuple(2, items);
}
KX_DEFINE_CONST_FUN_OBJ_1(float_as_integer_ratio_obj, float_as_integer_ratio);

const kx_rom_map_elem_t float_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_is_integer), KX_ROM_PTR(&float_is_integer_obj)},
    {KX_ROM_QSTR(KX_QSTR_as_integer_ratio), KX_ROM_PTR(&float_as_integer_ratio_obj)},
};
KX_DEFINE_CONST_DICT(float_locals_dict, float_locals_dict_table);

} // namespace

// Equality is marked irreflexive because NaN is unequal to itself, so identical handles do not
// prove equal values.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_float, KX_QSTR_float,
                         KX_TYPE_FLAG_EQ_IRREFLEXIVE | KX_TYPE_FLAG_EQ_ANY_TYPE | KX_TYPE_FLAG_JSON, make_new,
                         float_make_new, print, float_print, unary_op, float_unary_op, binary_op,
                         float_binary_op, locals_dict, &float_locals_dict);
