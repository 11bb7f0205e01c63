// Setting the interpreter up for one program run. The supervisor has already given the run its
// heap and frame stack; what is set here lives in the interpreter state and is rebuilt for every
// run, so nothing of one program survives into the next.
#include "py/runtime_init.h"

#include "py/objdict.h"
#include "py/modsys.h"
#include "py/objexcept.h"
#include "py/qstr.h"
#include "py/state.h"

void kx_init() {
    qstr_init();
    KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_NULL;
    KX_STATE_THREAD(stop_iteration_arg) = KX_OBJ_NULL;
    KX_STATE_THREAD(nlr_top) = nullptr;
    KX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    KX_STATE_THREAD(warnings_action) = WARNINGS_DEFAULT;
    kx_obj_exception_initialize0(&KX_STATE_VM(kx_kbd_exception), &kx_type_KeyboardInterrupt);
    kx_obj_exception_initialize0(&KX_STATE_VM(kx_reload_exception), &kx_type_ReloadException);
    kx_obj_dict_init(&KX_STATE_VM(kx_loaded_modules_dict), 3);
    kx_obj_dict_init(&KX_STATE_VM(dict_main), 1);
    kx_obj_dict_store(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), KX_OBJ_NEW_QSTR(KX_QSTR___name__),
                      KX_OBJ_NEW_QSTR(KX_QSTR___main__));
    KX_STATE_THREAD(dict_locals) = &KX_STATE_VM(dict_main);
    KX_STATE_THREAD(dict_globals) = &KX_STATE_VM(dict_main);
    KX_STATE_VM(kx_module_builtins_override_dict) = nullptr;
    KX_STATE_VM(cwd_path) = nullptr;
    KX_STATE_VM(kx_optimise_value) = 0;
    kx_sys_init0(); // sys.path [""], sys.argv []
}

void kx_deinit() {}

bool kx_obj_is_reload_exception(kx_obj_t o) {
    return o == KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_reload_exception)) ||
           kx_obj_exception_match(o, &kx_type_ReloadException);
}
