// Heap benchmarks: what allocation and collection cost, and what a collection needs.
//
// 1. Churn: many small objects (1 to 4 blocks) built into short linked lists, a fraction of the
//    lists kept alive in a root table, the rest left as garbage, in a fixed heap taken from the
//    supervisor heap. Reported as nanoseconds per allocation, collections included, plus the
//    number and cost of the collections the allocator started by itself.
// 2. One collection over 100 000 live blocks, for three shapes of object graph: a single long
//    chain (the worst case for a recursive marker), a binary tree and a wide fan-out (one big
//    array of references, which overflows the mark stack). Reported as milliseconds per
//    collection, with the peak mark-stack use, the machine stack the collection used and the
//    memory it allocated. The same shapes at 1 000 live blocks show that the stack use does not
//    grow with the heap.
//
// Every collection, whoever starts it, goes through __wrap_gc_collect (the benchmark is linked
// with --wrap for gc_collect), which counts and times it. The peak mark-stack use is read by
// painting the collector's mark stack before a collection and seeing how far it was written;
// the machine stack the same way, by painting the dead stack below this frame.
//
// Times are wall-clock on the host build: compare them across changes on the same machine.
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "py/gc.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double ns_since(bench_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(bench_clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// Counting collections.

struct collection_stats_t {
    size_t count;
    double total_ns;
};
collection_stats_t collections;

} // namespace

// gc_collect under its mangled name, as the linker's --wrap sees it.
extern "C" void __real__Z10gc_collectv();
extern "C" void __wrap__Z10gc_collectv() {
    bench_clock::time_point start = bench_clock::now();
    __real__Z10gc_collectv();
    collections.total_ns += ns_since(start);
    collections.count++;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers.

// A small deterministic generator, so every run builds the same graphs.
struct xorshift32 {
    uint32_t state = 2463534242u;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

void **alloc_or_die(size_t n_bytes) {
    void *p = gc_alloc(n_bytes, 0);
    if (p == nullptr) {
        std::fprintf(stderr, "tarnwell_bench_heap: heap exhausted allocating %zu bytes\n", n_bytes);
        std::exit(1);
    }
    return static_cast<void **>(p);
}

// A word that no scan takes for a pointer (odd), as object fields mostly are.
void *payload(size_t i) {
    return reinterpret_cast<void *>((i << 1) | 1);
}

size_t area_count() {
    size_t n = 0;
    for (kx_state_mem_area_t *a = &KX_STATE_MEM(area); a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

size_t used_blocks() {
    gc_info_t info;
    gc_info(&info);
    return info.used / GC_BLOCK_BYTES;
}

// Bytes the system allocator and the supervisor heap have handed out.
size_t outside_heap_bytes() {
    return mallinfo2().uordblks + port_heap_tlsf_used();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---------------------------------------------------------------------------------------------
// Mark-stack and machine-stack high-water marks.

void **const mark_stack_paint = reinterpret_cast<void **>(uintptr_t(1));

void paint_mark_stack() {
    for (kx_gc_mark_entry_t &entry : KX_STATE_MEM(gc_mark_stack)) {
        entry.end = mark_stack_paint;
    }
}

// Entries the last collection pushed at its deepest (the stack fills from entry 0 up).
size_t mark_stack_peak() {
    size_t n = 0;
    while (n < KX_GC_STACK_SIZE && KX_STATE_MEM(gc_mark_stack)[n].end != mark_stack_paint) {
        n++;
    }
    return n;
}

constexpr size_t STACK_PAINT_BYTES = 256 * 1024;
constexpr uint8_t STACK_PAINT = 0xa5;
uintptr_t painted_low; // the lowest painted address

// Paints the stack below the caller's frame.
__attribute__((noinline, no_sanitize_address)) void paint_stack() {
    volatile uint8_t area[STACK_PAINT_BYTES];
    for (size_t i = 0; i < STACK_PAINT_BYTES; i++) {
        area[i] = STACK_PAINT;
    }
    painted_low = reinterpret_cast<uintptr_t>(&area[0]);
}

// Machine-stack bytes one collection used below this frame.
__attribute__((noinline, no_sanitize_address)) size_t stack_bytes_of_one_collection() {
    volatile uint8_t here = 0;
    paint_stack();
    gc_collect();
    const auto *top = const_cast<const uint8_t *>(&here);
    for (const auto *p = reinterpret_cast<const uint8_t *>(painted_low); p < top; p++) {
        if (*p != STACK_PAINT) {
            return size_t(top - p);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// 1. Churn.

constexpr size_t CHURN_HEAP_BYTES = 256 * 1024;
constexpr size_t CHURN_NODES_PER_LIST = 8;

struct churn_config_t {
    const char *name;
    unsigned keep_percent; // of the lists built, stored in the root table
    size_t root_slots;     // the root table: a list stored there replaces a random one
};

// A list averages 8 * 2.5 = 20 blocks: 200 slots keep about a quarter of the 16 000-block heap
// alive, 400 about half.
constexpr churn_config_t churn_configs[] = {
    {"all garbage", 0, 0},
    {"10% kept, 1/4 heap live", 10, 200},
    {"50% kept, 1/4 heap live", 50, 200},
    {"10% kept, 1/2 heap live", 10, 400},
};

// Builds lists until `allocations` objects have been made; returns the nanoseconds taken.
__attribute__((noinline)) double churn(const churn_config_t &config, size_t allocations) {
    xorshift32 rng;
    void **volatile roots =
        config.root_slots != 0 ? alloc_or_die(config.root_slots * sizeof(void *)) : nullptr;
    bench_clock::time_point start = bench_clock::now();
    size_t made = 0;
    while (made < allocations) {
        void *head = nullptr;
        for (size_t k = 0; k < CHURN_NODES_PER_LIST; k++) {
            void **node = alloc_or_die(GC_BLOCK_BYTES * (1 + rng.next() % 4));
            node[0] = head;
            node[1] = payload(made);
            head = node;
            made++;
        }
        if (config.root_slots != 0 && rng.next() % 100 < config.keep_percent) {
            roots[rng.next() % config.root_slots] = head;
        }
    }
    double ns = ns_since(start);
    gc_collect(); // for the live-set figure, while the root table is still held
    return ns;
}

void run_churn(bool quick) {
    const size_t allocations = quick ? 200000 : 2000000;
    alignas(16) static uint8_t region[CHURN_HEAP_BYTES + 64 * 1024];
    static const tw_ram_region_t regions[] = {{region, region + sizeof region}};

    std::printf("Allocation and collection throughput: lists of %zu objects of 1-4 blocks, %zu objects\n"
                "per run, first heap area of %zu KB from the supervisor heap.\n\n",
                CHURN_NODES_PER_LIST, allocations, CHURN_HEAP_BYTES / 1024);
    std::printf("%-26s %10s %12s %14s %13s %12s %6s\n", "workload", "ns/alloc", "collections",
                "allocs/collect", "ms/collect", "live blocks", "areas");
    for (const churn_config_t &config : churn_configs) {
        port_heap_use_ram_regions(regions, 1);
        port_heap_init();
        auto *heap = static_cast<uint8_t *>(port_malloc(CHURN_HEAP_BYTES, false));
        gc_init(heap, heap + CHURN_HEAP_BYTES);
        collections = {};
        double ns = churn(config, allocations);
        size_t auto_collections = collections.count - 1; // the last one is churn's own
        double auto_ns = collections.total_ns;
        std::printf("%-26s %10.1f %12zu %14.0f %13.3f %12zu %6zu\n", config.name, ns / double(allocations),
                    auto_collections,
                    auto_collections != 0 ? double(allocations) / double(auto_collections) : 0.0,
                    collections.count != 0 ? auto_ns / double(collections.count) / 1e6 : 0.0, used_blocks(),
                    area_count());
        gc_deinit();
        port_free(heap);
        port_heap_use_ram_regions(nullptr, 0);
    }
    std::printf("\n");
}

// ---------------------------------------------------------------------------------------------
// 2. One collection over a large live heap.

constexpr size_t LIVE_BLOCKS = 100000;
// About 135 000 blocks of pool: the live graph plus room to build it without a collection.
constexpr size_t BIG_HEAP_BYTES = 2 * 1024 * 1024 + 128 * 1024;
alignas(16) uint8_t big_heap[BIG_HEAP_BYTES];

// Each builder makes a graph of about `blocks` blocks and returns its root and object count.
struct graph_t {
    void *root;
    size_t objects;
};

size_t node_blocks(xorshift32 &rng) {
    return 1 + rng.next() % 4;
}

// One chain: every object refers to the one made before it.
graph_t build_chain(size_t blocks) {
    xorshift32 rng;
    void *head = nullptr;
    size_t used = 0;
    size_t objects = 0;
    while (used < blocks) {
        size_t n = node_blocks(rng);
        void **node = alloc_or_die(n * GC_BLOCK_BYTES);
        node[0] = head;
        node[1] = payload(objects);
        head = node;
        used += n;
        objects++;
    }
    return {head, objects};
}

// A complete binary tree in breadth-first order: node i's children are 2i + 1 and 2i + 2.
graph_t build_tree(size_t blocks) {
    xorshift32 rng;
    std::vector<void **> nodes;
    size_t used = 0;
    while (used < blocks) {
        size_t n = node_blocks(rng);
        void **node = alloc_or_die(n * GC_BLOCK_BYTES);
        node[2] = payload(nodes.size());
        if (!nodes.empty()) {
            size_t i = nodes.size();
            nodes[(i - 1) / 2][(i - 1) % 2] = node;
        }
        nodes.push_back(node);
        used += n;
    }
    return {nodes[0], nodes.size()};
}

// One array referring to many small objects, each of which refers to one more (a list of
// objects with one attribute each): 3.25 blocks per element.
graph_t build_fan_out(size_t blocks) {
    size_t elements = blocks * 4 / 13;
    void **array = alloc_or_die(elements * sizeof(void *));
    for (size_t i = 0; i < elements; i++) {
        void **element = alloc_or_die(2 * GC_BLOCK_BYTES);
        void **attribute = alloc_or_die(GC_BLOCK_BYTES);
        attribute[1] = payload(i);
        element[0] = attribute;
        array[i] = element;
    }
    return {array, 2 * elements + 1};
}

struct shape_t {
    const char *name;
    graph_t (*build)(size_t blocks);
};
constexpr shape_t shapes[] = {
    {"chain", build_chain},
    {"binary tree", build_tree},
    {"fan-out", build_fan_out},
};

struct collection_result_t {
    size_t objects;
    size_t live_blocks;
    double min_ms;
    double median_ms;
    size_t mark_stack_peak;
    size_t stack_bytes;
    size_t bytes_allocated; // outside the garbage-collected heap, during the collections
    bool kept_everything;
    size_t areas;
};

__attribute__((noinline)) collection_result_t measure_collection(const shape_t &shape, size_t blocks,
                                                                 int repeats) {
    gc_init(big_heap, big_heap + BIG_HEAP_BYTES);
    KX_STATE_MEM(gc_auto_collect_enabled) = 0; // building must not collect (nor need to)
    collection_result_t r = {};
    graph_t graph = shape.build(blocks);
    void *volatile root = graph.root;
    r.objects = graph.objects;
    r.live_blocks = used_blocks();

    gc_collect(); // a first collection outside the timing
    std::vector<double> ms;
    ms.reserve(size_t(repeats)); // nothing may be allocated while the collections are watched
    size_t outside_before = outside_heap_bytes();
    for (int i = 0; i < repeats; i++) {
        paint_mark_stack();
        bench_clock::time_point start = bench_clock::now();
        gc_collect();
        ms.push_back(ns_since(start) / 1e6);
        r.mark_stack_peak = std::max(r.mark_stack_peak, mark_stack_peak());
    }
    r.bytes_allocated = outside_heap_bytes() - outside_before;
    r.stack_bytes = stack_bytes_of_one_collection();
    r.kept_everything = used_blocks() == r.live_blocks;
    r.min_ms = *std::min_element(ms.begin(), ms.end());
    r.median_ms = median(ms);
    r.areas = area_count();
    (void)root;
    gc_deinit();
    return r;
}

bool run_collections(bool quick) {
    const int repeats = quick ? 3 : 15;
    std::printf("One collection over a live heap: heap of %zu KB in a static buffer, %d collections per\n"
                "graph (min and median). Stack: machine stack used by gc_collect; mark stack: peak entries\n"
                "of %zu; allocated: bytes taken from any other heap during the collections.\n\n",
                BIG_HEAP_BYTES / 1024, repeats, KX_GC_STACK_SIZE);
    std::printf("%-12s %8s %12s %9s %9s %13s %11s %11s %10s\n", "graph", "objects", "live blocks", "min ms",
                "median ms", "ns/live block", "mark stack", "stack bytes", "allocated");
    bool ok = true;
    for (const shape_t &shape : shapes) {
        size_t stack_bytes[2] = {};
        const size_t sizes[] = {1000, LIVE_BLOCKS};
        for (size_t s = 0; s < 2; s++) {
            collection_result_t r = measure_collection(shape, sizes[s], repeats);
            std::printf("%-12s %8zu %12zu %9.3f %9.3f %13.2f %11zu %11zu %10zu\n", shape.name, r.objects,
                        r.live_blocks, r.min_ms, r.median_ms, r.min_ms * 1e6 / double(r.live_blocks),
                        r.mark_stack_peak, r.stack_bytes, r.bytes_allocated);
            stack_bytes[s] = r.stack_bytes;
            if (!r.kept_everything || r.areas != 1 || r.bytes_allocated != 0) {
                std::printf(
                    "  FAILED: the collection freed live blocks, grew the heap or allocated memory\n");
                ok = false;
            }
        }
        if (stack_bytes[0] != stack_bytes[1]) {
            std::printf("  FAILED: the stack use of %s grows with the heap (%zu -> %zu bytes)\n", shape.name,
                        stack_bytes[0], stack_bytes[1]);
            ok = false;
        }
    }
    std::printf("\nCollector memory: the mark stack in the interpreter state (%zu bytes); stack use and\n"
                "allocations %s with the size and shape of the heap.\n",
                sizeof(KX_STATE_MEM(gc_mark_stack)), ok ? "do not change" : "CHANGE");
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    bool quick = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: tarnwell_bench_heap [--quick]\n");
            return 2;
        }
    }
    sim::log::open("/dev/null"); // the supervisor heap's start-up messages would break up the tables
    kx_stack_set_top(thread_stack_top());
    KX_STATE_THREAD(pystack_start) = nullptr;
    KX_STATE_THREAD(pystack_cur) = nullptr;
    run_churn(quick);
    return run_collections(quick) ? 0 : 1;
}
