// The `math` module: the platform's single-precision maths behind a constant module record.
//
// Arguments are converted with kx_obj_get_float. Only sqrt and log check their domain; the other
// functions pass NaN and infinite results through as the maths library gives them. ceil, floor
// and trunc return ints, so an infinity or a NaN raises there.
#include <bit>
#include <cmath>
#include <cstdint>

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

// log(x) or log(x, base).
kx_obj_t math_log(size_t n_args, const kx_obj_t *args) {
    const kx_float_t x = arg(args[0]);
    if (x <= 0) {
        raise_domain_error();
    }
    const kx_float_t ln_x = std::log(x);
    if (n_args == 1) {
        return result(ln_x);
    }
    const kx_float_t base = arg(args[1]);
    if (base <= 0 || base == 1) {
        raise_domain_error();
    }
    return result(ln_x / std::log(base));
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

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
};
// clang-format on

} // namespace

KX_DEFINE_CONST_DICT(math_globals, math_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_math, math_globals);
