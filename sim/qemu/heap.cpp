// The kernel heap (k_malloc, k_free, k_realloc): our TLSF allocator over all RAM after the
// image's static data and stacks, up to the end of the board's 520 KB (_end and _ram_end from
// the linker script), which also answers how large a block k_malloc could still give. The C
// library's allocator is this heap too, so nothing else claims RAM.
#include <zephyr/kernel.h>

#include <cstring>
#include <reent.h>

#include "lib/tlsf/tlsf.h"

extern "C" uint8_t _end[];
extern "C" uint8_t _ram_end[];

namespace {

tlsf_t heap; // created on first use

tlsf_t kernel_heap() {
    if (heap == nullptr) {
        uint8_t *start = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(_end) + 7) & ~uintptr_t{7});
        const size_t size = static_cast<size_t>(_ram_end - start);
        heap = tlsf_create_with_pool(start, size, size);
    }
    return heap;
}

// Interrupt handlers don't allocate, but masking keeps the heap consistent if one ever does.
struct heap_lock {
    unsigned int key = irq_lock();
    ~heap_lock() { irq_unlock(key); }
};

} // namespace

extern "C" void *k_malloc(size_t size) {
    heap_lock lock;
    return tlsf_malloc(kernel_heap(), size);
}

extern "C" void k_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    heap_lock lock;
    tlsf_free(kernel_heap(), ptr);
}

extern "C" void *k_realloc(void *ptr, size_t size) {
    heap_lock lock;
    return tlsf_realloc(kernel_heap(), ptr, size);
}

extern "C" size_t k_malloc_free_size(void) {
    heap_lock lock;
    return tlsf_free_size(kernel_heap());
}

extern "C" size_t k_malloc_largest_free_size(void) {
    heap_lock lock;
    return tlsf_largest_free_size(kernel_heap());
}

// The C library's allocator.
extern "C" void *malloc(size_t size) {
    return k_malloc(size);
}
extern "C" void free(void *ptr) {
    k_free(ptr);
}
extern "C" void *realloc(void *ptr, size_t size) {
    return k_realloc(ptr, size);
}
extern "C" void *calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    void *ptr = k_malloc(count * size);
    if (ptr != nullptr) {
        std::memset(ptr, 0, count * size);
    }
    return ptr;
}
extern "C" void *_malloc_r(struct _reent *, size_t size) {
    return malloc(size);
}
extern "C" void _free_r(struct _reent *, void *ptr) {
    free(ptr);
}
extern "C" void *_realloc_r(struct _reent *, void *ptr, size_t size) {
    return realloc(ptr, size);
}
extern "C" void *_calloc_r(struct _reent *, size_t count, size_t size) {
    return calloc(count, size);
}
