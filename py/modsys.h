// The `sys` module: its constant globals, and the two mutable attributes kept in the
// interpreter state (`sys.path` in `sys_mutable`, the `sys.argv` list record).
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_sys);

// Index of each mutable attribute in kx_state_ctx.vm.sys_mutable.
constexpr size_t KX_SYS_MUTABLE_PATH = 0;

// The attr-slot delegate of `sys`: loads and stores `path`.
void kx_module_sys_attr(qstr attr, kx_obj_t *dest);

// A fresh interpreter's sys: `path` is [""] and `argv` is empty. The runtime calls it when it
// sets the interpreter state up.
void kx_sys_init0();
// Replaces sys.path by a new list of the n given entries (the supervisor gives programs
// ["", "/", "/lib"]).
void kx_sys_set_path(size_t n, const char *const *entries);
// sys.path as it is now (whatever the program assigned), or null before kx_sys_init0.
kx_obj_t kx_sys_path();
