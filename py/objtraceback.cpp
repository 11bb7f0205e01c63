// The traceback type and the shared empty traceback.
#include "py/objtraceback.h"

#include "py/print.h"
#include "py/qstr.h"

namespace {

// Prints a traceback as its type name and address, without its entries, and defines the constant
// empty record, whose lengths of 0 go with its null data.
void traceback_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    kx_printf(print, "<%q object at %p>", static_cast<qstr>(KX_QSTR_traceback), KX_OBJ_TO_PTR(self));
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_traceback, KX_QSTR_traceback, KX_TYPE_FLAG_NONE, print, traceback_print);

const kx_obj_traceback_t kx_const_empty_traceback_obj = {{&kx_type_traceback}, 0, 0, nullptr};
