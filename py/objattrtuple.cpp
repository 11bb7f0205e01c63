// Attribute tuples (see py/objattrtuple.h): a tuple record whose items are followed by a pointer
// to their field names. Everything but printing and attribute loads is the tuple's own slot,
// reached through the forwarders that named tuples use too.
#include "py/objattrtuple.h"

#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/print.h"

namespace {

// The field names stored after the items.
const qstr *fields_of(kx_obj_t self) {
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(self, &len, &items);
    return *reinterpret_cast<const qstr *const *>(items + len);
}

} // namespace

// Sharing the tuple getiter is what makes the record a tuple to the tuple functions.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_attrtuple, KX_QSTR_tuple, KX_TYPE_FLAG_NONE, print, kx_obj_attrtuple_print,
                         unary_op, namedtuple_unary_op, binary_op, namedtuple_binary_op, attr,
                         kx_obj_attrtuple_attr, subscr, namedtuple_subscr, getiter, kx_obj_tuple_getiter);

void kx_obj_attrtuple_print_helper(const kx_print_t *print, const qstr *fields, kx_obj_t tuple) {
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(tuple, &len, &items);
    kx_print_str(print, "(");
    for (size_t i = 0; i < len; ++i) {
        if (i > 0) {
            kx_print_str(print, ", ");
        }
        kx_printf(print, "%q=", fields[i]);
        kx_obj_print_helper(print, items[i], PRINT_REPR);
    }
    kx_print_str(print, ")");
}

void kx_obj_attrtuple_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    kx_obj_attrtuple_print_helper(print, fields_of(self), self);
}

void kx_obj_attrtuple_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        return; // a store or delete: not taken, so the runtime reports it
    }
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(self, &len, &items);
    const qstr *fields = fields_of(self);
    for (size_t i = 0; i < len; ++i) {
        if (fields[i] == attr) {
            dest[0] = items[i];
            return;
        }
    }
}
