// The bytecode interpreter: one function activation (a code state) at a time.
//
// A code state is a frame: the function being run, where it is, and its state slots (locals
// addressed downwards from the last slot, the value stack growing upwards from slot 0), followed
// by the exception stack. Plain calls allocate it on the Python frame stack; generators keep it
// inside their heap object and resume it. A Python function called from Python code runs in its
// caller's activation, its frame linked to the caller's, so Python recursion costs frame-stack
// space only, not machine stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"
#include "py/runtime.h"

// One active try/with/finally block.
struct kx_exc_stack_t {
    const uint8_t *handler;
    // Stack position to restore on entering the handler; bit 1 set marks a with/finally block.
    kx_obj_t *val_sp;
    kx_obj_t prev_exc; // the exception being handled while this block's handler runs
};
constexpr uintptr_t KX_EXC_STACK_FINALLY_BIT = 2;

struct kx_code_state_t {
    // The frame that called this one from the same activation of the interpreter (a call from
    // Python code to a Python function runs there, without nesting a native call), or null.
    kx_code_state_t *prev;
    kx_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    kx_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    kx_obj_dict_t *old_globals;
    kx_obj_t state[]; // n_state handles, then the exception stack
};

inline kx_exc_stack_t *kx_code_state_exc_stack(kx_code_state_t *cs) {
    return reinterpret_cast<kx_exc_stack_t *>(cs->state + cs->n_state);
}
// Bytes of a code state with n_state slots and n_exc_stack exception entries.
inline size_t kx_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(kx_code_state_t) + n_state * sizeof(kx_obj_t) + n_exc_stack * sizeof(kx_exc_stack_t);
}

// Runs the frame until it returns (NORMAL: value at *sp), yields (YIELD: value at *sp, position
// saved) or lets an exception escape (EXCEPTION: exception in state[0]). inject_exc, when not
// null, is raised at the current instruction (a generator's throw()).
kx_vm_return_kind_t kx_execute_bytecode(kx_code_state_t *code_state, kx_obj_t inject_exc);

// A frame on the Python frame stack for calling `fun` (a bytecode function, or a closure of one,
// that is neither a generator nor a coroutine) with these arguments, bound and ready to run; null
// when `fun` is any other callable. Raises what the binding raises, and RuntimeError "pystack
// exhausted" when the frame does not fit.
kx_code_state_t *kx_obj_fun_prepare_code_state(kx_obj_t fun, size_t n_args, size_t n_kw,
                                               const kx_obj_t *args);

// Binds a call's arguments into a frame whose fun_bc and n_state are set.
void kx_setup_code_state(kx_code_state_t *code_state, size_t n_args, size_t n_kw, const kx_obj_t *args);
