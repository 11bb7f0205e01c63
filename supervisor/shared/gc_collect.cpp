// The collector's root set for this firmware.
//
// gc_collect traces, in order: the interpreter state's root section and the Python frame stack
// (gc_collect_start), the callee-saved registers and the machine stack, the mount table and the
// interned-string chunk, then what the supervisor keeps outside the heap that may point into
// it: queued background callbacks and the displays. This port adds no roots of its own.
#include "py/gc.h"
#include "py/state.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

void gc_collect() {
    if (gc_is_collecting()) {
        return; // asked for by a finaliser (gc.collect() in __del__): the running one does the work
    }
    gc_collect_start();
    gc_collect_regs_and_stack();
    // The mount table and the interned-string chunk with its two counters.
    gc_collect_root(reinterpret_cast<void **>(&KX_STATE_VM(vfs_mount_table)), 4);
    static_assert(offsetof(kx_state_vm_t, qstr_last_used) - offsetof(kx_state_vm_t, vfs_mount_table) ==
                  3 * sizeof(void *));
    background_callback_gc_collect();
    // The displays live in static storage and hold heap objects (their groups and buses).
    displayio_gc_collect();
    gc_collect_end();
}
