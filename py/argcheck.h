// Checking, parsing and validating the arguments of native functions and constructors.
//
// Three layers, each usable on its own:
//
//   count     A signature word describes what a native function accepts: bit 0 set = keyword
//             arguments are accepted, bits 1-16 = the maximum number of positional arguments
//             (0xffff: unlimited), bits 17-31 = the minimum number. kx_arg_check_num_sig checks
//             a call against it before the native function runs.
//   parse     A native function that takes keywords describes its arguments with a constant
//             array of kx_arg_t in declaration order; kx_arg_parse_all binds the call's
//             positional values and keywords to it, applies defaults and converts booleans and
//             integers, writing one kx_arg_val_t per description:
//
//               enum { ARG_key, ARG_last };
//               static const kx_arg_t allowed[] = {
//                   {KX_QSTR_key, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
//                   {KX_QSTR_last, KX_ARG_BOOL, {.u_bool = true}},
//               };
//               kx_arg_val_t vals[2];
//               kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
//               ... vals[ARG_key].u_obj, vals[ARG_last].u_bool
//
//   validate  kx_arg_validate_* check one value (a range, a length, a type) and return it, or
//             raise with a message that names the argument.
//
// Parsing needs nothing but the caller's out_vals array: no allocation, no state changed by a
// failed parse other than the out_vals already written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/map.h"
#include "py/obj.h"
#include "py/qstr.h"

// ---------------------------------------------------------------------------------------------
// Argument counts.

constexpr uint32_t KX_OBJ_FUN_ARGS_MAX = 0xffff;

constexpr uint32_t kx_fun_sig(uint32_t n_args_min, uint32_t n_args_max, bool takes_kw) {
    return (n_args_min << 17) | (n_args_max << 1) | (takes_kw ? 1u : 0u);
}

// Raises TypeError when n_args positional and n_kw keyword arguments don't fit the signature.
void kx_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// ---------------------------------------------------------------------------------------------
// Argument descriptions.

// The low byte of the flags is the kind: how the value is converted and which member of
// kx_arg_val_t receives it.
constexpr uint16_t KX_ARG_BOOL = 1; // the truth value of anything, in u_bool
constexpr uint16_t KX_ARG_INT = 2;  // kx_obj_get_int of the value, in u_int
constexpr uint16_t KX_ARG_OBJ = 3;  // the handle itself, in u_obj
constexpr uint16_t KX_ARG_KIND_MASK = 255;
// Missing from the call is an error (the default is then unused).
constexpr uint16_t KX_ARG_REQUIRED = 256;
// May only be given by keyword.
constexpr uint16_t KX_ARG_KW_ONLY = 512;

// One parsed value, or one default. A default of an object argument that is a constant object
// (a function, a constant tuple) is written through u_rom_obj, {.u_rom_obj = KX_ROM_PTR(&x)}, and
// read back as u_obj; immediate defaults (None, small integers) are written as u_obj.
union kx_arg_val_t {
    bool u_bool;
    kx_int_t u_int;
    kx_obj_t u_obj;
    kx_rom_obj_t u_rom_obj;
};
static_assert(sizeof(kx_arg_val_t) == sizeof(kx_obj_t));

struct kx_arg_t {
    uint16_t qst;   // the argument's name
    uint16_t flags; // kind | KX_ARG_REQUIRED | KX_ARG_KW_ONLY
    kx_arg_val_t defval;
};

// Binds n_pos positional values and the keywords in kws (null: none) to the n_allowed
// descriptions, writing out_vals[0 ... n_allowed - 1]. Description i takes pos[i] when
// i < n_pos, otherwise the keyword of its name, otherwise its default. Raises TypeError for a
// keyword-only argument given by position, a missing required argument, surplus positional
// values, an unknown keyword or a keyword repeating a positional argument; a KX_ARG_INT value
// that is no integer raises kx_obj_get_int's TypeError.
void kx_arg_parse_all(size_t n_pos, const kx_obj_t *pos, const kx_map_t *kws, size_t n_allowed,
                      const kx_arg_t *allowed, kx_arg_val_t *out_vals);
// The same, with the n_kw keywords given as (name, value) pairs after the n_pos positional
// values of args, as a call slot receives them.
void kx_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kx_obj_t *args, size_t n_allowed,
                               const kx_arg_t *allowed, kx_arg_val_t *out_vals);

// The array forms: the description and value arrays must have the same length.
template <size_t N>
inline void kx_arg_parse_all(size_t n_pos, const kx_obj_t *pos, const kx_map_t *kws,
                             const kx_arg_t (&allowed)[N], kx_arg_val_t (&out_vals)[N]) {
    kx_arg_parse_all(n_pos, pos, kws, N, allowed, out_vals);
}
template <size_t N>
inline void kx_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kx_obj_t *args,
                                      const kx_arg_t (&allowed)[N], kx_arg_val_t (&out_vals)[N]) {
    kx_arg_parse_all_kw_array(n_pos, n_kw, args, N, allowed, out_vals);
}

// ---------------------------------------------------------------------------------------------
// Validation. Each returns its checked input or raises; arg_name names the argument in the
// message.

// ValueError "<name> must be >= <min>" unless i >= min.
kx_int_t kx_arg_validate_int_min(kx_int_t i, kx_int_t min, qstr arg_name);
// ValueError "<name> must be <min>-<max>" unless min <= i <= max.
kx_int_t kx_arg_validate_int_range(kx_int_t i, kx_int_t min, kx_int_t max, qstr arg_name);
// ValueError "<name> length must be <required>" unless length == required.
kx_int_t kx_arg_validate_length(kx_int_t length, kx_int_t required_length, qstr arg_name);
// ValueError "<name> length must be >= <min>" unless length >= min.
kx_int_t kx_arg_validate_length_min(kx_int_t length, kx_int_t min, qstr arg_name);
// IndexError "<name> out of range" unless min <= index <= max.
kx_int_t kx_arg_validate_index_range(kx_int_t index, kx_int_t min, kx_int_t max, qstr arg_name);

// A pointer object whose type is exactly `type` (a subclass instance is rejected), else
// TypeError. Not for bool, int, str or NoneType, whose values may be immediate handles.
kx_obj_t kx_arg_validate_type(kx_obj_t obj, const kx_obj_type_t *type, qstr arg_name);
// None, or as kx_arg_validate_type.
kx_obj_t kx_arg_validate_type_or_none(kx_obj_t obj, const kx_obj_type_t *type, qstr arg_name);
// Whatever kx_obj_get_int_maybe accepts, as a machine int; else TypeError.
kx_int_t kx_arg_validate_type_int(kx_obj_t obj, qstr arg_name);
// Whatever kx_obj_get_float_maybe accepts, as a float; else TypeError.
kx_float_t kx_arg_validate_type_float(kx_obj_t obj, qstr arg_name);
// KX_OBJ_NULL gives default_value; otherwise a float-convertible value that is >= 0 (NaN is
// not), else the float TypeError or ValueError "<name> must be >= 0".
kx_float_t kx_arg_validate_obj_float_non_negative(kx_obj_t obj, kx_float_t default_value, qstr arg_name);

// ValueError "Invalid <name>".
[[noreturn]] void kx_arg_error_invalid(qstr arg_name);
// NotImplementedError for a native function that accepts no keywords yet was given some.
[[noreturn]] void kx_arg_error_unimpl_kw();
