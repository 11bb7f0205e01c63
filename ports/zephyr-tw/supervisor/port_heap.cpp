// The supervisor heap: memory that outlives a program run.
//
// Decided once at start-up, per RAM region of the board: a region that the system allocator
// (the kernel heap) already owns is left to it, and every other region of useful size becomes a
// pool of our own TLSF heap. Requests go to TLSF while it has pools and fall back to the system
// allocator otherwise; frees and resizes go back to whichever allocator owns the pointer. On
// this board the kernel heap's arena is all RAM after the static data, so everything goes to
// k_malloc and the TLSF path serves boards whose free RAM is not already given away.
//
// The largest free block is what sizes the garbage-collected heap's areas, so it is always the
// real figure: the kernel heap's largest free block on the system path, the largest free block
// of all pools on the TLSF path.
#include "supervisor/port.h"

#include <zephyr/kernel.h>

#include "lib/tlsf/tlsf.h"
#include "supervisor/port_heap.h"

namespace {

// Regions smaller than this are what the linker left over, not worth a pool.
constexpr size_t MIN_REGION_SIZE = 1024;
constexpr size_t PROBE_SIZE = 32;

// The regions to manage: the board's ram_bounds unless a test gave others.
const tw_ram_region_t *test_regions;
size_t test_region_count;

tlsf_t heap;              // the TLSF control structure, null until the first pool
tlsf_pool_t pools;        // the last pool added, null when TLSF serves nothing
uint8_t valid_pool_count; // regions handed to TLSF
// The region owned by the system allocator: pointers inside it always go back to it.
uint8_t *zephyr_malloc_bottom;
uint8_t *zephyr_malloc_top;
// The span of the regions handed to TLSF. A pointer outside it came from the system allocator
// (a request TLSF could not meet falls back to it), so it is returned there.
uint8_t *tlsf_bottom;
uint8_t *tlsf_top;
size_t tlsf_heap_used; // bytes allocated from TLSF, as TLSF block sizes

bool owned_by_tlsf(void *ptr) {
    auto *p = static_cast<uint8_t *>(ptr);
    if (pools == nullptr || (p >= zephyr_malloc_bottom && p < zephyr_malloc_top)) {
        return false;
    }
    return p >= tlsf_bottom && p < tlsf_top;
}

void add_tlsf_region(uint8_t *start, uint8_t *end) {
    size_t size = size_t(end - start);
    if (heap == nullptr) {
        heap = tlsf_create_with_pool(start, size, tarnkit_max_ram_size);
        if (heap == nullptr) {
            return;
        }
        pools = tlsf_get_pool(heap);
    } else {
        // The first word stays unused so the new pool never begins where another one ends.
        tlsf_pool_t pool = tlsf_add_pool(heap, start + 4, size - 4);
        if (pool == nullptr) {
            return;
        }
        pools = pool;
    }
    valid_pool_count++;
    tlsf_bottom = tlsf_bottom == nullptr || start < tlsf_bottom ? start : tlsf_bottom;
    tlsf_top = end > tlsf_top ? end : tlsf_top;
}

} // namespace

void port_heap_init() {
    const tw_ram_region_t *regions = test_regions != nullptr ? test_regions : ram_bounds;
    size_t region_count = test_regions != nullptr ? test_region_count : ram_bounds_count;
    for (size_t i = 0; i < region_count; i++) {
        uint8_t *start = regions[i].start;
        uint8_t *end = regions[i].end;
        size_t size = size_t(end - start);
        void *probe = k_malloc(PROBE_SIZE);
        k_free(probe);
        if (size < MIN_REGION_SIZE) {
            printk("Skipping region because the linker filled it up.\n");
            continue;
        }
        auto *p = static_cast<uint8_t *>(probe);
        if (p >= start && p < end) {
            zephyr_malloc_bottom = start;
            zephyr_malloc_top = end;
            printk("Skipping region because Zephyr malloc is within bounds\n");
            pools = nullptr;
            continue;
        }
        printk("Init heap at %p - %p with size %d\n", static_cast<void *>(start), static_cast<void *>(end),
               int(size));
        add_tlsf_region(start, end);
    }
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable; // all RAM of this chip can be reached by DMA
    if (pools != nullptr) {
        void *ptr = tlsf_malloc(heap, size);
        if (ptr != nullptr) {
            tlsf_heap_used += tlsf_block_size(ptr);
            return ptr;
        }
    }
    return k_malloc(size);
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (!owned_by_tlsf(ptr)) {
        k_free(ptr);
        return;
    }
    tlsf_heap_used -= tlsf_block_size(ptr);
    tlsf_free(heap, ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (!owned_by_tlsf(ptr)) {
        return k_realloc(ptr, size);
    }
    size_t old_size = tlsf_block_size(ptr);
    void *moved = tlsf_realloc(heap, ptr, size);
    if (moved != nullptr) {
        tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(moved);
    } else if (size == 0) {
        tlsf_heap_used -= old_size; // a zero size frees the block
    }
    return moved;
}

size_t port_heap_get_largest_free_size() {
    // Only TLSF's answer counts while it has pools: the system allocator behind it is a fallback
    // for stragglers, on boards that leave it little RAM.
    return pools != nullptr ? tlsf_largest_free_size(heap) : k_malloc_largest_free_size();
}

size_t port_heap_get_free_size() {
    return pools != nullptr ? tlsf_free_size(heap) : k_malloc_free_size();
}

void port_heap_use_ram_regions(const tw_ram_region_t *table, size_t count) {
    test_regions = table;
    test_region_count = count;
    heap = nullptr;
    pools = nullptr;
    valid_pool_count = 0;
    zephyr_malloc_bottom = nullptr;
    zephyr_malloc_top = nullptr;
    tlsf_bottom = nullptr;
    tlsf_top = nullptr;
    tlsf_heap_used = 0;
}

size_t port_heap_tlsf_used() {
    return tlsf_heap_used;
}
