// The m_malloc family: the interpreter's front end to the garbage-collected heap.
//
// The front end translates its flags into the heap's (finaliser passed through, pointer-free
// exactly when the caller does not ask for scanning) and turns a failure into MemoryError for
// the callers that want one. Tests can make one chosen allocation fail (m_malloc_set_fault).
#include "py/misc.h"

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

namespace {

#if TARNWELL_HOST
size_t fault_at = 0;
size_t allocations = 0;

// Counts an allocation; true for the one that is to fail.
bool injected_failure() {
    ++allocations;
    return fault_at != 0 && allocations == fault_at;
}
// Whether a reallocation counts as an allocation: only one that may need more memory. Without a
// fault to inject nothing is counted, and the block's size (a walk of its blocks) isn't asked.
bool grows(void *ptr, size_t new_num_bytes) {
    return fault_at != 0 && (ptr == nullptr || new_num_bytes > gc_nbytes(ptr));
}
#else
constexpr bool injected_failure() {
    return false;
}
constexpr bool grows(void *, size_t) {
    return false;
}
#endif

} // namespace

void m_malloc_set_fault(size_t nth) {
#if TARNWELL_HOST
    fault_at = nth;
    allocations = 0;
#else
    (void)nth;
#endif
}

size_t m_malloc_allocations() {
#if TARNWELL_HOST
    return allocations;
#else
    return 0;
#endif
}

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    if (num_bytes != 0 && injected_failure()) {
        if (flags & M_MALLOC_RAISE_ERROR) {
            m_malloc_fail(num_bytes);
        }
        return nullptr;
    }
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
    if (grows(ptr, new_num_bytes) && injected_failure()) {
        m_malloc_fail(new_num_bytes);
    }
    void *moved = gc_realloc(ptr, new_num_bytes, true);
    if (moved == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return moved;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    if (grows(ptr, new_num_bytes) && injected_failure()) {
        return nullptr;
    }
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
