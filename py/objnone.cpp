// NoneType: the type of the immediate handle None.
#include "py/obj.h"

#include "py/print.h"
#include "py/qstr.h"

namespace {

void none_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)self;
    kx_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_NoneType, KX_QSTR_NoneType, KX_TYPE_FLAG_JSON, print, none_print);
