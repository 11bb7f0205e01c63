// The type `type` and the root class `object`.
//
// Every type record is itself an object of type `type`. Classes created at run time, their
// construction, attribute lookup and `super` join this file with the class machinery.
#include "py/obj.h"

#include "py/print.h"
#include "py/qstr.h"

namespace {

void type_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    kx_printf(print, "<class '%q'>", static_cast<qstr>(KX_OBJ_TO_PTR<kx_obj_type_t>(self)->name));
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_type, KX_QSTR_type, KX_TYPE_FLAG_NONE, print, type_print);

KX_DEFINE_CONST_OBJ_TYPE(kx_type_object, KX_QSTR_object, KX_TYPE_FLAG_NONE);
