// The interpreter state.
//
// One instance, `kx_state_ctx`, in three sections: `thread` (stacks, namespaces, the non-local
// return chain and the pending-exception word), `vm` (interned-string pools, preallocated
// exceptions, module table) and `mem` (the garbage-collected heap). Each subsystem owns its fields
// and documents them where it uses them; the supervisor sets the whole record up afresh for
// every program run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objtraceback.h"

struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct kx_vfs_mount_t;

enum warnings_action_t : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
};

// ---- mem: the garbage-collected heap (py/gc.cpp) ----------------------------------------

// Classes of allocation sizes of two blocks or more that have a search hint of their own:
// 2, 3, ... 8 blocks one class each, then 9-16, 17-32, 33-64, 65-128 and 129 or more.
constexpr size_t KX_GC_RUN_CLASSES = 12;
// The last classes (9 blocks or more) also remember where their last search ended.
constexpr size_t KX_GC_RUN_ROVERS = 5;

// One heap area: its allocation table (ATB, 2 bits per 16-byte block: free, head, tail, mark),
// its finaliser and scan tables (1 bit per block) and the blocks themselves. The tables lie
// below the pool in the area's memory; blocks [0, gc_last_used_block] are the only ones that can
// be in use, and free blocks can only be found from ATB byte gc_last_free_atb_index on. For
// each class of larger sizes, every run of free blocks at least as long as the class's smallest
// size ends in or after ATB byte gc_run_hint[class]; the widest classes' searches also start
// from gc_run_rover (py/gc.cpp).
struct kx_state_mem_area_t {
    kx_state_mem_area_t *next; // the next area, null for the last
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len; // the area has 4 blocks per ATB byte
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
    uint32_t gc_run_hint[KX_GC_RUN_CLASSES];
    uint32_t gc_run_rover[KX_GC_RUN_ROVERS];
};

// Entries of the mark stack: it takes one per level of an object graph that branches (a list of
// lists ...), not one per object, so a few dozen levels are plenty; deeper ones are found by the
// rescan after an overflow.
constexpr size_t KX_GC_STACK_SIZE = 40;

// An entry of the mark stack: the words of an allocation (or of a root range) still to scan.
struct kx_gc_mark_entry_t {
    void **next;
    void **end;
};

struct kx_state_mem_t {
    kx_state_mem_area_t area; // the first area's record; added areas hold their own record
    int gc_stack_overflow;    // the mark stack was full: marked blocks remain to be scanned
    kx_gc_mark_entry_t gc_mark_stack[KX_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    kx_state_mem_area_t *gc_last_free_area; // allocation searches start here; null: no heap
};

// ---- thread: per-thread execution state -------------------------------------------------

// From `dict_locals` on, these fields start the collector's root section (see the VM section).
struct kx_state_thread_t {
    char *stack_top; // machine-stack bounds for the recursion check
    size_t stack_limit;
    uint8_t *pystack_start; // the Python frame stack
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth; // bit 0: collecting; heap locks counted in units of 2 above it

    kx_obj_dict_t *dict_locals; // current namespaces
    kx_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top; // the non-local-return chain (py/nlr.h)
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    // Exception to raise at the next check point; written from interrupt context as one word.
    volatile kx_obj_t kx_pending_exception;
    kx_obj_t stop_iteration_arg; // value of the last StopIteration that ended an iteration
    warnings_action_t warnings_action;
};

// ---- vm: interpreter-wide state ---------------------------------------------------------

// The VM section. From `last_pool` up to (not including) `qstr_last_chunk` this is part of the
// collector's root section, which also takes the thread fields from `dict_locals` on: keep those
// fields contiguous, in this order, and made of whole words. The four words from
// `vfs_mount_table` to `qstr_last_used` are scanned as roots too.
struct kx_state_vm_t {
    const qstr_pool_t *last_pool; // newest interned-string pool
    void *m_tracked_head;         // always null in this firmware

    // Preallocated exceptions, used when the heap has no room and for asynchronous events.
    kx_obj_traceback_t kx_emergency_traceback_obj;
    kx_obj_exception_t kx_emergency_exception_obj;
    kx_obj_exception_t kx_kbd_exception;
    kx_obj_exception_t kx_reload_exception;

    kx_obj_dict_t kx_loaded_modules_dict; // the module table (sys.modules)
    kx_obj_dict_t dict_main;              // the globals of __main__
    kx_obj_dict_t *kx_module_builtins_override_dict;

    char *cwd_path;               // absolute current directory on the heap; null reads as "/"
    const char *readline_hist[8]; // line-editor history, newest first

    kx_obj_list_t kx_sys_argv_obj; // sys.argv
    kx_obj_t sys_mutable[1];       // sys.path

    void *class_walk_cache; // the remembered method-resolution walks (py/objtype.cpp), or null

    kx_vfs_mount_t *vfs_cur;
    kx_vfs_mount_t *vfs_mount_table;

    // Interned-string text storage: the chunk being filled, its size and the bytes used.
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    uint8_t kx_optimise_value;

    // Interned strings, outside the root section (the chain from last_pool keeps the pools
    // alive): the first run-time pools, oldest first, for finding a qstr's pool in a few steps,
    // and the length of the longest run-time name.
    const qstr_pool_t *qstr_pool_directory[QSTR_POOL_DIRECTORY_LEN];
    uint8_t qstr_pool_directory_len;
    uint8_t qstr_runtime_longest;
};

struct kx_state_ctx_t {
    kx_state_thread_t thread;
    kx_state_vm_t vm;
    kx_state_mem_t mem;
};

extern kx_state_ctx_t kx_state_ctx;

#define KX_STATE_THREAD(x) (kx_state_ctx.thread.x)
#define KX_STATE_VM(x) (kx_state_ctx.vm.x)
#define KX_STATE_MEM(x) (kx_state_ctx.mem.x)
