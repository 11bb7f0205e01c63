// Ellipsis and NotImplemented: constant records of an internal type that print their name.
#include "py/obj.h"

#include "py/print.h"
#include "py/qstr.h"

namespace {

void singleton_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    kx_printf(print, "%q", KX_OBJ_TO_PTR<kx_obj_singleton_t>(self)->name);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_singleton, KX_QSTRX_empty, KX_TYPE_FLAG_NONE, print, singleton_print);

const kx_obj_singleton_t kx_const_ellipsis_obj = {{&kx_type_singleton}, KX_QSTR_Ellipsis};
const kx_obj_singleton_t kx_const_notimplemented_obj = {{&kx_type_singleton}, KX_QSTR_NotImplemented};
