// Issuing a warning under the interpreter's one warning action.
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/warnings/__init__.h"

void shared_module_warnings_warn(const kx_obj_type_t *category, kx_obj_t message) {
    switch (KX_STATE_THREAD(warnings_action)) {
    case WARNINGS_IGNORE:
        return;
    case WARNINGS_ERROR:
        // Called like any class: the category may be one defined in Python.
        kx_raise_o(kx_call_function_1(KX_OBJ_FROM_PTR(category), message));
    default:
        // Every warning is shown: there is no once-per-place filter.
        kx_printf(&kx_plat_print, "%q: %s\n", static_cast<qstr>(category->name), kx_obj_str_get_str(message));
        return;
    }
}
