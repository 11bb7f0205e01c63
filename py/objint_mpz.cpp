// Long ints: `int` objects over multi-precision numbers, and the arithmetic of the int type.
//
// An operation reads its operands as mpz_t numbers (a small-int operand is laid into a two-digit
// buffer on the stack, so it costs no heap), computes into a new object and hands back a small
// int when the result fits. Nothing here changes an object that Python code can already see.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "py/misc.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// A small int's value in a caller's buffer, or a long int's own number.
struct int_operand {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;

    const mpz_t *read(kx_obj_t o) {
        if (kx_obj_is_small_int(o)) {
            mpz_init_fixed_from_int(&tmp, dig, MPZ_NUM_DIG_FOR_INT, KX_OBJ_SMALL_INT_VALUE(o));
            return &tmp;
        }
        return &KX_OBJ_TO_PTR<kx_obj_int_t>(o)->mpz;
    }
};

const mpz_t *long_mpz(kx_obj_t o) {
    return &KX_OBJ_TO_PTR<kx_obj_int_t>(o)->mpz;
}

// A new long int holding a number computed into a stack buffer: its digits follow its header in
// the same allocation (a fixed-digit number, which is fine as an int object never changes).
kx_obj_t long_from_stack(const mpz_t *z) {
    auto *o = static_cast<kx_obj_int_t *>(
        kx_obj_malloc_helper(sizeof(kx_obj_int_t) + z->len * sizeof(mpz_dig_t), &kx_type_int));
    auto *dig = reinterpret_cast<mpz_dig_t *>(o + 1);
    std::memcpy(dig, z->dig, z->len * sizeof(mpz_dig_t));
    o->mpz.neg = z->neg;
    o->mpz.fixed_dig = 1;
    o->mpz.alloc = static_cast<uint32_t>(z->len);
    o->mpz.len = z->len;
    o->mpz.dig = dig;
    return KX_OBJ_FROM_PTR(o);
}

// The same number as a small int when it fits.
kx_obj_t int_from_stack(const mpz_t *z) {
    kx_int_t value;
    if (mpz_as_int_checked(z, &value) && KX_SMALL_INT_FITS(value)) {
        return KX_OBJ_NEW_SMALL_INT(value);
    }
    return long_from_stack(z);
}

// The result as a small int when it fits (the object is then left to the collector).
kx_obj_t normalised(kx_obj_int_t *res) {
    kx_int_t value;
    if (mpz_as_int_checked(&res->mpz, &value) && KX_SMALL_INT_FITS(value)) {
        return KX_OBJ_NEW_SMALL_INT(value);
    }
    return KX_OBJ_FROM_PTR(res);
}

// The result of base ** exp has at least (bits(base) - 1) * exp + 1 bits. Its digits are taken
// before the first squaring, so that a power the heap can never hold fails at once with
// MemoryError instead of after a long run of ever larger products.
void reserve_power_result(mpz_t *dest, const mpz_t *base, const mpz_t *exp) {
    const size_t bits = mpz_bit_length(base);
    if (bits <= 1) {
        return; // 0, 1 or -1: the result stays as small
    }
    kx_int_t e;
    if (!mpz_as_int_checked(exp, &e)) {
        m_malloc_fail(SIZE_MAX); // more bits than there are bytes to address
    }
    const uint64_t result_bits = static_cast<uint64_t>(bits - 1) * static_cast<uint64_t>(e) + 1;
    const uint64_t digits = (result_bits + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    if (digits > MPZ_MAX_ALLOC) {
        m_malloc_fail(SIZE_MAX);
    }
    mpz_need_dig(dest, static_cast<size_t>(digits));
}

// A shift count: a machine int (OverflowError beyond), not negative.
size_t shift_count(kx_obj_t rhs_in) {
    kx_int_t count = kx_obj_int_get_checked(rhs_in);
    if (count < 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("negative shift count"));
    }
    return static_cast<size_t>(count);
}

// The quotient of two ints in single precision. Each magnitude keeps its top 64 bits, so that a
// quotient of numbers beyond the float range (2**200 / 2**199) is still right; operands of 64 or
// fewer bits convert as they are.
kx_float_t true_divide(const mpz_t *num, const mpz_t *den) {
    constexpr size_t KEEP_BITS = 64;
    const size_t num_bits = mpz_bit_length(num);
    const size_t den_bits = mpz_bit_length(den);
    const size_t num_shift = num_bits > KEEP_BITS ? num_bits - KEEP_BITS : 0;
    const size_t den_shift = den_bits > KEEP_BITS ? den_bits - KEEP_BITS : 0;
    mpz_t a, b;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_abs_inpl(&a, num);
    mpz_shr_inpl(&a, &a, num_shift);
    mpz_abs_inpl(&b, den);
    mpz_shr_inpl(&b, &b, den_shift);
    kx_float_t q = mpz_as_float(&a) / mpz_as_float(&b);
    mpz_deinit(&a);
    mpz_deinit(&b);
    // The bit lengths fit a machine word, and any scale beyond +-1000 already gives inf or 0.
    const long long scale = static_cast<long long>(num_shift) - static_cast<long long>(den_shift);
    q = std::ldexp(q, static_cast<int>(scale > 1000 ? 1000 : scale < -1000 ? -1000 : scale));
    return num->neg != den->neg ? -q : q;
}

// The comparison of an int with a float, in single precision. A long int beyond the float range
// converts to infinity; it is still below +inf and above -inf, and never equal to either.
kx_obj_t compare_with_float(kx_binary_op_t op, const mpz_t *z, kx_float_t f) {
    kx_float_t zf = mpz_as_float(z);
    if (std::isinf(zf) && !std::isnan(f)) {
        // The true value is finite: only its sign decides against any float, as huge as it is.
        int cmp = z->neg ? -1 : 1;
        if (std::isinf(f) && std::signbit(f) == (z->neg != 0)) {
            cmp = -cmp; // +inf is above any int, -inf below
        }
        switch (op) {
        case KX_BINARY_OP_LESS:
            return kx_obj_new_bool(cmp < 0);
        case KX_BINARY_OP_MORE:
            return kx_obj_new_bool(cmp > 0);
        case KX_BINARY_OP_EQUAL:
            return KX_OBJ_FALSE;
        case KX_BINARY_OP_LESS_EQUAL:
            return kx_obj_new_bool(cmp < 0);
        default:
            return kx_obj_new_bool(cmp > 0);
        }
    }
    return kx_obj_float_binary_op(op, zf, kx_obj_new_float(f));
}

bool is_comparison(kx_binary_op_t op) {
    return op <= KX_BINARY_OP_MORE_EQUAL && op != KX_BINARY_OP_NOT_EQUAL;
}

// Sequences that `int * sequence` repeats.
bool is_repeatable(kx_obj_t o) {
    return kx_obj_is_str_or_bytes(o) || kx_obj_is_exact_type(o, &kx_type_tuple) ||
           kx_obj_is_exact_type(o, &kx_type_list);
}

// The right operand is not an int: floats, complex numbers, bools and sequence repetition.
kx_obj_t binary_op_other(kx_binary_op_t op, kx_obj_t lhs_in, const mpz_t *lhs, kx_obj_t rhs_in) {
    if (kx_obj_is_float(rhs_in)) {
        if (is_comparison(op)) {
            return compare_with_float(op, lhs, kx_obj_float_get(rhs_in));
        }
        return kx_obj_float_binary_op(op, mpz_as_float(lhs), rhs_in);
    }
    if (kx_obj_is_exact_type(rhs_in, &kx_type_complex)) {
        return kx_obj_complex_binary_op(op, mpz_as_float(lhs), 0, rhs_in);
    }
    if (rhs_in == KX_OBJ_FALSE || rhs_in == KX_OBJ_TRUE) {
        return kx_binary_op(op, lhs_in, KX_OBJ_NEW_SMALL_INT(rhs_in == KX_OBJ_TRUE ? 1 : 0));
    }
    if (op == KX_BINARY_OP_MULTIPLY && is_repeatable(rhs_in)) {
        return kx_binary_op(KX_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
    }
    return KX_OBJ_NULL;
}

bool is_power_of_two(const mpz_t *z) {
    for (size_t i = 0; i + 1 < z->len; ++i) {
        if (z->dig[i] != 0) {
            return false;
        }
    }
    const mpz_dig_t top = z->dig[z->len - 1];
    return (top & (top - 1)) == 0;
}

kx_obj_t new_divmod(const mpz_t *lhs, const mpz_t *rhs) {
    kx_obj_int_t *quo = kx_obj_int_new_mpz();
    kx_obj_int_t *rem = kx_obj_int_new_mpz();
    mpz_divmod_inpl(&quo->mpz, &rem->mpz, lhs, rhs);
    kx_obj_t items[2] = {KX_OBJ_FROM_PTR(quo), KX_OBJ_FROM_PTR(rem)};
    return kx_obj_new_tuple(2, items);
}

// Digits of the stack buffer for the results of operands of up to STACK_OPERAND_DIGITS digits (96
// bits): enough for any sum, product, bitwise result or quotient and remainder of two of them.
constexpr size_t STACK_OPERAND_DIGITS = 6;
constexpr size_t STACK_RESULT_DIGITS = 2 * STACK_OPERAND_DIGITS + 2;

// The result of an arithmetic or bitwise operation on two short operands, computed on the stack
// so that the heap sees one allocation (none when the result is a small int); KX_OBJ_NULL for
// operations and operands this does not cover.
kx_obj_t short_binary_op(kx_binary_op_t op, const mpz_t *lhs, const mpz_t *rhs, kx_obj_t rhs_in) {
    if (lhs->len > STACK_OPERAND_DIGITS || rhs->len > STACK_OPERAND_DIGITS) {
        return KX_OBJ_NULL;
    }
    mpz_dig_t dig[STACK_RESULT_DIGITS];
    mpz_t dest;
    mpz_init_fixed_from_int(&dest, dig, STACK_RESULT_DIGITS, 0);
    switch (op) {
    case KX_BINARY_OP_OR:
        mpz_or_inpl(&dest, lhs, rhs);
        break;
    case KX_BINARY_OP_XOR:
        mpz_xor_inpl(&dest, lhs, rhs);
        break;
    case KX_BINARY_OP_AND:
        mpz_and_inpl(&dest, lhs, rhs);
        break;
    case KX_BINARY_OP_RSHIFT:
        mpz_shr_inpl(&dest, lhs, shift_count(rhs_in));
        break;
    case KX_BINARY_OP_ADD:
        mpz_add_inpl(&dest, lhs, rhs);
        break;
    case KX_BINARY_OP_SUBTRACT:
        mpz_sub_inpl(&dest, lhs, rhs);
        break;
    case KX_BINARY_OP_MULTIPLY:
        mpz_mul_inpl(&dest, lhs, rhs);
        break;
    case KX_BINARY_OP_FLOOR_DIVIDE:
    case KX_BINARY_OP_MODULO: {
        mpz_dig_t scratch_dig[STACK_RESULT_DIGITS];
        mpz_t scratch;
        mpz_init_fixed_from_int(&scratch, scratch_dig, STACK_RESULT_DIGITS, 0);
        if (op == KX_BINARY_OP_FLOOR_DIVIDE) {
            mpz_divmod_inpl(&dest, &scratch, lhs, rhs);
        } else {
            mpz_divmod_inpl(&scratch, &dest, lhs, rhs);
        }
        break;
    }
    default:
        return KX_OBJ_NULL;
    }
    return int_from_stack(&dest);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and access.

kx_obj_int_t *kx_obj_int_new_mpz() {
    kx_obj_int_t *o = kx_obj_malloc(kx_obj_int_t, &kx_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

kx_obj_t kx_obj_new_int(kx_int_t value) {
    if (KX_SMALL_INT_FITS(value)) {
        return KX_OBJ_NEW_SMALL_INT(value);
    }
    return kx_obj_new_int_from_ll(value);
}

kx_obj_t kx_obj_new_int_from_uint(kx_uint_t value) {
    if (value <= static_cast<kx_uint_t>(KX_SMALL_INT_MAX)) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(value));
    }
    return kx_obj_new_int_from_ull(value);
}

kx_obj_t kx_obj_new_int_from_ll(long long value) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_LL];
    mpz_t z;
    mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_LL, 0);
    mpz_set_from_ll(&z, value, true);
    return long_from_stack(&z);
}

kx_obj_t kx_obj_new_int_from_ull(unsigned long long value) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_LL];
    mpz_t z;
    mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_LL, 0);
    mpz_set_from_ll(&z, static_cast<long long>(value), false);
    return long_from_stack(&z);
}

kx_obj_t kx_obj_new_int_from_float(kx_float_t value) {
    if (std::isnan(value)) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(value)) {
        kx_raise_OverflowError_varg(KX_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    constexpr kx_float_t small_limit = 1073741824.0f; // 2^30
    if ((value < small_limit && value > -small_limit) || value == -small_limit) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(value));
    }
    kx_obj_int_t *o = kx_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, value);
    return KX_OBJ_FROM_PTR(o);
}

kx_obj_t kx_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base) {
    kx_obj_int_t *o = kx_obj_int_new_mpz();
    *str += mpz_set_from_str(&o->mpz, *str, len, neg, base);
    return KX_OBJ_FROM_PTR(o);
}

kx_int_t kx_obj_int_get_checked(kx_obj_t o) {
    if (kx_obj_is_small_int(o)) {
        return KX_OBJ_SMALL_INT_VALUE(o);
    }
    kx_int_t value;
    if (!mpz_as_int_checked(long_mpz(o), &value)) {
        kx_raise_msg(&kx_type_OverflowError, KX_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

kx_int_t kx_obj_int_get_truncated(kx_obj_t o) {
    if (kx_obj_is_small_int(o)) {
        return KX_OBJ_SMALL_INT_VALUE(o);
    }
    return mpz_hash(long_mpz(o));
}

int kx_obj_int_sign(kx_obj_t o) {
    if (kx_obj_is_small_int(o)) {
        const kx_int_t v = KX_OBJ_SMALL_INT_VALUE(o);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = long_mpz(o);
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

kx_float_t kx_obj_int_as_float_impl(kx_obj_t o) {
    if (kx_obj_is_small_int(o)) {
        return static_cast<kx_float_t>(KX_OBJ_SMALL_INT_VALUE(o));
    }
    return mpz_as_float(long_mpz(o));
}

// ---------------------------------------------------------------------------------------------
// Operations.

kx_obj_t kx_obj_int_unary_op(kx_unary_op_t op, kx_obj_t o) {
    if (kx_obj_is_small_int(o)) {
        // Only reached through a direct call of the slot (kx_obj_len_maybe, ...): the runtime
        // computes what small ints support, and the rest is not supported rather than an error.
        switch (op) {
        case KX_UNARY_OP_POSITIVE:
        case KX_UNARY_OP_NEGATIVE:
        case KX_UNARY_OP_INVERT:
        case KX_UNARY_OP_BOOL:
        case KX_UNARY_OP_HASH:
        case KX_UNARY_OP_ABS:
        case KX_UNARY_OP_INT_MAYBE:
            return kx_unary_op(op, o);
        default:
            return KX_OBJ_NULL;
        }
    }
    const mpz_t *z = long_mpz(o);
    switch (op) {
    case KX_UNARY_OP_POSITIVE:
    case KX_UNARY_OP_INT_MAYBE:
        return o;
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(z->len != 0);
    case KX_UNARY_OP_HASH:
        return KX_OBJ_NEW_SMALL_INT(mpz_hash(z)); // its low 31 bits, sign-extended
    case KX_UNARY_OP_NEGATIVE: {
        kx_obj_int_t *res = kx_obj_int_new_mpz();
        mpz_neg_inpl(&res->mpz, z);
        return KX_OBJ_FROM_PTR(res);
    }
    case KX_UNARY_OP_INVERT: {
        kx_obj_int_t *res = kx_obj_int_new_mpz();
        mpz_not_inpl(&res->mpz, z);
        return KX_OBJ_FROM_PTR(res);
    }
    case KX_UNARY_OP_ABS: {
        if (!z->neg) {
            return o;
        }
        kx_obj_int_t *res = kx_obj_int_new_mpz();
        mpz_abs_inpl(&res->mpz, z);
        return KX_OBJ_FROM_PTR(res);
    }
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t kx_obj_int_binary_op(kx_binary_op_t op, kx_obj_t lhs_in, kx_obj_t rhs_in) {
    if (op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER) {
        op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
    }
    int_operand lhs_buf;
    const mpz_t *lhs = lhs_buf.read(lhs_in);
    if (!kx_obj_is_int(rhs_in)) {
        return binary_op_other(op, lhs_in, lhs, rhs_in);
    }
    // Each operand has its own buffer: both are small when a small-int operation overflowed.
    int_operand rhs_buf;
    const mpz_t *rhs = rhs_buf.read(rhs_in);

    if (is_comparison(op)) {
        const int cmp = mpz_cmp(lhs, rhs);
        switch (op) {
        case KX_BINARY_OP_LESS:
            return kx_obj_new_bool(cmp < 0);
        case KX_BINARY_OP_MORE:
            return kx_obj_new_bool(cmp > 0);
        case KX_BINARY_OP_EQUAL:
            return kx_obj_new_bool(cmp == 0);
        case KX_BINARY_OP_LESS_EQUAL:
            return kx_obj_new_bool(cmp <= 0);
        default:
            return kx_obj_new_bool(cmp >= 0);
        }
    }
    if (op == KX_BINARY_OP_TRUE_DIVIDE) {
        if (mpz_is_zero(rhs)) {
            kx_raise_ZeroDivisionError();
        }
        return kx_obj_new_float(true_divide(lhs, rhs));
    }
    if (op == KX_BINARY_OP_DIVMOD) {
        return new_divmod(lhs, rhs);
    }
    if (op == KX_BINARY_OP_POWER && rhs->neg) {
        return kx_obj_float_binary_op(KX_BINARY_OP_POWER, mpz_as_float(lhs), rhs_in);
    }
    if (op < KX_BINARY_OP_OR || op > KX_BINARY_OP_POWER) {
        return KX_OBJ_NULL; // reversed forms and the container operations are not for ints
    }

    const kx_obj_t short_result = short_binary_op(op, lhs, rhs, rhs_in);
    if (short_result != KX_OBJ_NULL) {
        return short_result;
    }
    kx_obj_int_t *res = kx_obj_int_new_mpz();
    mpz_t *dest = &res->mpz;
    switch (op) {
    case KX_BINARY_OP_OR:
        mpz_or_inpl(dest, lhs, rhs);
        break;
    case KX_BINARY_OP_XOR:
        mpz_xor_inpl(dest, lhs, rhs);
        break;
    case KX_BINARY_OP_AND:
        mpz_and_inpl(dest, lhs, rhs);
        break;
    case KX_BINARY_OP_LSHIFT:
        mpz_shl_inpl(dest, lhs, shift_count(rhs_in));
        break;
    case KX_BINARY_OP_RSHIFT:
        mpz_shr_inpl(dest, lhs, shift_count(rhs_in));
        break;
    case KX_BINARY_OP_ADD:
        mpz_add_inpl(dest, lhs, rhs);
        break;
    case KX_BINARY_OP_SUBTRACT:
        mpz_sub_inpl(dest, lhs, rhs);
        break;
    case KX_BINARY_OP_MULTIPLY:
        mpz_mul_inpl(dest, lhs, rhs);
        break;
    case KX_BINARY_OP_FLOOR_DIVIDE:
    case KX_BINARY_OP_MODULO: {
        mpz_t scratch;
        mpz_init_zero(&scratch);
        if (op == KX_BINARY_OP_FLOOR_DIVIDE) {
            mpz_divmod_inpl(dest, &scratch, lhs, rhs);
        } else {
            mpz_divmod_inpl(&scratch, dest, lhs, rhs);
        }
        mpz_deinit(&scratch);
        break;
    }
    case KX_BINARY_OP_POWER:
        reserve_power_result(dest, lhs, rhs);
        mpz_pow_inpl(dest, lhs, rhs);
        break;
    default:
        return KX_OBJ_NULL;
    }
    return normalised(res);
}

kx_obj_t kx_obj_int_pow3(kx_obj_t base, kx_obj_t exp, kx_obj_t mod) {
    if (!kx_obj_is_int(base) || !kx_obj_is_int(exp) || !kx_obj_is_int(mod)) {
        kx_raise_TypeError(KX_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    int_operand base_buf, exp_buf, mod_buf;
    kx_obj_int_t *res = kx_obj_int_new_mpz();
    mpz_pow3_inpl(&res->mpz, base_buf.read(base), exp_buf.read(exp), mod_buf.read(mod));
    return normalised(res);
}

// ---------------------------------------------------------------------------------------------
// Bytes.

kx_obj_t kx_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    kx_obj_int_t *o = kx_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return normalised(o);
}

void kx_obj_int_to_bytes_impl(kx_obj_t self_in, bool big_endian, size_t len, uint8_t *buf) {
    int_operand self_buf;
    mpz_as_bytes(self_buf.read(self_in), big_endian, kx_obj_int_sign(self_in) < 0, len, buf);
}

void kx_obj_int_buffer_overflow_check(kx_obj_t self_in, size_t nbytes, bool is_signed) {
    if (kx_obj_is_small_int(self_in)) {
        kx_small_int_buffer_overflow_check(KX_OBJ_SMALL_INT_VALUE(self_in), nbytes, is_signed);
        return;
    }
    const mpz_t *z = long_mpz(self_in);
    // Bits available for the magnitude; a negative signed number may also be exactly -2^room.
    const uint64_t room = static_cast<uint64_t>(nbytes) * 8 - (is_signed && nbytes > 0 ? 1 : 0);
    const uint64_t bits = mpz_bit_length(z);
    bool fits;
    if (z->len == 0) {
        fits = true;
    } else if (nbytes == 0 || (z->neg && !is_signed)) {
        fits = false;
    } else {
        fits = bits <= room || (z->neg && bits == room + 1 && is_power_of_two(z));
    }
    if (!fits) {
        kx_raise_OverflowError_varg(KX_ERROR_TEXT("value must fit in %d byte(s)"), static_cast<int>(nbytes));
    }
}
