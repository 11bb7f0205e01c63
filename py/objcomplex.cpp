// The `complex` type: construction, printing and arithmetic in single precision.
//
// A complex number is a three-word heap object. Arithmetic takes the left operand as its two
// parts, so that ints and floats with a complex right operand (and negative floats raised to
// fractional powers) share it.
#include "py/objcomplex.h"

#include <cmath>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// The complex value of a complex object, or of anything that converts to one.
bool complex_parts_maybe(kx_obj_t o, kx_float_t *real, kx_float_t *imag) {
    // Reads the parts straight from a complex object; other types go through the general
    // conversion. When the result is false, the two outputs must not be read.
    if (kx_obj_is_exact_type(o, &kx_type_complex)) {
        kx_obj_complex_get(o, real, imag);
        return true;
    }
    return kx_obj_get_complex_maybe(o, real, imag);
}

// The raising form of complex_parts_maybe: it returns only once both outputs are set, so callers
// need no check.
void complex_parts(kx_obj_t o, kx_float_t *real, kx_float_t *imag) {
    if (!complex_parts_maybe(o, real, imag)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("can't convert %s to complex"), kx_obj_get_type_str(o));
    }
}

// complex(), complex(text), complex(number or complex), complex(real, imag).
kx_obj_t complex_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    // At most two positional arguments and no keywords, which is what makes the args[0] and
    // args[1] reads below valid.
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 2, false));
    if (n_args == 0) {
        return kx_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        // Text is parsed as a number only when it is the sole argument; with two arguments both go
        // through complex_parts.
        if (kx_obj_is_str(args[0])) {
            size_t len;
            const auto *text = reinterpret_cast<const char *>(kx_obj_str_get_data_no_check(args[0], &len));
            return kx_parse_num_decimal(text, len, true, true, nullptr);
        }
        // Complex objects are read-only from Python, so the argument itself can serve as the
        // result instead of a copy.
        if (kx_obj_is_exact_type(args[0], &kx_type_complex)) {
            return args[0];
        }
    }
    kx_float_t real, imag;
    complex_parts(args[0], &real, &imag);
    if (n_args == 2) {
        // real + imag * 1j, where both may be complex.
        kx_float_t b_real, b_imag;
        // Multiplying imag by 1j turns its real part into an imaginary one and its imaginary part
        // into a negated real one. For complex(1+2j, 3+4j), real is 1 - 4 = -3 and imag is 2 + 3 =
        // 5.
        complex_parts(args[1], &b_real, &b_imag);
        real -= b_imag;
        imag += b_real;
    }
    return kx_obj_new_complex(real, imag);
}

void complex_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    kx_float_t real, imag;
    kx_obj_complex_get(self, &real, &imag);
    // A zero real part is left out together with the parentheses, so only the imaginary part and
    // the "j" are printed.
    if (real == 0) {
        kx_print_float(print, imag, 'g', 0, 0, -1, 99);
        kx_print_str(print, "j");
        return;
    }
    kx_print_str(print, "(");
    kx_print_float(print, real, 'g', 0, 0, -1, 99);
    // The sign flag supplies the "+" between the parts; without it a positive imaginary part would
    // run into the digits of the real one.
    kx_print_float(print, imag, 'g', KX_PRINT_FLAG_SHOW_SIGN, 0, -1, 99);
    kx_print_str(print, "j)");
}

kx_obj_t complex_unary_op(kx_unary_op_t op, kx_obj_t self) {
    kx_float_t real, imag;
    kx_obj_complex_get(self, &real, &imag);
    switch (op) {
    case KX_UNARY_OP_POSITIVE:
    case KX_UNARY_OP_COMPLEX_MAYBE:
        return self;
    case KX_UNARY_OP_NEGATIVE:
        return kx_obj_new_complex(-real, -imag);
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(real != 0 || imag != 0);
    case KX_UNARY_OP_HASH:
        // XOR ignores the order of the parts, so 1+2j and 2+1j share a hash; equality tells them
        // apart.
        return KX_OBJ_NEW_SMALL_INT(kx_float_hash(real) ^ kx_float_hash(imag));
    case KX_UNARY_OP_ABS:
        // hypot rather than sqrt(re*re + im*im): the same value, without overflowing the squares.
        return kx_obj_new_float(std::hypot(real, imag));
    default:
        // Null reports that the operation is not handled here.
        return KX_OBJ_NULL;
    }
}

kx_obj_t complex_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    kx_float_t real, imag;
    // Only the left operand is unpacked; the right one stays an object because the shared function
    // converts it itself.
    kx_obj_complex_get(lhs, &real, &imag);
    return kx_obj_complex_binary_op(op, real, imag, rhs);
}

void complex_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        return; // store or delete: the parts are read-only
    }
    const auto *c = KX_OBJ_TO_PTR<kx_obj_complex_t>(self);
    if (attr == KX_QSTR_real) {
        dest[0] = kx_obj_new_float(c->real);
    } else if (attr == KX_QSTR_imag) {
        dest[0] = kx_obj_new_float(c->imag);
    } else {
        dest[1] = KX_OBJ_SENTINEL; // go on to the methods
    }
}

kx_obj_t complex_conjugate(kx_obj_t self) {
    const auto *c = KX_OBJ_TO_PTR<kx_obj_complex_t>(self);
    return kx_obj_new_complex(c->real, -c->imag);
}
KX_DEFINE_CONST_FUN_OBJ_1(complex_conjugate_obj, complex_conjugate);

const kx_rom_map_elem_t complex_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_conjugate), KX_ROM_PTR(&complex_conjugate_obj)},
};
KX_DEFINE_CONST_DICT(complex_locals_dict, complex_locals_dict_table);

// lhs ** rhs by the polar form.
kx_obj_t complex_power(kx_float_t a, kx_float_t b, kx_float_t c, kx_float_t d) {
    // A zero base has no logarithm, so it is settled before the polar form. 0**0 gives 1 and 0**2
    // gives 0, while a negative or non-real exponent raises.
    if (a == 0 && b == 0) {
        if (d == 0 && c >= 0) {
            return kx_obj_new_complex(c == 0 ? 1 : 0, 0);
        }
        kx_raise_msg(&kx_type_ZeroDivisionError, KX_ERROR_TEXT("0.0 to a complex power"));
    }
    // The logarithm of a+bi is ln_abs + theta*i. Multiplied by c+di, its real part becomes the
    // exponent of the magnitude and its imaginary part the angle. For 1j**2, ln_abs is 0 and theta
    // pi/2, so the magnitude is 1 and the angle pi: -1, with an imaginary part that is only close
    // to 0 after rounding.
    const kx_float_t ln_abs = std::log(std::hypot(a, b));
    // atan2 takes the quadrant from both signs and copes with a == 0. The result is the principal
    // value: -8 to the power 1/3 has theta pi, hence angle pi/3 and about 1+1.73j, not -2.
    const kx_float_t theta = std::atan2(b, a);
    const kx_float_t magnitude = std::exp(c * ln_abs - theta * d);
    const kx_float_t angle = d * ln_abs + c * theta;
    return kx_obj_new_complex(magnitude * std::cos(angle), magnitude * std::sin(angle));
}

kx_obj_t complex_divide(kx_float_t a, kx_float_t b, kx_float_t c, kx_float_t d) {
    // A purely real divisor needs just two divisions and no squares. Only a divisor with both
    // parts zero is an error.
    if (d == 0) {
        if (c == 0) {
            kx_raise_msg(&kx_type_ZeroDivisionError, KX_ERROR_TEXT("complex divide by zero"));
        }
        return kx_obj_new_complex(a / c, b / c);
    }
    // Dividing by d*i is multiplying by -i/d, which swaps the parts: (4+2j)/2j gives 2/2 = 1 and
    // -4/2 = -2, so 1-2j.
    if (c == 0) {
        return kx_obj_new_complex(b / d, -a / d);
    }
    // Both sides are multiplied by the conjugate of the divisor, which makes the denominator real.
    // For (1+2j)/(3+4j) it is 25, and the parts are 11/25 = 0.44 and 2/25 = 0.08.
    const kx_float_t denom = c * c + d * d;
    return kx_obj_new_complex((a * c + b * d) / denom, (b * c - a * d) / denom);
}

} // namespace

kx_obj_t kx_obj_new_complex(kx_float_t real, kx_float_t imag) {
    kx_obj_complex_t *o = kx_obj_malloc(kx_obj_complex_t, &kx_type_complex);
    o->real = real;
    o->imag = imag;
    return KX_OBJ_FROM_PTR(o);
}

// The cast checks nothing, so o must already be a complex object; values of other types belong in
// complex_parts_maybe.
void kx_obj_complex_get(kx_obj_t o, kx_float_t *real, kx_float_t *imag) {
    const auto *c = KX_OBJ_TO_PTR<kx_obj_complex_t>(o);
    *real = c->real;
    *imag = c->imag;
}

kx_obj_t kx_obj_complex_binary_op(kx_binary_op_t op, kx_float_t lhs_real, kx_float_t lhs_imag, kx_obj_t rhs) {
    kx_float_t rhs_real, rhs_imag;
    // Conversion comes before the operation is looked at, so an unsuitable right operand gives
    // null even for floor division, which would otherwise raise.
    if (!complex_parts_maybe(rhs, &rhs_real, &rhs_imag)) {
        return KX_OBJ_NULL;
    }
    // An in-place operation is computed as its plain counterpart and yields a new object, since
    // the operands are never modified. The fixed distance works only while both groups of
    // operations keep the same order in the enum.
    if (op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER) {
        op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
    }
    switch (op) {
    case KX_BINARY_OP_EQUAL:
        return kx_obj_new_bool(lhs_real == rhs_real && lhs_imag == rhs_imag);
    case KX_BINARY_OP_ADD:
        return kx_obj_new_complex(lhs_real + rhs_real, lhs_imag + rhs_imag);
    case KX_BINARY_OP_SUBTRACT:
        return kx_obj_new_complex(lhs_real - rhs_real, lhs_imag - rhs_imag);
    case KX_BINARY_OP_MULTIPLY:
        return kx_obj_new_complex(lhs_real * rhs_real - lhs_imag * rhs_imag,
                                  lhs_real * rhs_imag + lhs_imag * rhs_real);
    case KX_BINARY_OP_TRUE_DIVIDE:
        return complex_divide(lhs_real, lhs_imag, rhs_real, rhs_imag);
    case KX_BINARY_OP_FLOOR_DIVIDE:
        // This case has no break and relies on the raise not returning; otherwise control would
        // run on into the power case.
        kx_raise_TypeError(KX_ERROR_TEXT("can't truncate-divide a complex number"));
    case KX_BINARY_OP_POWER:
        return complex_power(lhs_real, lhs_imag, rhs_real, rhs_imag);
    default:
        return KX_OBJ_NULL;
    }
}

// The irreflexive flag matches the equality above: a NaN part is unequal to itself, so a complex
// object can differ from itself.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_complex, KX_QSTR_complex,
                         KX_TYPE_FLAG_EQ_IRREFLEXIVE | KX_TYPE_FLAG_EQ_ANY_TYPE, make_new, complex_make_new,
                         print, complex_print, unary_op, complex_unary_op, binary_op, complex_binary_op, attr,
                         complex_attr, locals_dict, &complex_locals_dict);
