// msgpack.ExtType(code, data): an extension value with read/write attributes code and data.
#include <iterator>

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/msgpack/__init__.h"

namespace {

// Implements the Python type for MessagePack extension values: a code and a payload object held
// together. Python construction and attribute stores check the code against the limit below, while
// mod_msgpack_new_exttype stores whatever code it is given, which leaves room for the reserved
// negative types made by unpacking. Printing, hashing and comparison all work from the same two
// fields, so equality and hash have to be changed together.
constexpr kx_int_t kMaxCode = 127;

mod_msgpack_extype_obj_t *native_exttype(kx_obj_t self) {
    return KX_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(self);
}

const kx_arg_t exttype_args[] = {
    {KX_QSTR_code, KX_ARG_INT | KX_ARG_REQUIRED, {}},
    {KX_QSTR_data, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
};

kx_obj_t exttype_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(exttype_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, exttype_args, vals);
    // vals follows the order of exttype_args, so 0 is the code and 1 the data. Codes 0 and 127 are
    // both accepted.
    const kx_int_t code = kx_arg_validate_int_range(vals[0].u_int, 0, kMaxCode, KX_QSTR_code);
    return mod_msgpack_new_exttype(static_cast<int32_t>(code), vals[1].u_obj);
}

// The payload is printed in its repr form whatever kind was asked for, giving for example
// ExtType(code=5, data=b'ab').
void exttype_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const mod_msgpack_extype_obj_t *ext = native_exttype(self);
    kx_printf(print, "ExtType(code=%d, data=", static_cast<int>(ext->code));
    kx_obj_print_helper(print, ext->data, PRINT_REPR);
    kx_print_str(print, ")");
}

// Serves loads, stores and deletes through dest. A null dest[0] asks for a load, answered by
// filling dest[0]; otherwise dest[1] is the value to store, or null for a delete. Leaving dest
// untouched tells the runtime that the request was not handled.
void exttype_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    mod_msgpack_extype_obj_t *ext = native_exttype(self);
    if (attr != KX_QSTR_code && attr != KX_QSTR_data) {
        return;
    }
    if (dest[0] == KX_OBJ_NULL) {
        dest[0] = attr == KX_QSTR_code ? KX_OBJ_NEW_SMALL_INT(ext->code) : ext->data;
        return;
    }
    if (dest[1] == KX_OBJ_NULL) {
        return; // the attributes can't be deleted
    }
    if (attr == KX_QSTR_code) {
        const kx_int_t code = kx_obj_get_int(dest[1]);
        if (code < 0 || code > kMaxCode) {
            kx_raise_AttributeError(KX_ERROR_TEXT("code outside range 0~127"));
        }
        ext->code = static_cast<int32_t>(code);
    } else {
        ext->data = dest[1];
    }
    // Clearing dest[0] reports the store as done; without it the runtime would take the attribute
    // as not writable.
    dest[0] = KX_OBJ_NULL;
}

// Equal extension values hash alike: the hash is made of the code's and the data's (so data
// that has no hash, a bytearray, makes the value unhashable too).
kx_obj_t exttype_unary_op(kx_unary_op_t op, kx_obj_t self) {
    if (op != KX_UNARY_OP_HASH) {
        return KX_OBJ_NULL;
    }
    const mod_msgpack_extype_obj_t *ext = native_exttype(self);
    const kx_int_t data_hash = KX_OBJ_SMALL_INT_VALUE(kx_unary_op(KX_UNARY_OP_HASH, ext->data));
    // With a data hash of 10 and code 5 this gives 10 * 31 + 5 = 315. The mask keeps the result
    // non-negative and within a small integer, also for a negative code.
    return KX_OBJ_NEW_SMALL_INT((data_hash * 31 + ext->code) & KX_SMALL_INT_MAX);
}

// Two extension values are equal when their codes and data are.
kx_obj_t exttype_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    if (op != KX_BINARY_OP_EQUAL || !kx_obj_is_exact_type(rhs, &mod_msgpack_exttype_type)) {
        return KX_OBJ_NULL;
    }
    const mod_msgpack_extype_obj_t *a = native_exttype(lhs);
    const mod_msgpack_extype_obj_t *b = native_exttype(rhs);
    // The codes are compared first, so payloads of values with different codes are never compared.
    return kx_obj_new_bool(a->code == b->code && kx_obj_equal(a->data, b->data));
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, KX_QSTR_ExtType, KX_TYPE_FLAG_NONE, make_new,
                         exttype_make_new, print, exttype_print, unary_op, exttype_unary_op, attr,
                         exttype_attr, binary_op, exttype_binary_op);

kx_obj_t mod_msgpack_new_exttype(int32_t code, kx_obj_t data) {
    auto *ext = kx_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    ext->code = code;
    ext->data = data;
    return KX_OBJ_FROM_PTR(ext);
}
