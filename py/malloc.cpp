// The m_malloc family: the interpreter's front end to the garbage-collected heap.
//
// The front end translates its flags into the heap's (finaliser passed through, pointer-free
// exactly when the caller does not ask for scanning) and turns a failure into MemoryError for
// the callers that want one.
#include "py/misc.h"

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    unsigned gc_flags = 0;
    if (flags & M_MALLOC_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!(flags & M_MALLOC_COLLECT)) {
        gc_flags |= GC_ALLOC_FLAG_POINTER_FREE;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_RAISE_ERROR)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *moved = gc_realloc(ptr, new_num_bytes, true);
    if (moved == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return moved;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        kx_raise_msg(&kx_type_MemoryError, KX_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    kx_raise_msg_varg(&kx_type_MemoryError, KX_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      unsigned(num_bytes));
}
