// The simulated board's RAM and the kernel heap over it.
//
// The RAM is one static, 16-byte aligned array of the RP2350's 520 KB. Its first 52 KB stand for
// the firmware's static data; the rest (about 468 KB, as on the board) is the arena of the
// kernel heap behind k_malloc, k_free and k_realloc, managed by our TLSF allocator, which also
// answers how large a block k_malloc could still give. The kernel
// heap is shared by every simulated thread, so a mutex guards it.
#include <zephyr/linker/sim_ram.h>
#include <zephyr/sys/kernel_heap.h>

#include <mutex>

#include "lib/tlsf/tlsf.h"

namespace {

constexpr size_t RAM_SIZE = 520 * 1024;
constexpr size_t STATIC_DATA_SIZE = 52 * 1024;

alignas(16) uint8_t ram[RAM_SIZE];

std::mutex heap_mutex;
tlsf_t heap; // created on first use, under heap_mutex

tlsf_t kernel_heap() {
    if (heap == nullptr) {
        heap = tlsf_create_with_pool(ram + STATIC_DATA_SIZE, RAM_SIZE - STATIC_DATA_SIZE, RAM_SIZE);
    }
    return heap;
}

} // namespace

extern "C" uint8_t *sim_ram_image_end(void) {
    return ram + STATIC_DATA_SIZE;
}
extern "C" uint8_t *sim_ram_end(void) {
    return ram + RAM_SIZE;
}

extern "C" void *k_malloc(size_t size) {
    std::lock_guard<std::mutex> lock(heap_mutex);
    return tlsf_malloc(kernel_heap(), size);
}

extern "C" void k_free(void *ptr) {
    std::lock_guard<std::mutex> lock(heap_mutex);
    tlsf_free(kernel_heap(), ptr);
}

extern "C" void *k_realloc(void *ptr, size_t size) {
    std::lock_guard<std::mutex> lock(heap_mutex);
    return tlsf_realloc(kernel_heap(), ptr, size);
}

extern "C" size_t k_malloc_free_size(void) {
    std::lock_guard<std::mutex> lock(heap_mutex);
    return tlsf_free_size(kernel_heap());
}

extern "C" size_t k_malloc_largest_free_size(void) {
    std::lock_guard<std::mutex> lock(heap_mutex);
    return tlsf_largest_free_size(kernel_heap());
}
