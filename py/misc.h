// Memory for the interpreter: the m_malloc family over the garbage-collected heap.
//
// Every allocation is zero-filled and a whole number of 16-byte blocks. The plain forms raise
// MemoryError when the heap cannot give the memory even after a collection and after growing;
// the _maybe forms return null instead. The _without_collect forms make pointer-free blocks
// (strings, byte buffers) whose contents the collector never scans. A request of 0 bytes
// returns null and never raises.
#pragma once

#include <cstddef>
#include <cstdint>

// Front-end flags of m_malloc_helper.
constexpr uint8_t M_MALLOC_RAISE_ERROR = 0x02;    // raise MemoryError on failure
constexpr uint8_t M_MALLOC_COLLECT = 0x04;        // the block holds pointers: scan it
constexpr uint8_t M_MALLOC_WITH_FINALISER = 0x08; // run the object's __del__ when it dies

void *m_malloc_helper(size_t num_bytes, uint8_t flags);

inline void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT);
}
inline void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_COLLECT);
}
inline void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR);
}
inline void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}
// Heap memory is always handed out zeroed, so this is m_malloc under a name that says so.
inline void *m_malloc0(size_t num_bytes) {
    return m_malloc(num_bytes);
}
// For objects whose type has a finaliser; the first word (the type pointer) is 0 until stored.
inline void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | M_MALLOC_WITH_FINALISER);
}

// Resizes, moving the block if needed; raises MemoryError on failure. A size of 0 frees ptr and
// returns null.
void *m_realloc(void *ptr, size_t new_num_bytes);
// Like m_realloc but returns null on failure (ptr stays valid); moves only if allow_move.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);

// Raises MemoryError for a failed request of num_bytes.
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// Allocation failure injection (the simulator's `tarnwell run --fail-alloc N`; host builds only):
// counting from this call, the nth allocation (an m_malloc or a reallocation that grows) fails
// as if the heap were exhausted; 0 turns it off. m_malloc_allocations() is the count so far.
void m_malloc_set_fault(size_t nth);
size_t m_malloc_allocations();
