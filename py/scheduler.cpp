// Asynchronous requests to the interpreter thread. Each is one aligned word store into the
// pending-exception slot, safe from interrupt context; the interpreter takes it at its next
// check point.
#include "py/scheduler.h"

#include "py/objexcept.h"
#include "py/state.h"

void kx_sched_keyboard_interrupt() {
    kx_obj_exception_clear_traceback(KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception)));
    KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception));
}

void kx_sched_reload() {
    kx_obj_exception_clear_traceback(KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_reload_exception)));
    KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_reload_exception));
}
