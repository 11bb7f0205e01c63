// Machine-stack depth check.
//
// Recursive native code calls kx_cstack_check before going deeper; it raises RuntimeError once
// the stack in use reaches the limit, well before the stack really overflows. Every walk whose
// depth the data decides needs it: printing nested containers, comparing and hashing them
// (equality in obj.cpp, ordering in sequence.cpp, tuple and frozenset hashes, which also cover
// `in` and dict and set lookups), the VM's call paths, the compiler, format specs, and writers
// such as JSON. One call per level is enough: the limit leaves a margin below the real end.
// The bounds are `stack_top` (the highest address of the interpreter thread's stack) and
// `stack_limit` (the bytes it may use) in the thread section of the interpreter state; the
// supervisor sets both for every program run.
#pragma once

#include <cstddef>

// Stack top := the frame of the caller (a provisional value until kx_stack_set_top).
void kx_stack_ctrl_init();
void kx_stack_set_top(void *top);
void kx_stack_set_limit(size_t limit);
// Bytes of machine stack in use between the stack top and the caller.
size_t kx_stack_usage();
// RecursionError (a RuntimeError) "maximum recursion depth exceeded" when kx_stack_usage() >= the limit.
void kx_cstack_check();
// The lowest address the interpreter's frames may reach (the stack top less the limit), or null
// while no top is set or the limit reaches beyond the address space.
char *kx_stack_lowest_address();
