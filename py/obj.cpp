// Generic object operations: type lookup, identity, allocation, printing, truth, equality,
// length, subscription, index normalisation and conversions.
//
// Everything here works on any handle and reaches the built-in types only through their type
// records. Identical handles, small integers and strings are answered without calling a slot.
#include "py/obj.h"
#include "py/objcomplex.h"

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/shared/background_callback.h"

// ---------------------------------------------------------------------------------------------
// Special-method names of the operation codes, as qstr numbers of the static pool (below 256).

namespace {
template <qstr Q> constexpr uint8_t method_qstr() {
    static_assert(Q < 256, "special-method names are static qstrs");
    return static_cast<uint8_t>(Q);
}
} // namespace

// clang-format off
const uint8_t kx_unary_op_method_name[KX_UNARY_OP_NUM_RUNTIME] = {
    method_qstr<KX_QSTR___pos__>(), method_qstr<KX_QSTR___neg__>(), method_qstr<KX_QSTR___invert__>(),
    KX_QSTRnull, // not
    method_qstr<KX_QSTR___bool__>(), method_qstr<KX_QSTR___len__>(), method_qstr<KX_QSTR___hash__>(),
    method_qstr<KX_QSTR___abs__>(), method_qstr<KX_QSTR___int__>(), method_qstr<KX_QSTR___float__>(),
    method_qstr<KX_QSTR___complex__>(),
    KX_QSTRnull, // sizeof
};

const uint8_t kx_binary_op_method_name[KX_BINARY_OP_NUM_RUNTIME] = {
    // comparisons 0-5
    method_qstr<KX_QSTR___lt__>(), method_qstr<KX_QSTR___gt__>(), method_qstr<KX_QSTR___eq__>(),
    method_qstr<KX_QSTR___le__>(), method_qstr<KX_QSTR___ge__>(), method_qstr<KX_QSTR___ne__>(),
    // IN, IS, EXCEPTION_MATCH and the in-place bitwise operations 6-13
    0, 0, 0, 0, 0, 0, 0, 0,
    // in-place arithmetic 14-21
    method_qstr<KX_QSTR___iadd__>(), method_qstr<KX_QSTR___isub__>(), 0, 0, 0, 0, 0, 0,
    // plain operations 22-36
    method_qstr<KX_QSTR___or__>(), method_qstr<KX_QSTR___xor__>(), method_qstr<KX_QSTR___and__>(),
    method_qstr<KX_QSTR___lshift__>(), method_qstr<KX_QSTR___rshift__>(), method_qstr<KX_QSTR___add__>(),
    method_qstr<KX_QSTR___sub__>(), method_qstr<KX_QSTR___mul__>(), method_qstr<KX_QSTR___matmul__>(),
    method_qstr<KX_QSTR___floordiv__>(), method_qstr<KX_QSTR___truediv__>(), method_qstr<KX_QSTR___mod__>(),
    method_qstr<KX_QSTR___pow__>(), method_qstr<KX_QSTR___divmod__>(), method_qstr<KX_QSTR___contains__>(),
    // reflected operations 37-49
    method_qstr<KX_QSTR___ror__>(), method_qstr<KX_QSTR___rxor__>(), method_qstr<KX_QSTR___rand__>(),
    method_qstr<KX_QSTR___rlshift__>(), method_qstr<KX_QSTR___rrshift__>(), method_qstr<KX_QSTR___radd__>(),
    method_qstr<KX_QSTR___rsub__>(), method_qstr<KX_QSTR___rmul__>(), method_qstr<KX_QSTR___rmatmul__>(),
    method_qstr<KX_QSTR___rfloordiv__>(), method_qstr<KX_QSTR___rtruediv__>(), method_qstr<KX_QSTR___rmod__>(),
    method_qstr<KX_QSTR___rpow__>(),
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// Type inspection.

const kx_obj_type_t *const kx_obj_immediate_types[4] = {&kx_type_str, &kx_type_NoneType, &kx_type_str,
                                                        &kx_type_bool};

qstr kx_obj_get_type_qstr(kx_obj_t o) {
    return kx_obj_get_type(o)->name;
}

const char *kx_obj_get_type_str(kx_obj_t o) {
    return qstr_str(kx_obj_get_type_qstr(o));
}

bool kx_obj_is_callable(kx_obj_t o) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    if (!KX_OBJ_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // An instance of a run-time class is callable only when its class defines __call__.
    if (KX_OBJ_TYPE_GET_SLOT(type, call) == kx_obj_instance_call) {
        return kx_obj_instance_is_callable(o);
    }
    return true;
}

kx_obj_t kx_obj_id(kx_obj_t o) {
    if (!kx_obj_is_obj(o)) {
        return kx_obj_new_int(static_cast<kx_int_t>(o));
    }
    return kx_obj_new_int_from_uint(o);
}

kx_obj_t kx_identity(kx_obj_t x) {
    return x;
}

// ---------------------------------------------------------------------------------------------
// Allocation.

void *kx_obj_malloc_helper(size_t num_bytes, const kx_obj_type_t *type) {
    auto *base = static_cast<kx_obj_base_t *>(m_malloc(num_bytes));
    base->type = type;
    return base;
}

void *kx_obj_malloc_with_finaliser_helper(size_t num_bytes, const kx_obj_type_t *type) {
    auto *base = static_cast<kx_obj_base_t *>(m_malloc_with_finaliser(num_bytes));
    base->type = type;
    return base;
}

// ---------------------------------------------------------------------------------------------
// Printing.

void kx_obj_print_helper(const kx_print_t *print, kx_obj_t o, kx_print_kind_t kind) {
    kx_cstack_check();
    background_callback_run_all();
    if (KX_STATE_THREAD(kx_pending_exception) != KX_OBJ_NULL) {
        return; // a Ctrl-C or reload is about to be raised: print nothing more
    }
    if (o == KX_OBJ_NULL) {
        kx_print_str(print, "(nil)");
        return;
    }
    const kx_obj_type_t *type = kx_obj_get_type(o);
    if (kind == PRINT_JSON && !(type->flags & KX_TYPE_FLAG_JSON)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("can't convert %q to %q"), type->name, KX_QSTR_json);
    }
    if (KX_OBJ_TYPE_HAS_SLOT(type, print)) {
        KX_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        kx_printf(print, "<%q>", static_cast<qstr>(type->name));
    }
}

void kx_obj_print(kx_obj_t o, kx_print_kind_t kind) {
    kx_obj_print_helper(&kx_sys_stdout_print, o, kind);
}

// ---------------------------------------------------------------------------------------------
// Truth and equality.

bool kx_obj_is_true(kx_obj_t o) {
    if (o == KX_OBJ_FALSE || o == KX_OBJ_NONE) {
        return false;
    }
    if (o == KX_OBJ_TRUE) {
        return true;
    }
    if (kx_obj_is_small_int(o)) {
        return KX_OBJ_SMALL_INT_VALUE(o) != 0;
    }
    const kx_obj_type_t *type = kx_obj_get_type(o);
    if (KX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        kx_obj_t result = KX_OBJ_TYPE_GET_SLOT(type, unary_op)(KX_UNARY_OP_BOOL, o);
        if (result != KX_OBJ_NULL) {
            return result == KX_OBJ_TRUE;
        }
    }
    kx_obj_t len = kx_obj_len_maybe(o);
    return len != KX_OBJ_NEW_SMALL_INT(0);
}

namespace {

// One attempt at comparing with left's binary operation; null when it yields nothing.
kx_obj_t equality_attempt(kx_binary_op_t op, kx_obj_t left, kx_obj_t right) {
    const kx_obj_type_t *type = kx_obj_get_type(left);
    if (!KX_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return KX_OBJ_NULL;
    }
    if (!(type->flags & KX_TYPE_FLAG_EQ_ANY_TYPE) && type != kx_obj_get_type(right)) {
        return KX_OBJ_NULL;
    }
    // Containers compare their items through here: nesting as deep as the data goes.
    kx_cstack_check();
    kx_binary_op_fun_t binary_op = KX_OBJ_TYPE_GET_SLOT(type, binary_op);
    if (op == KX_BINARY_OP_NOT_EQUAL && (type->flags & KX_TYPE_FLAG_EQ_OWN_NE)) {
        kx_obj_t result = binary_op(KX_BINARY_OP_NOT_EQUAL, left, right);
        if (result != KX_OBJ_NULL) {
            return result;
        }
    }
    kx_obj_t result = binary_op(KX_BINARY_OP_EQUAL, left, right);
    if (result == KX_OBJ_NULL || op == KX_BINARY_OP_EQUAL) {
        return result;
    }
    return kx_obj_is_true(result) ? KX_OBJ_FALSE : KX_OBJ_TRUE;
}

} // namespace

kx_obj_t kx_obj_equal_not_equal(kx_binary_op_t op, kx_obj_t o1, kx_obj_t o2) {
    const kx_obj_t equal_answer = op == KX_BINARY_OP_EQUAL ? KX_OBJ_TRUE : KX_OBJ_FALSE;
    const kx_obj_t unequal_answer = op == KX_BINARY_OP_EQUAL ? KX_OBJ_FALSE : KX_OBJ_TRUE;

    if (o1 == o2 &&
        (kx_obj_is_small_int(o1) || !(kx_obj_get_type(o1)->flags & KX_TYPE_FLAG_EQ_IRREFLEXIVE))) {
        return equal_answer;
    }
    bool forward = true;
    if (kx_obj_is_str(o1)) {
        if (kx_obj_is_str(o2)) {
            return kx_obj_str_equal(o1, o2) ? equal_answer : unequal_answer;
        }
        forward = false;
    } else if (kx_obj_is_small_int(o1)) {
        if (kx_obj_is_small_int(o2)) {
            return unequal_answer;
        }
        forward = false;
    }
    kx_obj_t result = KX_OBJ_NULL;
    if (forward) {
        result = equality_attempt(op, o1, o2);
    }
    if (result == KX_OBJ_NULL) {
        result = equality_attempt(op, o2, o1);
    }
    if (result != KX_OBJ_NULL) {
        return result;
    }
    return o1 == o2 ? equal_answer : unequal_answer;
}

bool kx_obj_equal(kx_obj_t o1, kx_obj_t o2) {
    return kx_obj_is_true(kx_obj_equal_not_equal(KX_BINARY_OP_EQUAL, o1, o2));
}

kx_obj_t kx_obj_hash(kx_obj_t o) {
    return kx_unary_op(KX_UNARY_OP_HASH, o);
}

// ---------------------------------------------------------------------------------------------
// Length and subscription.

kx_obj_t kx_obj_len_maybe(kx_obj_t o) {
    // A heap bytes object answers its length field directly (the type has no unary_op).
    if (kx_obj_is_exact_type(o, &kx_type_bytes)) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(KX_OBJ_TO_PTR<kx_obj_str_t>(o)->len));
    }
    const kx_obj_type_t *type = kx_obj_get_type(o);
    if (!KX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return KX_OBJ_NULL;
    }
    return KX_OBJ_TYPE_GET_SLOT(type, unary_op)(KX_UNARY_OP_LEN, o);
}

kx_obj_t kx_obj_len(kx_obj_t o) {
    kx_obj_t len = kx_obj_len_maybe(o);
    if (len == KX_OBJ_NULL) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("object of type '%s' has no len()"), kx_obj_get_type_str(o));
    }
    return len;
}

kx_obj_t kx_obj_subscr(kx_obj_t o, kx_obj_t index, kx_obj_t value) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    if (KX_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        kx_obj_t result = KX_OBJ_TYPE_GET_SLOT(type, subscr)(o, index, value);
        if (result != KX_OBJ_NULL) {
            return result;
        }
    }
    if (value == KX_OBJ_SENTINEL) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("'%s' object isn't subscriptable"), kx_obj_get_type_str(o));
    } else if (value == KX_OBJ_NULL) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("'%s' object doesn't support item deletion"),
                                kx_obj_get_type_str(o));
    } else {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("'%s' object doesn't support item assignment"),
                                kx_obj_get_type_str(o));
    }
}

size_t kx_get_index(const kx_obj_type_t *type, size_t len, kx_obj_t index, bool is_slice) {
    kx_int_t i;
    if (kx_obj_is_small_int(index)) {
        i = KX_OBJ_SMALL_INT_VALUE(index);
    } else if (!kx_obj_get_int_maybe(index, &i)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q indices must be integers, not %s"),
                                static_cast<qstr>(type->name), kx_obj_get_type_str(index));
    }
    const kx_int_t n = static_cast<kx_int_t>(len);
    if (i < 0) {
        i += n;
    }
    if (is_slice) {
        return static_cast<size_t>(i < 0 ? 0 : (i > n ? n : i));
    }
    if (i < 0 || i >= n) {
        kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_index);
    }
    return static_cast<size_t>(i);
}

namespace {

// Iterates any object with a length and a subscription, asking for the length at every step so
// that the object may change size while it is iterated.
struct generic_subscript_it_t {
    kx_obj_polymorph_iter_t base;
    kx_obj_t obj;
    size_t cur;
};
static_assert(sizeof(generic_subscript_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t generic_subscript_iternext(kx_obj_t self) {
    auto *it = KX_OBJ_TO_PTR<generic_subscript_it_t>(self);
    const kx_obj_type_t *type = kx_obj_get_type(it->obj);
    kx_obj_t len = KX_OBJ_TYPE_GET_SLOT(type, unary_op)(KX_UNARY_OP_LEN, it->obj);
    if (static_cast<kx_int_t>(it->cur) >= KX_OBJ_SMALL_INT_VALUE(len)) {
        return KX_OBJ_STOP_ITERATION;
    }
    kx_obj_t index = KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(it->cur));
    it->cur += 1;
    return KX_OBJ_TYPE_GET_SLOT(type, subscr)(it->obj, index, KX_OBJ_SENTINEL);
}

} // namespace

kx_obj_t kx_obj_generic_subscript_getiter(kx_obj_t o, kx_obj_iter_buf_t *iter_buf) {
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<generic_subscript_it_t *>(iter_buf);
    it->base.base.type = &kx_type_polymorph_iter;
    it->base.iternext = generic_subscript_iternext;
    it->obj = o;
    it->cur = 0;
    return KX_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------------------------------------
// Conversions.

namespace {

// An int handle (small or an `int` object) as a machine word.
bool int_value(kx_obj_t o, kx_int_t *value) {
    if (kx_obj_is_small_int(o)) {
        *value = KX_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    if (kx_obj_is_exact_type(o, &kx_type_int)) {
        *value = kx_obj_int_get_checked(o);
        return true;
    }
    return false;
}

} // namespace

bool kx_obj_get_int_maybe(kx_obj_t o, kx_int_t *value) {
    if (o == KX_OBJ_FALSE || o == KX_OBJ_TRUE) {
        *value = o == KX_OBJ_TRUE;
        return true;
    }
    if (int_value(o, value)) {
        return true;
    }
    kx_obj_t converted = kx_unary_op(KX_UNARY_OP_INT_MAYBE, o);
    return converted != KX_OBJ_NULL && int_value(converted, value);
}

kx_int_t kx_obj_get_int(kx_obj_t o) {
    kx_int_t value;
    if (!kx_obj_get_int_maybe(o, &value)) {
        kx_raise_TypeError_int_conversion(o);
    }
    return value;
}

kx_int_t kx_obj_get_int_truncated(kx_obj_t o) {
    if (kx_obj_is_small_int(o)) {
        return KX_OBJ_SMALL_INT_VALUE(o);
    }
    if (kx_obj_is_exact_type(o, &kx_type_int)) {
        return kx_obj_int_get_truncated(o);
    }
    return kx_obj_get_int(o);
}

bool kx_obj_get_float_maybe(kx_obj_t o, kx_float_t *value) {
    if (o == KX_OBJ_FALSE || o == KX_OBJ_TRUE) {
        *value = o == KX_OBJ_TRUE ? 1.0f : 0.0f;
    } else if (kx_obj_is_small_int(o)) {
        *value = static_cast<kx_float_t>(KX_OBJ_SMALL_INT_VALUE(o));
    } else if (kx_obj_is_float(o)) {
        *value = kx_obj_float_get(o);
    } else if (kx_obj_is_exact_type(o, &kx_type_int)) {
        *value = kx_obj_int_as_float_impl(o);
    } else {
        kx_obj_t converted = kx_unary_op(KX_UNARY_OP_FLOAT_MAYBE, o);
        if (!kx_obj_is_float(converted)) {
            return false;
        }
        *value = kx_obj_float_get(converted);
    }
    return true;
}

kx_float_t kx_obj_get_float(kx_obj_t o) {
    kx_float_t value;
    if (!kx_obj_get_float_maybe(o, &value)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("can't convert %s to float"), kx_obj_get_type_str(o));
    }
    return value;
}

bool kx_obj_get_complex_maybe(kx_obj_t o, kx_float_t *real, kx_float_t *imag) {
    if (kx_obj_get_float_maybe(o, real)) {
        *imag = 0.0f;
        return true;
    }
    if (kx_obj_is_exact_type(o, &kx_type_complex)) {
        kx_obj_complex_get(o, real, imag);
        return true;
    }
    // Objects that convert themselves (a class with __complex__) answer the query with a
    // complex object.
    if (kx_obj_is_obj(o) && o != KX_OBJ_NULL && KX_OBJ_TYPE_HAS_SLOT(kx_obj_get_type(o), unary_op)) {
        kx_obj_t c = KX_OBJ_TYPE_GET_SLOT(kx_obj_get_type(o), unary_op)(KX_UNARY_OP_COMPLEX_MAYBE, o);
        if (c != KX_OBJ_NULL && kx_obj_is_exact_type(c, &kx_type_complex)) {
            kx_obj_complex_get(c, real, imag);
            return true;
        }
    }
    return false;
}

void kx_obj_get_complex(kx_obj_t o, kx_float_t *real, kx_float_t *imag) {
    if (!kx_obj_get_complex_maybe(o, real, imag)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("can't convert %s to complex"), kx_obj_get_type_str(o));
    }
}

void kx_obj_get_array(kx_obj_t o, size_t *len, kx_obj_t **items) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    // Tuples and the types derived from them share the tuple's getiter function.
    if (KX_OBJ_TYPE_HAS_SLOT(type, iter) &&
        (type->flags & KX_TYPE_FLAG_ITER_MASK) == KX_TYPE_FLAG_ITER_IS_GETITER &&
        KX_OBJ_TYPE_GET_ITER_SLOT(type, getiter) == kx_obj_tuple_getiter) {
        kx_obj_tuple_get(o, len, items);
        return;
    }
    if (type == &kx_type_list) {
        kx_obj_list_get(o, len, items);
        return;
    }
    kx_raise_TypeError_varg(KX_ERROR_TEXT("object '%s' isn't a tuple or list"), kx_obj_get_type_str(o));
}

void kx_obj_get_array_fixed_n(kx_obj_t o, size_t n, kx_obj_t **items) {
    size_t len;
    kx_obj_get_array(o, &len, items);
    if (len != n) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("requested length %d but object has length %d"),
                                 static_cast<int>(n), static_cast<int>(len));
    }
}

bool kx_get_buffer(kx_obj_t o, kx_buffer_info_t *bufinfo, unsigned flags) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    if (KX_OBJ_TYPE_HAS_SLOT(type, buffer) &&
        KX_OBJ_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & KX_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & KX_BUFFER_RAISE_IF_UNSUPPORTED) {
        kx_raise_TypeError(KX_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}
