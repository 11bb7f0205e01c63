// Argument-count checks, argument parsing against descriptions, and the validators; see
// argcheck.h.
#include "py/argcheck.h"

#include "py/runtime.h"

// ---------------------------------------------------------------------------------------------
// Argument counts.

void kx_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Worked example: kx_fun_sig(1, 3, true) is 131079. Bit 0 gives takes_kw, the shift by 17
    // gives the minimum 1, and the shift by 1 gives 65539, which still carries the minimum in its
    // upper bits until the mask cuts it down to 3.
    const bool takes_kw = sig & 1;
    const size_t n_args_min = sig >> 17;
    const size_t n_args_max = (sig >> 1) & KX_OBJ_FUN_ARGS_MAX;
    if (n_kw != 0 && !takes_kw) {
        kx_raise_TypeError(KX_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    static_cast<int>(n_args_min), static_cast<int>(n_args));
        }
    } else if (n_args < n_args_min) {
        // The number reported is the shortfall, not the minimum: with a minimum of 3 and 1 value
        // given, the message says 2 are missing.
        kx_raise_TypeError_varg(KX_ERROR_TEXT("function missing %d required positional arguments"),
                                static_cast<int>(n_args_min - n_args));
    } else if (n_args > n_args_max && n_args_max != KX_OBJ_FUN_ARGS_MAX) {
        // A maximum of KX_OBJ_FUN_ARGS_MAX means unlimited, so it must never be compared as a real
        // limit.
        kx_raise_TypeError_varg(KX_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                static_cast<int>(n_args_max), static_cast<int>(n_args));
    }
}

// ---------------------------------------------------------------------------------------------
// Parsing.

namespace {

[[noreturn]] void raise_extra_positional() {
    kx_raise_TypeError(KX_ERROR_TEXT("extra positional arguments given"));
}

// The mask strips the KX_ARG_REQUIRED and KX_ARG_KW_ONLY bits before the kind is chosen:
// KX_ARG_INT | KX_ARG_REQUIRED is 258, and 258 & 255 is 2. A kind other than bool or int passes
// the handle through unconverted.
kx_arg_val_t convert(uint16_t flags, kx_obj_t given) {
    kx_arg_val_t val;
    switch (flags & KX_ARG_KIND_MASK) {
    case KX_ARG_BOOL:
        val.u_bool = kx_obj_is_true(given);
        break;
    case KX_ARG_INT:
        val.u_int = kx_obj_get_int(given);
        break;
    default: // KX_ARG_OBJ
        val.u_obj = given;
        break;
    }
    return val;
}

// Some keyword was not consumed. It either names no description from n_pos on (an unknown
// name; the first such is reported) or every one of them does, which means a keyword repeated an
// argument already bound (given by position, or the same name twice). Keyword names reach native
// functions interned, so a name is compared by its handle.
[[noreturn]] void raise_unconsumed_keyword(const kx_map_t *kws, size_t n_pos, size_t n_allowed,
                                           const kx_arg_t *allowed) {
    size_t cur = 0;
    for (const kx_map_elem_t *e; (e = kx_map_iter_next(kws, &cur)) != nullptr;) {
        bool described = false;
        // Starting at n_pos skips the descriptions already bound by position. With descriptions a
        // and b, one positional value and a keyword a, the search sees only b, so a is reported as
        // unexpected.
        for (size_t i = n_pos; i < n_allowed && !described; ++i) {
            described = e->key == KX_OBJ_NEW_QSTR(allowed[i].qst);
        }
        if (!described) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("unexpected keyword argument '%q'"),
                                    KX_OBJ_QSTR_VALUE(e->key));
        }
    }
    // Reached only when each keyword matches a description from n_pos on. Parsing consumes at most
    // one entry per description, so the surplus is a repeated name.
    kx_raise_TypeError(KX_ERROR_TEXT("extra keyword arguments given"));
}

} // namespace

void kx_arg_parse_all(size_t n_pos, const kx_obj_t *pos, const kx_map_t *kws, size_t n_allowed,
                      const kx_arg_t *allowed, kx_arg_val_t *out_vals) {
    // These count what the descriptions consumed. Comparing them with what the call supplied,
    // after the loop, reveals leftovers without marking individual values or keywords.
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; ++i) {
        const kx_arg_t &arg = allowed[i];
        kx_obj_t given;
        // Position wins: no keyword is looked up for this description, so one with the same name
        // stays uncounted and is caught by the keyword check after the loop.
        if (i < n_pos) {
            if (arg.flags & KX_ARG_KW_ONLY) {
                raise_extra_positional();
            }
            given = pos[i];
            pos_found += 1;
        } else {
            const kx_map_elem_t *kw = kws == nullptr ? nullptr : kx_map_lookup(kws, KX_OBJ_NEW_QSTR(arg.qst));
            if (kw == nullptr) {
                if (arg.flags & KX_ARG_REQUIRED) {
                    kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' argument required"),
                                            static_cast<qstr>(arg.qst));
                }
                // The default is copied without passing through convert, so defval must already
                // hold the union member that the argument's kind is read from.
                out_vals[i] = arg.defval;
                continue;
            }
            given = kw->value;
            kws_found += 1;
        }
        out_vals[i] = convert(arg.flags, given);
    }
    // Three values for two descriptions leave pos_found at 2, which is less than 3. Since this
    // runs after the loop, a conversion error among the bound values is raised first.
    if (pos_found < n_pos) {
        raise_extra_positional();
    }
    if (kws != nullptr && kws_found < kws->used) {
        raise_unconsumed_keyword(kws, n_pos, n_allowed, allowed);
    }
}

void kx_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const kx_obj_t *args, size_t n_allowed,
                               const kx_arg_t *allowed, kx_arg_val_t *out_vals) {
    kx_map_t kws;
    // The name and value pairs start directly after the positional values, hence args + n_pos. The
    // map is a local that serves only this one parse.
    kx_map_init_fixed_table(&kws, n_kw, args + n_pos);
    kx_arg_parse_all(n_pos, args, &kws, n_allowed, allowed, out_vals);
}

// ---------------------------------------------------------------------------------------------
// Validation.

namespace {

[[noreturn]] void raise_wrong_type(qstr arg_name, qstr expected, kx_obj_t obj) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, expected,
                            kx_obj_get_type_qstr(obj));
}

// Shared by the integer and float minimum checks. The cast matches the %d in the message and
// affects only the text, since the comparison was already made at full width.
[[noreturn]] void raise_below_min(qstr arg_name, kx_int_t min) {
    kx_raise_ValueError_varg(KX_ERROR_TEXT("%q must be >= %d"), arg_name, static_cast<int>(min));
}

} // namespace

kx_int_t kx_arg_validate_int_min(kx_int_t i, kx_int_t min, qstr arg_name) {
    if (i < min) {
        raise_below_min(arg_name, min);
    }
    return i;
}

kx_int_t kx_arg_validate_int_range(kx_int_t i, kx_int_t min, kx_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q must be %d-%d"), arg_name, static_cast<int>(min),
                                 static_cast<int>(max));
    }
    return i;
}

kx_int_t kx_arg_validate_length(kx_int_t length, kx_int_t required_length, qstr arg_name) {
    if (length != required_length) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q length must be %d"), arg_name,
                                 static_cast<int>(required_length));
    }
    return length;
}

kx_int_t kx_arg_validate_length_min(kx_int_t length, kx_int_t min, qstr arg_name) {
    if (length < min) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q length must be >= %d"), arg_name, static_cast<int>(min));
    }
    return length;
}

kx_int_t kx_arg_validate_index_range(kx_int_t index, kx_int_t min, kx_int_t max, qstr arg_name) {
    // Negative indexes are not counted from the end: with min 0, an index of -1 raises. A caller
    // wanting that meaning must resolve the index first.
    if (index < min || index > max) {
        kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

kx_obj_t kx_arg_validate_type(kx_obj_t obj, const kx_obj_type_t *type, qstr arg_name) {
    if (!kx_obj_is_exact_type(obj, type)) {
        raise_wrong_type(arg_name, type->name, obj);
    }
    return obj;
}

kx_obj_t kx_arg_validate_type_or_none(kx_obj_t obj, const kx_obj_type_t *type, qstr arg_name) {
    // None is let through before the type test because the exact-type check is meant for pointer
    // objects only.
    if (obj != KX_OBJ_NONE && !kx_obj_is_exact_type(obj, type)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                static_cast<qstr>(type->name), KX_QSTR_None, kx_obj_get_type_qstr(obj));
    }
    return obj;
}

kx_int_t kx_arg_validate_type_int(kx_obj_t obj, qstr arg_name) {
    kx_int_t value;
    // value has no initial value and is read only after a successful conversion; the failure
    // branch does not return.
    if (!kx_obj_get_int_maybe(obj, &value)) {
        raise_wrong_type(arg_name, KX_QSTR_int, obj);
    }
    return value;
}

kx_float_t kx_arg_validate_type_float(kx_obj_t obj, qstr arg_name) {
    kx_float_t value;
    if (!kx_obj_get_float_maybe(obj, &value)) {
        raise_wrong_type(arg_name, KX_QSTR_float, obj);
    }
    return value;
}

kx_float_t kx_arg_validate_obj_float_non_negative(kx_obj_t obj, kx_float_t default_value, qstr arg_name) {
    // KX_OBJ_NULL stands for an argument that was not given. None is a different handle and goes
    // through the float conversion like other values.
    if (obj == KX_OBJ_NULL) {
        return default_value;
    }
    const kx_float_t value = kx_arg_validate_type_float(obj, arg_name);
    // Comparisons with NaN are false, so testing value < 0 instead would let it through. Negative
    // zero compares equal to 0 and is accepted.
    if (!(value >= 0)) { // also rejects NaN
        raise_below_min(arg_name, 0);
    }
    return value;
}

void kx_arg_error_invalid(qstr arg_name) {
    kx_raise_ValueError_varg(KX_ERROR_TEXT("Invalid %q"), arg_name);
}

void kx_arg_error_unimpl_kw() {
    kx_raise_NotImplementedError(
        KX_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}
