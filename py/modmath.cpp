// The `math` module: the platform's single-precision maths behind a constant module record, and
// the integer functions (gcd, lcm, factorial, isqrt, comb, perm) on ints of any size.
//
// Float arguments are converted with kx_obj_get_float. Only sqrt and the logarithms check their
// domain; the other functions pass NaN and infinite results through as the maths library gives
// them. ceil, floor and trunc return ints, so an infinity or a NaN raises there. The logarithms
// of a long int are taken from its top bits, so they stay finite beyond the float range.
//
// The integer functions compute with the int operations of the runtime. Long products are built
// as a balanced tree of multiplications (much quicker than one running product), a result that
// could not fit in the heap is refused with MemoryError before any work, and a pending Ctrl-C is
// taken between multiplications.
#include <bit>
#include <cmath>
#include <cstdint>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/mpz.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// The handle of a float constant, computed at compile time (the encoding of py/obj.h).
constexpr kx_obj_t float_handle(kx_float_t f) {
    const uint32_t b = std::bit_cast<uint32_t>(f);
    return ((b & ~3u) | 2u) + KX_OBJ_FLOAT_BIAS;
}

[[noreturn]] void raise_domain_error() {
    kx_raise_ValueError(KX_ERROR_TEXT("math domain error"));
}

kx_float_t arg(kx_obj_t o) {
    return kx_obj_get_float(o);
}

kx_obj_t result(kx_float_t f) {
    return kx_obj_new_float(f);
}

// Functions of one float giving a float.
#define MATH_FUN_1(name, expr)                                                                               \
    kx_obj_t math_##name(kx_obj_t x_in) {                                                                    \
        const kx_float_t x = arg(x_in);                                                                      \
        return result(expr);                                                                                 \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// Functions of two floats giving a float.
#define MATH_FUN_2(name, expr)                                                                               \
    kx_obj_t math_##name(kx_obj_t x_in, kx_obj_t y_in) {                                                     \
        const kx_float_t x = arg(x_in);                                                                      \
        const kx_float_t y = arg(y_in);                                                                      \
        return result(expr);                                                                                 \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_2(math_##name##_obj, math_##name)

// Functions of one float giving an int (Python's float-to-int conversion).
#define MATH_FUN_1_TO_INT(name, expr)                                                                        \
    kx_obj_t math_##name(kx_obj_t x_in) {                                                                    \
        const kx_float_t x = arg(x_in);                                                                      \
        return kx_obj_new_int_from_float(expr);                                                              \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// Tests of one float.
#define MATH_FUN_1_TO_BOOL(name, expr)                                                                       \
    kx_obj_t math_##name(kx_obj_t x_in) {                                                                    \
        const kx_float_t x = arg(x_in);                                                                      \
        return kx_obj_new_bool(expr);                                                                        \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

kx_obj_t math_sqrt(kx_obj_t x_in) {
    const kx_float_t x = arg(x_in);
    if (x < 0) {
        raise_domain_error();
    }
    return result(std::sqrt(x));
}
KX_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

// ---------------------------------------------------------------------------------------------
// Integers.

// An int argument (a bool counts as its int), else TypeError.
kx_obj_t int_arg(kx_obj_t o) {
    if (o == KX_OBJ_FALSE || o == KX_OBJ_TRUE) {
        return KX_OBJ_NEW_SMALL_INT(o == KX_OBJ_TRUE ? 1 : 0);
    }
    if (!kx_obj_is_int(o)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
                                kx_obj_get_type_str(o));
    }
    return o;
}

kx_obj_t int_op(kx_binary_op_t op, kx_obj_t a, kx_obj_t b) {
    return kx_binary_op(op, a, b);
}

bool int_less(kx_obj_t a, kx_obj_t b) {
    return kx_obj_is_true(kx_binary_op(KX_BINARY_OP_LESS, a, b));
}

// The number of bits in |i|.
size_t bit_length(kx_obj_t i) {
    if (kx_obj_is_small_int(i)) {
        const kx_int_t v = KX_OBJ_SMALL_INT_VALUE(i);
        const uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        return mag == 0 ? 0 : 32 - static_cast<size_t>(__builtin_clz(mag));
    }
    return mpz_bit_length(&KX_OBJ_TO_PTR<kx_obj_int_t>(i)->mpz);
}

// ValueError "n must be a non-negative integer" (or k) unless i >= 0.
void require_not_negative(kx_obj_t i, bool is_k) {
    if (kx_obj_int_sign(i) < 0) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%s must be a non-negative integer"), is_k ? "k" : "n");
    }
}

// MemoryError now, before the work, when a result of about `bits` bits could not be held.
void require_room_for_bits(uint64_t bits) {
    const uint64_t bytes = bits / 8 + 16;
    if (bytes < 4096) {
        return;
    }
    void *trial = bytes > SIZE_MAX ? nullptr : m_malloc_maybe(static_cast<size_t>(bytes));
    if (trial == nullptr) {
        m_malloc_fail(bytes > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bytes));
    }
    m_free(trial);
}

// first * (first + 1) * ... * (first + count - 1), halves multiplied together so that the
// operands of every multiplication are of about equal size.
kx_obj_t product_of_run(kx_obj_t first, size_t count) {
    if (count <= 8) {
        kx_handle_pending(true);
        kx_obj_t product = KX_OBJ_NEW_SMALL_INT(1);
        for (size_t i = 0; i < count; ++i) {
            product = int_op(KX_BINARY_OP_MULTIPLY, product,
                             int_op(KX_BINARY_OP_ADD, first, KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(i))));
        }
        return product;
    }
    const size_t half = count / 2;
    const kx_obj_t low = product_of_run(first, half);
    const kx_obj_t high = product_of_run(
        int_op(KX_BINARY_OP_ADD, first, kx_obj_new_int_from_uint(static_cast<kx_uint_t>(half))),
        count - half);
    kx_handle_pending(true);
    return int_op(KX_BINARY_OP_MULTIPLY, low, high);
}

// The same, with a check that a product of that size could be held: each factor has at most the
// bits of the last one.
kx_obj_t checked_product_of_run(kx_obj_t first, size_t count) {
    if (count == 0) {
        return KX_OBJ_NEW_SMALL_INT(1);
    }
    const kx_obj_t last =
        int_op(KX_BINARY_OP_ADD, first, kx_obj_new_int_from_uint(static_cast<kx_uint_t>(count - 1)));
    require_room_for_bits(static_cast<uint64_t>(bit_length(last)) * count);
    return product_of_run(first, count);
}

// A count of factors: a non-negative int that must fit a machine word (OverflowError otherwise).
size_t count_arg(kx_obj_t n) {
    return static_cast<size_t>(kx_obj_get_int(n));
}

kx_obj_t gcd2(kx_obj_t a, kx_obj_t b) {
    a = kx_unary_op(KX_UNARY_OP_ABS, a);
    b = kx_unary_op(KX_UNARY_OP_ABS, b);
    while (kx_obj_int_sign(b) != 0) {
        kx_handle_pending(true);
        const kx_obj_t r = int_op(KX_BINARY_OP_MODULO, a, b);
        a = b;
        b = r;
    }
    return a;
}

kx_obj_t math_gcd(size_t n_args, const kx_obj_t *args) {
    kx_obj_t g = KX_OBJ_NEW_SMALL_INT(0);
    for (size_t i = 0; i < n_args; ++i) {
        g = gcd2(g, int_arg(args[i]));
    }
    return g;
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_gcd_obj, 0, KX_OBJ_FUN_ARGS_MAX, math_gcd);

kx_obj_t math_lcm(size_t n_args, const kx_obj_t *args) {
    kx_obj_t l = KX_OBJ_NEW_SMALL_INT(1);
    for (size_t i = 0; i < n_args; ++i) {
        const kx_obj_t x = kx_unary_op(KX_UNARY_OP_ABS, int_arg(args[i]));
        if (kx_obj_int_sign(x) == 0 || kx_obj_int_sign(l) == 0) {
            l = KX_OBJ_NEW_SMALL_INT(0);
            continue;
        }
        l = int_op(KX_BINARY_OP_MULTIPLY, int_op(KX_BINARY_OP_FLOOR_DIVIDE, l, gcd2(l, x)), x);
    }
    return l;
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_lcm_obj, 0, KX_OBJ_FUN_ARGS_MAX, math_lcm);

kx_obj_t math_factorial(kx_obj_t n_in) {
    const kx_obj_t n = int_arg(n_in);
    if (kx_obj_int_sign(n) < 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("factorial() not defined for negative values"));
    }
    return checked_product_of_run(KX_OBJ_NEW_SMALL_INT(1), static_cast<size_t>(kx_obj_get_int(n)));
}
KX_DEFINE_CONST_FUN_OBJ_1(math_factorial_obj, math_factorial);

// The largest int whose square is at most n: Newton's iteration from above.
kx_obj_t math_isqrt(kx_obj_t n_in) {
    const kx_obj_t n = int_arg(n_in);
    if (kx_obj_int_sign(n) < 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("isqrt() argument must be nonnegative"));
    }
    if (kx_obj_int_sign(n) == 0) {
        return KX_OBJ_NEW_SMALL_INT(0);
    }
    const kx_obj_t one = KX_OBJ_NEW_SMALL_INT(1);
    kx_obj_t x = int_op(KX_BINARY_OP_LSHIFT, one, kx_obj_new_int_from_uint((bit_length(n) + 1) / 2));
    for (;;) {
        kx_handle_pending(true);
        const kx_obj_t y = int_op(KX_BINARY_OP_RSHIFT,
                                  int_op(KX_BINARY_OP_ADD, x, int_op(KX_BINARY_OP_FLOOR_DIVIDE, n, x)), one);
        if (!int_less(y, x)) {
            return x;
        }
        x = y;
    }
}
KX_DEFINE_CONST_FUN_OBJ_1(math_isqrt_obj, math_isqrt);

// perm(n, k=None): n! / (n - k)!, the product of the k ints up to n; 0 when k > n.
kx_obj_t math_perm(size_t n_args, const kx_obj_t *args) {
    const kx_obj_t n = int_arg(args[0]);
    require_not_negative(n, false);
    if (n_args == 1 || args[1] == KX_OBJ_NONE) {
        return checked_product_of_run(KX_OBJ_NEW_SMALL_INT(1), count_arg(n));
    }
    const kx_obj_t k = int_arg(args[1]);
    require_not_negative(k, true);
    if (int_less(n, k)) {
        return KX_OBJ_NEW_SMALL_INT(0);
    }
    const size_t count = count_arg(k);
    const kx_obj_t first =
        int_op(KX_BINARY_OP_ADD, int_op(KX_BINARY_OP_SUBTRACT, n, k), KX_OBJ_NEW_SMALL_INT(1));
    return checked_product_of_run(first, count);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_perm_obj, 1, 2, math_perm);

// comb(n, k): perm(n, k) / k!, with k replaced by n - k when that is smaller; 0 when k > n.
kx_obj_t math_comb(kx_obj_t n_in, kx_obj_t k_in) {
    const kx_obj_t n = int_arg(n_in);
    kx_obj_t k = int_arg(k_in);
    require_not_negative(n, false);
    require_not_negative(k, true);
    if (int_less(n, k)) {
        return KX_OBJ_NEW_SMALL_INT(0);
    }
    const kx_obj_t rest = int_op(KX_BINARY_OP_SUBTRACT, n, k);
    if (int_less(rest, k)) {
        k = rest;
    }
    const size_t count = count_arg(k);
    const kx_obj_t first =
        int_op(KX_BINARY_OP_ADD, int_op(KX_BINARY_OP_SUBTRACT, n, k), KX_OBJ_NEW_SMALL_INT(1));
    const kx_obj_t numerator = checked_product_of_run(first, count);
    return int_op(KX_BINARY_OP_FLOOR_DIVIDE, numerator, product_of_run(KX_OBJ_NEW_SMALL_INT(1), count));
}
KX_DEFINE_CONST_FUN_OBJ_2(math_comb_obj, math_comb);

// prod(iterable, *, start=1)
kx_obj_t math_prod(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    enum { ARG_start };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_start, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NEW_SMALL_INT(1)}},
    };
    kx_arg_val_t vals[1];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
    kx_obj_t product = vals[ARG_start].u_obj;
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(args[0], &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        product = kx_binary_op(KX_BINARY_OP_MULTIPLY, product, item);
    }
    return product;
}
KX_DEFINE_CONST_FUN_OBJ_KW(math_prod_obj, 1, math_prod);

// ---------------------------------------------------------------------------------------------
// Logarithms and distances.

// The natural logarithm of a positive number (ValueError otherwise). A long int is read from its
// top 64 bits, with the bits below counted in: ln(m * 2**shift) = ln(m) + shift * ln(2).
kx_float_t ln_arg(kx_obj_t x_in) {
    if (kx_obj_is_exact_type(x_in, &kx_type_int)) {
        if (kx_obj_int_sign(x_in) <= 0) {
            raise_domain_error();
        }
        const size_t bits = bit_length(x_in);
        if (bits > 64) {
            const size_t shift = bits - 64;
            const kx_obj_t top = int_op(KX_BINARY_OP_RSHIFT, x_in, kx_obj_new_int_from_uint(shift));
            return std::log(kx_obj_get_float(top)) + static_cast<kx_float_t>(shift) * 0.69314718f;
        }
    }
    const kx_float_t x = arg(x_in);
    if (x <= 0) {
        raise_domain_error();
    }
    return std::log(x);
}

// log(x) or log(x, base).
kx_obj_t math_log(size_t n_args, const kx_obj_t *args) {
    if (n_args == 1) {
        const kx_float_t x = arg(args[0]);
        if (x > 0 && std::isfinite(x)) {
            return result(std::log(x)); // the platform's logarithm where the float holds the value
        }
        return result(ln_arg(args[0]));
    }
    const kx_float_t ln_x = ln_arg(args[0]);
    const kx_float_t ln_base = ln_arg(args[1]);
    if (ln_base == 0) {
        raise_domain_error();
    }
    return result(ln_x / ln_base);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

// log2 and log10: the platform's functions where the float holds the value (exact for powers of
// the base), else through the natural logarithm.
kx_obj_t log_in_base(kx_obj_t x_in, kx_float_t (*log_fn)(kx_float_t), kx_float_t ln_base) {
    const kx_float_t x =
        kx_obj_is_exact_type(x_in, &kx_type_int) && bit_length(x_in) > 64 ? INFINITY : arg(x_in);
    if (x > 0 && std::isfinite(x)) {
        return result(log_fn(x));
    }
    return result(ln_arg(x_in) / ln_base);
}

kx_obj_t math_log2(kx_obj_t x) {
    return log_in_base(
        x, [](kx_float_t v) { return std::log2(v); }, 0.69314718f);
}
KX_DEFINE_CONST_FUN_OBJ_1(math_log2_obj, math_log2);

kx_obj_t math_log10(kx_obj_t x) {
    return log_in_base(
        x, [](kx_float_t v) { return std::log10(v); }, 2.3025851f);
}
KX_DEFINE_CONST_FUN_OBJ_1(math_log10_obj, math_log10);

// hypot(*coordinates): the Euclidean length, scaled by the largest coordinate so that the
// squares neither overflow nor vanish; infinite if any coordinate is, else NaN if any is.
kx_obj_t math_hypot(size_t n_args, const kx_obj_t *args) {
    kx_float_t largest = 0;
    bool any_nan = false;
    for (size_t i = 0; i < n_args; ++i) {
        const kx_float_t v = std::fabs(arg(args[i]));
        any_nan = any_nan || std::isnan(v);
        largest = v > largest ? v : largest;
    }
    if (std::isinf(largest)) {
        return result(INFINITY);
    }
    if (any_nan) {
        return result(NAN);
    }
    if (largest == 0) {
        return result(0);
    }
    kx_float_t sum = 0;
    for (size_t i = 0; i < n_args; ++i) {
        const kx_float_t scaled = arg(args[i]) / largest;
        sum += scaled * scaled;
    }
    return result(largest * std::sqrt(sum));
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_hypot_obj, 0, KX_OBJ_FUN_ARGS_MAX, math_hypot);

// isclose(a, b, *, rel_tol=1e-09, abs_tol=0.0)
kx_obj_t math_isclose(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    // a and b by position only.
    enum { ARG_rel_tol, ARG_abs_tol };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_rel_tol, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NULL}},
        {KX_QSTR_abs_tol, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NULL}},
    };
    kx_arg_val_t vals[2];
    kx_arg_check_num_sig(n_args, 0, kx_fun_sig(2, 2, false));
    kx_arg_parse_all(0, args + 2, kw_args, allowed, vals);
    const kx_float_t a = arg(args[0]);
    const kx_float_t b = arg(args[1]);
    const kx_float_t rel_tol = vals[ARG_rel_tol].u_obj == KX_OBJ_NULL ? 1e-9f : arg(vals[ARG_rel_tol].u_obj);
    const kx_float_t abs_tol = vals[ARG_abs_tol].u_obj == KX_OBJ_NULL ? 0.0f : arg(vals[ARG_abs_tol].u_obj);
    if (rel_tol < 0 || abs_tol < 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("tolerances must be non-negative"));
    }
    if (a == b) {
        return KX_OBJ_TRUE;
    }
    if (std::isinf(a) || std::isinf(b)) {
        return KX_OBJ_FALSE;
    }
    const kx_float_t diff = std::fabs(b - a);
    return kx_obj_new_bool(diff <= std::fabs(rel_tol * b) || diff <= std::fabs(rel_tol * a) ||
                           diff <= abs_tol);
}
KX_DEFINE_CONST_FUN_OBJ_KW(math_isclose_obj, 2, math_isclose);

MATH_FUN_2(pow, std::pow(x, y));
MATH_FUN_1(exp, std::exp(x));
MATH_FUN_1(cos, std::cos(x));
MATH_FUN_1(sin, std::sin(x));
MATH_FUN_1(tan, std::tan(x));
MATH_FUN_1(acos, std::acos(x));
MATH_FUN_1(asin, std::asin(x));
MATH_FUN_1(atan, std::atan(x));
MATH_FUN_2(atan2, std::atan2(x, y));
MATH_FUN_1_TO_INT(ceil, std::ceil(x));
MATH_FUN_2(copysign, std::copysign(x, y));
MATH_FUN_1(fabs, std::fabs(x));
MATH_FUN_1_TO_INT(floor, std::floor(x));
MATH_FUN_2(fmod, std::fmod(x, y));
MATH_FUN_1_TO_BOOL(isfinite, std::isfinite(x));
MATH_FUN_1_TO_BOOL(isinf, std::isinf(x));
MATH_FUN_1_TO_BOOL(isnan, std::isnan(x));
MATH_FUN_1_TO_INT(trunc, std::trunc(x));
MATH_FUN_1(radians, x * 0.017453292f);
MATH_FUN_1(degrees, x * 57.295776f);

// frexp(x): (mantissa, exponent) with x == mantissa * 2**exponent.
kx_obj_t math_frexp(kx_obj_t x_in) {
    int exponent = 0;
    const kx_float_t mantissa = std::frexp(arg(x_in), &exponent);
    const kx_obj_t items[2] = {result(mantissa), KX_OBJ_NEW_SMALL_INT(exponent)};
    return kx_obj_new_tuple(2, items);
}
KX_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// modf(x): (fraction, integer part), both floats with the sign of x.
kx_obj_t math_modf(kx_obj_t x_in) {
    kx_float_t int_part = 0;
    const kx_float_t fraction = std::modf(arg(x_in), &int_part);
    const kx_obj_t items[2] = {result(fraction), result(int_part)};
    return kx_obj_new_tuple(2, items);
}
KX_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// ldexp(x, n): x * 2**n, with n read as a float and truncated to a machine int.
kx_obj_t math_ldexp(kx_obj_t x_in, kx_obj_t n_in) {
    const kx_float_t x = arg(x_in);
    // Beyond +-1000 every finite single-precision x already gives 0 or inf; clamping keeps the
    // conversion inside int.
    kx_float_t n = std::trunc(arg(n_in));
    if (std::isnan(n)) {
        return result(NAN);
    }
    n = n > 1000 ? 1000 : n < -1000 ? -1000 : n;
    return result(std::ldexp(x, static_cast<int>(n)));
}
KX_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

// clang-format off
constexpr kx_rom_map_elem_t math_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_math)},
    {KX_ROM_QSTR(KX_QSTR_e), KX_ROM_IMMEDIATE(float_handle(2.7182818f))},
    {KX_ROM_QSTR(KX_QSTR_pi), KX_ROM_IMMEDIATE(float_handle(3.1415927f))},
    {KX_ROM_QSTR(KX_QSTR_sqrt), KX_ROM_PTR(&math_sqrt_obj)},
    {KX_ROM_QSTR(KX_QSTR_pow), KX_ROM_PTR(&math_pow_obj)},
    {KX_ROM_QSTR(KX_QSTR_exp), KX_ROM_PTR(&math_exp_obj)},
    {KX_ROM_QSTR(KX_QSTR_log), KX_ROM_PTR(&math_log_obj)},
    {KX_ROM_QSTR(KX_QSTR_cos), KX_ROM_PTR(&math_cos_obj)},
    {KX_ROM_QSTR(KX_QSTR_sin), KX_ROM_PTR(&math_sin_obj)},
    {KX_ROM_QSTR(KX_QSTR_tan), KX_ROM_PTR(&math_tan_obj)},
    {KX_ROM_QSTR(KX_QSTR_acos), KX_ROM_PTR(&math_acos_obj)},
    {KX_ROM_QSTR(KX_QSTR_asin), KX_ROM_PTR(&math_asin_obj)},
    {KX_ROM_QSTR(KX_QSTR_atan), KX_ROM_PTR(&math_atan_obj)},
    {KX_ROM_QSTR(KX_QSTR_atan2), KX_ROM_PTR(&math_atan2_obj)},
    {KX_ROM_QSTR(KX_QSTR_ceil), KX_ROM_PTR(&math_ceil_obj)},
    {KX_ROM_QSTR(KX_QSTR_copysign), KX_ROM_PTR(&math_copysign_obj)},
    {KX_ROM_QSTR(KX_QSTR_fabs), KX_ROM_PTR(&math_fabs_obj)},
    {KX_ROM_QSTR(KX_QSTR_floor), KX_ROM_PTR(&math_floor_obj)},
    {KX_ROM_QSTR(KX_QSTR_fmod), KX_ROM_PTR(&math_fmod_obj)},
    {KX_ROM_QSTR(KX_QSTR_frexp), KX_ROM_PTR(&math_frexp_obj)},
    {KX_ROM_QSTR(KX_QSTR_ldexp), KX_ROM_PTR(&math_ldexp_obj)},
    {KX_ROM_QSTR(KX_QSTR_modf), KX_ROM_PTR(&math_modf_obj)},
    {KX_ROM_QSTR(KX_QSTR_isfinite), KX_ROM_PTR(&math_isfinite_obj)},
    {KX_ROM_QSTR(KX_QSTR_isinf), KX_ROM_PTR(&math_isinf_obj)},
    {KX_ROM_QSTR(KX_QSTR_isnan), KX_ROM_PTR(&math_isnan_obj)},
    {KX_ROM_QSTR(KX_QSTR_trunc), KX_ROM_PTR(&math_trunc_obj)},
    {KX_ROM_QSTR(KX_QSTR_radians), KX_ROM_PTR(&math_radians_obj)},
    {KX_ROM_QSTR(KX_QSTR_degrees), KX_ROM_PTR(&math_degrees_obj)},
    {KX_ROM_QSTR(KX_QSTR_tau), KX_ROM_IMMEDIATE(float_handle(6.2831855f))},
    {KX_ROM_QSTR(KX_QSTR_inf), KX_ROM_IMMEDIATE(float_handle(INFINITY))},
    {KX_ROM_QSTR(KX_QSTR_nan), KX_ROM_IMMEDIATE(float_handle(NAN))},
    {KX_ROM_QSTR(KX_QSTR_log2), KX_ROM_PTR(&math_log2_obj)},
    {KX_ROM_QSTR(KX_QSTR_log10), KX_ROM_PTR(&math_log10_obj)},
    {KX_ROM_QSTR(KX_QSTR_hypot), KX_ROM_PTR(&math_hypot_obj)},
    {KX_ROM_QSTR(KX_QSTR_isclose), KX_ROM_PTR(&math_isclose_obj)},
    {KX_ROM_QSTR(KX_QSTR_gcd), KX_ROM_PTR(&math_gcd_obj)},
    {KX_ROM_QSTR(KX_QSTR_lcm), KX_ROM_PTR(&math_lcm_obj)},
    {KX_ROM_QSTR(KX_QSTR_factorial), KX_ROM_PTR(&math_factorial_obj)},
    {KX_ROM_QSTR(KX_QSTR_isqrt), KX_ROM_PTR(&math_isqrt_obj)},
    {KX_ROM_QSTR(KX_QSTR_comb), KX_ROM_PTR(&math_comb_obj)},
    {KX_ROM_QSTR(KX_QSTR_perm), KX_ROM_PTR(&math_perm_obj)},
    {KX_ROM_QSTR(KX_QSTR_prod), KX_ROM_PTR(&math_prod_obj)},
};
// clang-format on

} // namespace

KX_DEFINE_CONST_DICT(math_globals, math_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_math, math_globals);
