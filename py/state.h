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

struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct gc_area_t;

enum warnings_action_t : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
};

constexpr size_t KX_GC_STACK_SIZE = 64;

struct kx_state_mem_t {
    gc_area_t *area; // the first heap area; further areas are chained from it
    uint16_t gc_stack_overflow;
    size_t gc_block_stack[KX_GC_STACK_SIZE];
    gc_area_t *gc_area_stack[KX_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    gc_area_t *gc_last_free_area;
    // Collector bookkeeping beyond the fixed list: the area scanned last and the running totals.
    size_t gc_alloc_amount;
    size_t gc_alloc_threshold;
};

struct kx_state_vm_t {
    const qstr_pool_t *last_pool;
    void *m_tracked_head; // always null in this firmware

    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    uint8_t kx_optimise_value;
};

struct kx_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;
    kx_obj_dict_t *dict_locals;
    kx_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile kx_obj_t kx_pending_exception;
    kx_obj_t stop_iteration_arg;
    warnings_action_t warnings_action;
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
