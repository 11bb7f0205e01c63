// Runtime operations: unary and binary operators, the iteration protocol, and the raise
// helpers.
//
// Small integers are computed inline without allocating or calling a slot; everything else is
// dispatched through the type records, with in-place operations falling back to the plain ones
// and plain arithmetic to the reflected form of the right operand.
#include "py/runtime.h"

#include <cmath>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"

// ---------------------------------------------------------------------------------------------
// Unary operations.

namespace {

kx_obj_t small_int_unary_op(kx_unary_op_t op, kx_obj_t o) {
    const kx_int_t v = KX_OBJ_SMALL_INT_VALUE(o);
    switch (op) {
    case KX_UNARY_OP_POSITIVE:
    case KX_UNARY_OP_HASH:
    case KX_UNARY_OP_INT_MAYBE:
        return o;
    case KX_UNARY_OP_NEGATIVE:
        return kx_obj_new_int(-v); // -(-2^30) needs a long int
    case KX_UNARY_OP_ABS:
        return v >= 0 ? o : kx_obj_new_int(-v);
    case KX_UNARY_OP_INVERT:
        return KX_OBJ_NEW_SMALL_INT(~v);
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(v != 0);
    default:
        return KX_OBJ_NULL;
    }
}

} // namespace

kx_obj_t kx_unary_op(kx_unary_op_t op, kx_obj_t arg) {
    if (op == KX_UNARY_OP_NOT) {
        return kx_obj_new_bool(!kx_obj_is_true(arg));
    }
    const kx_obj_type_t *type = kx_obj_get_type(arg);
    kx_obj_t result = KX_OBJ_NULL;
    if (kx_obj_is_small_int(arg)) {
        result = small_int_unary_op(op, arg);
    } else if (op == KX_UNARY_OP_HASH && kx_obj_is_str_or_bytes(arg)) {
        result = KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(kx_obj_str_get_hash(arg)));
    } else if (KX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        result = KX_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
    } else if (op == KX_UNARY_OP_HASH) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(arg)); // identity hash
    }
    if (result != KX_OBJ_NULL) {
        return result;
    }
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return KX_OBJ_TRUE;
    case KX_UNARY_OP_INT_MAYBE:
    case KX_UNARY_OP_FLOAT_MAYBE:
    case KX_UNARY_OP_COMPLEX_MAYBE:
        return KX_OBJ_NULL;
    default:
        kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported type for %q: '%s'"),
                                static_cast<qstr>(kx_unary_op_method_name[op]), kx_obj_get_type_str(arg));
    }
}

// ---------------------------------------------------------------------------------------------
// Binary operations.

namespace {

[[noreturn]] void raise_negative_shift() {
    kx_raise_ValueError(KX_ERROR_TEXT("negative shift count"));
}

// Dispatches op again with the left operand turned into a long int.
kx_obj_t promote(kx_binary_op_t op, kx_int_t lhs, kx_obj_t rhs) {
    return kx_binary_op(op, kx_obj_new_int_from_ll(lhs), rhs);
}

kx_obj_t small_int_power(kx_binary_op_t op, kx_int_t base, kx_int_t exponent, kx_obj_t rhs) {
    if (exponent < 0) {
        return kx_obj_float_binary_op(KX_BINARY_OP_POWER, static_cast<kx_float_t>(base), rhs);
    }
    long long result = 1;
    long long square = base;
    for (kx_int_t e = exponent; e != 0; e >>= 1) {
        if (e & 1) {
            result *= square;
            if (result < INT32_MIN || result > INT32_MAX) {
                return promote(op, base, rhs);
            }
        }
        if (e > 1) {
            square *= square;
            if (square < INT32_MIN || square > INT32_MAX) {
                return promote(op, base, rhs);
            }
        }
    }
    return kx_obj_new_int(static_cast<kx_int_t>(result));
}

// Both operands small ints; null for codes that small ints don't support.
kx_obj_t small_int_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const kx_int_t a = KX_OBJ_SMALL_INT_VALUE(lhs);
    const kx_int_t b = KX_OBJ_SMALL_INT_VALUE(rhs);
    if (op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER) {
        op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
    }
    switch (op) {
    case KX_BINARY_OP_LESS:
        return kx_obj_new_bool(a < b);
    case KX_BINARY_OP_MORE:
        return kx_obj_new_bool(a > b);
    case KX_BINARY_OP_LESS_EQUAL:
        return kx_obj_new_bool(a <= b);
    case KX_BINARY_OP_MORE_EQUAL:
        return kx_obj_new_bool(a >= b);
    case KX_BINARY_OP_OR:
        return KX_OBJ_NEW_SMALL_INT(a | b);
    case KX_BINARY_OP_XOR:
        return KX_OBJ_NEW_SMALL_INT(a ^ b);
    case KX_BINARY_OP_AND:
        return KX_OBJ_NEW_SMALL_INT(a & b);
    case KX_BINARY_OP_ADD:
        return kx_obj_new_int(a + b);
    case KX_BINARY_OP_SUBTRACT:
        return kx_obj_new_int(a - b);
    case KX_BINARY_OP_MULTIPLY: {
        long long product = static_cast<long long>(a) * b;
        if (product < INT32_MIN || product > INT32_MAX) {
            return promote(op, a, rhs);
        }
        return kx_obj_new_int(static_cast<kx_int_t>(product));
    }
    case KX_BINARY_OP_LSHIFT:
        if (b < 0) {
            raise_negative_shift();
        }
        if (b < 32 && a >= (KX_SMALL_INT_MIN >> b) && a <= (KX_SMALL_INT_MAX >> b)) {
            return KX_OBJ_NEW_SMALL_INT(a << b);
        }
        return promote(op, a, rhs);
    case KX_BINARY_OP_RSHIFT:
        if (b < 0) {
            raise_negative_shift();
        }
        return KX_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
    case KX_BINARY_OP_FLOOR_DIVIDE:
        if (b == 0) {
            kx_raise_ZeroDivisionError();
        }
        return kx_obj_new_int(kx_small_int_floor_divide(a, b));
    case KX_BINARY_OP_MODULO:
        if (b == 0) {
            kx_raise_ZeroDivisionError();
        }
        return KX_OBJ_NEW_SMALL_INT(kx_small_int_modulo(a, b));
    case KX_BINARY_OP_TRUE_DIVIDE:
        if (b == 0) {
            kx_raise_ZeroDivisionError();
        }
        return kx_obj_new_float(static_cast<kx_float_t>(a) / static_cast<kx_float_t>(b));
    case KX_BINARY_OP_POWER:
        return small_int_power(op, a, b, rhs);
    case KX_BINARY_OP_DIVMOD: {
        if (b == 0) {
            kx_raise_ZeroDivisionError();
        }
        kx_obj_t items[2] = {kx_obj_new_int(kx_small_int_floor_divide(a, b)),
                             KX_OBJ_NEW_SMALL_INT(kx_small_int_modulo(a, b))};
        return kx_obj_new_tuple(2, items);
    }
    default:
        return KX_OBJ_NULL;
    }
}

bool is_inplace(kx_binary_op_t op) {
    return op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER;
}
bool is_plain_arithmetic(kx_binary_op_t op) {
    return op >= KX_BINARY_OP_OR && op <= KX_BINARY_OP_POWER;
}
bool is_reverse(kx_binary_op_t op) {
    return op >= KX_BINARY_OP_REVERSE_OR && op <= KX_BINARY_OP_REVERSE_POWER;
}

kx_obj_t exception_match(kx_obj_t lhs, kx_obj_t rhs, bool *supported) {
    *supported = true;
    if (kx_obj_is_exception_type(rhs)) {
        return kx_obj_new_bool(kx_obj_exception_match(lhs, KX_OBJ_TO_PTR<kx_obj_type_t>(rhs)));
    }
    if (kx_obj_is_exact_type(rhs, &kx_type_tuple)) {
        size_t len;
        kx_obj_t *items;
        kx_obj_tuple_get(rhs, &len, &items);
        for (size_t i = 0; i < len; ++i) {
            if (!kx_obj_is_exception_type(items[i])) {
                *supported = false;
                return KX_OBJ_NULL;
            }
            if (kx_obj_exception_match(lhs, KX_OBJ_TO_PTR<kx_obj_type_t>(items[i]))) {
                return KX_OBJ_TRUE;
            }
        }
        return KX_OBJ_FALSE;
    }
    *supported = false;
    return KX_OBJ_NULL;
}

void swap(kx_obj_t &a, kx_obj_t &b) {
    kx_obj_t t = a;
    a = b;
    b = t;
}

[[noreturn]] void raise_unsupported(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            static_cast<qstr>(kx_binary_op_method_name[op]), kx_obj_get_type_qstr(lhs),
                            kx_obj_get_type_qstr(rhs));
}

kx_obj_t contains_by_iteration(kx_obj_t container, kx_obj_t needle) {
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(container, &iter_buf);
    kx_obj_t item;
    while ((item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION) {
        if (kx_obj_equal(item, needle)) {
            return KX_OBJ_TRUE;
        }
    }
    return KX_OBJ_FALSE;
}

} // namespace

kx_obj_t kx_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    // The compiler writes these two as IN or IS followed by NOT; native callers get the same.
    if (op == KX_BINARY_OP_NOT_IN || op == KX_BINARY_OP_IS_NOT) {
        kx_binary_op_t positive = op == KX_BINARY_OP_NOT_IN ? KX_BINARY_OP_IN : KX_BINARY_OP_IS;
        return kx_obj_new_bool(!kx_obj_is_true(kx_binary_op(positive, lhs, rhs)));
    }
    if (op == KX_BINARY_OP_EQUAL || op == KX_BINARY_OP_NOT_EQUAL) {
        return kx_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == KX_BINARY_OP_IS) {
        return kx_obj_new_bool(lhs == rhs);
    }
    if (op == KX_BINARY_OP_EXCEPTION_MATCH) {
        bool supported;
        kx_obj_t result = exception_match(lhs, rhs, &supported);
        if (supported) {
            return result;
        }
        raise_unsupported(op, lhs, rhs);
    }
    if (kx_obj_is_small_int(lhs)) {
        kx_obj_t result = KX_OBJ_NULL;
        if (kx_obj_is_small_int(rhs)) {
            result = small_int_binary_op(op, lhs, rhs);
        } else if (kx_obj_is_float(rhs)) {
            result = kx_obj_float_binary_op(op, static_cast<kx_float_t>(KX_OBJ_SMALL_INT_VALUE(lhs)), rhs);
        }
        if (result != KX_OBJ_NULL) {
            return result;
        }
    }
    if (op == KX_BINARY_OP_IN) {
        op = KX_BINARY_OP_CONTAINS;
        swap(lhs, rhs);
    }
    for (;;) {
        const kx_obj_type_t *type = kx_obj_get_type(lhs);
        if (KX_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            kx_obj_t result = KX_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (result != KX_OBJ_NULL) {
                return result;
            }
        }
        if (is_inplace(op)) {
            op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
        } else if (is_plain_arithmetic(op)) {
            op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_REVERSE_DISTANCE);
            swap(lhs, rhs);
        } else {
            break;
        }
    }
    if (is_reverse(op)) {
        op = static_cast<kx_binary_op_t>(op - KX_BINARY_OP_REVERSE_DISTANCE);
        swap(lhs, rhs);
    }
    if (op == KX_BINARY_OP_CONTAINS) {
        return contains_by_iteration(lhs, rhs);
    }
    raise_unsupported(op, lhs, rhs);
}

// ---------------------------------------------------------------------------------------------
// Iteration.

kx_obj_t kx_getiter(kx_obj_t o, kx_obj_iter_buf_t *iter_buf) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    const uint16_t kind = type->flags & KX_TYPE_FLAG_ITER_MASK;
    if (kind & KX_TYPE_FLAG_ITER_NEXT) {
        return o; // its own iterator (including streams)
    }
    if (KX_OBJ_TYPE_HAS_SLOT(type, iter)) {
        if (iter_buf == nullptr) {
            iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
        }
        kx_getiter_fun_t getiter = kind == KX_TYPE_FLAG_ITER_IS_CUSTOM
                                       ? KX_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->getiter
                                       : KX_OBJ_TYPE_GET_ITER_SLOT(type, getiter);
        kx_obj_t iter = getiter(o, iter_buf);
        if (iter != KX_OBJ_NULL) {
            return iter;
        }
    }
    // Objects with only __getitem__ get an index-calling iterator here once method lookup exists.
    kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' object isn't iterable"), static_cast<qstr>(type->name));
}

kx_obj_t kx_iternext(kx_obj_t iter) {
    kx_cstack_check();
    const kx_obj_type_t *type = kx_obj_get_type(iter);
    const uint16_t kind = type->flags & KX_TYPE_FLAG_ITER_MASK;
    if (kind == KX_TYPE_FLAG_ITER_IS_ITERNEXT || kind == KX_TYPE_FLAG_ITER_IS_CUSTOM) {
        KX_STATE_THREAD(stop_iteration_arg) = KX_OBJ_NULL;
        return kind == KX_TYPE_FLAG_ITER_IS_ITERNEXT
                   ? KX_OBJ_TYPE_GET_ITER_SLOT(type, iternext)(iter)
                   : KX_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->iternext(iter);
    }
    // Streams (their line reader) and objects with a __next__ method join here with the stream
    // layer and method lookup.
    kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' object isn't an iterator"), static_cast<qstr>(type->name));
}

// ---------------------------------------------------------------------------------------------
// Raising.

void kx_raise_o(kx_obj_t exc) {
    nlr_raise(exc);
}

void kx_raise_msg(const kx_obj_type_t *exc_type, kx_rom_error_text_t msg) {
    kx_raise_o(kx_obj_new_exception_msg(exc_type, msg));
}

void kx_raise_msg_varg(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    kx_obj_t exc = kx_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    kx_raise_o(exc);
}

void kx_raise_msg_vlist(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, va_list args) {
    kx_raise_o(kx_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void kx_raise_msg_str(const kx_obj_type_t *exc_type, const char *text) {
    if (text == nullptr) {
        kx_raise_o(kx_obj_new_exception(exc_type));
    }
    kx_raise_msg_varg(exc_type, KX_ERROR_TEXT("%s"), text);
}

void kx_raise_type_arg(const kx_obj_type_t *exc_type, kx_obj_t arg) {
    kx_raise_o(kx_obj_new_exception_args(exc_type, 1, &arg));
}

void kx_raise_ValueError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_ValueError, msg);
}
void kx_raise_TypeError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_TypeError, msg);
}
void kx_raise_AttributeError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_AttributeError, msg);
}
void kx_raise_RuntimeError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_RuntimeError, msg);
}
void kx_raise_IndexError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_IndexError, msg);
}
void kx_raise_NotImplementedError(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_NotImplementedError, msg);
}

#define KX_DEFINE_RAISE_VARG(exc_name)                                                                       \
    void kx_raise_##exc_name##_varg(kx_rom_error_text_t fmt, ...) {                                          \
        va_list args;                                                                                        \
        va_start(args, fmt);                                                                                 \
        kx_obj_t exc = kx_obj_new_exception_msg_vlist(&kx_type_##exc_name, fmt, args);                       \
        va_end(args);                                                                                        \
        kx_raise_o(exc);                                                                                     \
    }

KX_DEFINE_RAISE_VARG(ValueError)
KX_DEFINE_RAISE_VARG(TypeError)
KX_DEFINE_RAISE_VARG(RuntimeError)
KX_DEFINE_RAISE_VARG(IndexError)
KX_DEFINE_RAISE_VARG(NotImplementedError)
KX_DEFINE_RAISE_VARG(OverflowError)

void kx_raise_ZeroDivisionError() {
    kx_raise_msg(&kx_type_ZeroDivisionError, KX_ERROR_TEXT("division by zero"));
}

void kx_raise_TypeError_int_conversion(kx_obj_t arg) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("can't convert %s to int"), kx_obj_get_type_str(arg));
}

void kx_raise_recursion_depth() {
    kx_raise_RuntimeError(KX_ERROR_TEXT("maximum recursion depth exceeded"));
}
