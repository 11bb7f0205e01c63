// `supervisor.RunReason` members, values 0 to 3 in this order.
#include "shared-bindings/supervisor/RunReason.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"
#include "supervisor/shared/supervisor.h"

namespace {

// Builds the Python enum of run reasons from constants. Each member object ties a C++ RUN_REASON
// value to its Python name, the table makes the members attributes of the type, and the type uses
// the print function below. Runtime.cpp goes the other way, from the supervisor's current value to
// a member, through tw_enum_find.
TW_ENUM_MEMBER(run_reason_startup_obj, supervisor_run_reason_type, RUN_REASON_STARTUP, KX_QSTR_STARTUP);
TW_ENUM_MEMBER(run_reason_auto_reload_obj, supervisor_run_reason_type, RUN_REASON_AUTO_RELOAD,
               KX_QSTR_AUTO_RELOAD);
TW_ENUM_MEMBER(run_reason_supervisor_reload_obj, supervisor_run_reason_type, RUN_REASON_SUPERVISOR_RELOAD,
               KX_QSTR_SUPERVISOR_RELOAD);
TW_ENUM_MEMBER(run_reason_repl_reload_obj, supervisor_run_reason_type, RUN_REASON_REPL_RELOAD,
               KX_QSTR_REPL_RELOAD);

// A new reason needs both a member object above and an entry here, or Python cannot reach it by
// name.
const kx_rom_map_elem_t run_reason_locals_table[] = {
    TW_ENUM_ENTRY(run_reason_startup_obj),
    TW_ENUM_ENTRY(run_reason_auto_reload_obj),
    TW_ENUM_ENTRY(run_reason_supervisor_reload_obj),
    TW_ENUM_ENTRY(run_reason_repl_reload_obj),
};
KX_DEFINE_CONST_DICT(run_reason_locals_dict, run_reason_locals_table);

void run_reason_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    tw_enum_obj_print_helper(KX_QSTR_supervisor, print, self, kind);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, KX_QSTR_RunReason, KX_TYPE_FLAG_NONE, print,
                         run_reason_print, locals_dict, &run_reason_locals_dict);
