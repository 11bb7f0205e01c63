// Generators and coroutines: a frame kept in a heap object and resumed by the interpreter.
#pragma once

#include "py/obj.h"
#include "py/runtime.h"

extern const kx_obj_type_t kx_type_gen_instance;
extern const kx_obj_type_t kx_type_coro_instance;

inline bool kx_obj_is_gen_instance(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_gen_instance) || kx_obj_is_exact_type(o, &kx_type_coro_instance);
}

// Resumes with send_value (or throws throw_value in); *ret is the yielded or returned value or
// the exception.
kx_vm_return_kind_t kx_obj_gen_resume(kx_obj_t self_in, kx_obj_t send_value, kx_obj_t throw_value, kx_obj_t *ret);
