// The Python frame stack.
//
// A bump allocator over one block of the supervisor heap, sized for each program run: the
// interpreter takes its frames from it and releases them in reverse order. Allocations are
// rounded up to 8 bytes. A non-local return puts the stack back where it was when the protected
// region was entered (py/nlr). The bounds are `pystack_start`, `pystack_end` and `pystack_cur`
// in the thread section of the interpreter state.
#pragma once

#include <cstddef>

constexpr size_t KX_PYSTACK_ALIGN = 8;

void kx_pystack_init(void *start, void *end);
// n bytes (rounded up to a multiple of 8) from the top of the frame stack; RecursionError
// "pystack exhausted" when they do not fit.
void *kx_pystack_alloc(size_t n_bytes);
// Releases ptr and everything allocated after it.
void kx_pystack_free(void *ptr);
// Bytes in use.
size_t kx_pystack_usage();
