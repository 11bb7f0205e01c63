// Growth benchmark: the cost of an operation as the work grows.
//
// Each series runs one operation over sizes a hundred or a thousand times apart and prints the
// time per operation at each size; the benchmark fails when a series' largest figure is more than
// twice its smallest. The series:
//   * dict: filling a dictionary with N string keys (heap strings, as a program makes them), then
//     looking every key up and as many keys that are not there; the same with int keys. N from
//     100 to 100 000. Per operation.
//   * sort: sorting N records by a key (random order, already sorted, reversed, all equal). N
//     from 100 to 10 000. Per comparison a merge sort needs at most, N log2 N, for random input;
//     per item for the others, which take about N comparisons.
//   * alloc: N allocations of 1 to 8 blocks and now and then 20 to 100 blocks, one in three
//     freed again, in a heap left full of holes of every size by earlier allocations. N from
//     1 000 to 1 000 000. Per allocation.
// The interpreter gets a heap far bigger than the board's, so that the large sizes fit; figures
// are the best of several rounds (wall time on whatever machine runs it).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_init.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "tests/unit/heap_test_support.h"

namespace {

using bench_clock = std::chrono::steady_clock;

constexpr size_t kHeapBytes = 96 * 1024 * 1024;
alignas(16) uint8_t pystack[64 * 1024];

void start_interpreter(uint8_t *heap) {
    std::memset(&kx_state_ctx.thread, 0, sizeof kx_state_ctx.thread);
    std::memset(&kx_state_ctx.vm, 0, sizeof kx_state_ctx.vm);
    kx_stack_set_top(heap_test::thread_stack_top());
    kx_stack_set_limit(1024 * 1024);
    gc_init(heap, heap + kHeapBytes);
    kx_pystack_init(pystack, pystack + sizeof pystack);
    kx_init();
}

// The Python side of the series: each NAME(data) is timed; make_NAME(n) builds its data first.
const char kProgram[] = R"(
def make_str_keys(n):
    return ["key%d" % i for i in range(n)], ["gone%d" % i for i in range(n)]

def make_int_keys(n):
    return [i * 7919 for i in range(n)], [i * 7919 + 1 for i in range(n)]

def dict_ops(data):
    keys, missing = data
    d = {}
    for k in keys:
        d[k] = 1
    found = 0
    for k in keys:
        found += d[k]
    for k in missing:
        if k in d:
            found -= 1
    return found

def make_random(n):
    seed = 12345
    out = []
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0x3FFFFFFF
        out.append(("r%d" % (seed % 1000), seed % 100000, i))
    return out

def make_sorted(n):
    return sorted(make_random(n), key=lambda r: r[1])

def make_reversed(n):
    return sorted(make_random(n), key=lambda r: r[1], reverse=True)

def make_equal(n):
    return [("same", 5, i) for i in range(n)]

def sort_by_key(records):
    return sorted(records, key=lambda r: r[1])
)";

kx_lexer_t *make_lexer(void *source) {
    const char *text = static_cast<const char *>(source);
    return kx_lexer_new_from_str_len(qstr_from_str("growth"), text, std::strlen(text), 0);
}

kx_obj_t run_source(const char *source) {
    return kx_parse_compile_execute(make_lexer, const_cast<char *>(source), KX_PARSE_FILE_INPUT,
                                    &KX_STATE_VM(dict_main), &KX_STATE_VM(dict_main));
}

kx_obj_t call(const char *name, kx_obj_t arg) {
    return kx_call_function_1(kx_load_global(qstr_from_str(name)), arg);
}

struct series_t {
    const char *name;
    const char *unit;
    std::vector<double> figures;
};

void print_series(const series_t &s, const std::vector<size_t> &sizes) {
    std::printf("%-34s", s.name);
    for (double f : s.figures) {
        std::printf(" %10.1f", f);
    }
    const auto [lo, hi] = std::minmax_element(s.figures.begin(), s.figures.end());
    std::printf("   %5.2f  %s\n", *hi / *lo, s.unit);
    (void)sizes;
}

// The time of one run of NAME on the data made for n, in nanoseconds: the best of `rounds`
// rounds, each timing enough runs for about 100 000 elements, so that small sizes are not
// dominated by the clock and the call.
double best_call_ns(const char *make, const char *name, size_t n, int rounds) {
    const size_t runs = n >= 100000 ? 1 : 100000 / n;
    double best = 1e300;
    kx_obj_t data = call(make, KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(n)));
    for (int r = 0; r < rounds; ++r) {
        gc_collect();
        const auto t0 = bench_clock::now();
        for (size_t i = 0; i < runs; ++i) {
            call(name, data);
        }
        const auto t1 = bench_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / double(runs));
    }
    return best;
}

// ---- allocations --------------------------------------------------------------------------

uint32_t rng_state = 2463534242u;
uint32_t next_random() {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

size_t random_blocks() {
    const uint32_t r = next_random();
    return r % 16 == 0 ? 20 + r % 81 : 1 + (r >> 8) % 8;
}

// n allocations (one in three freed again) in a heap first left full of holes: every other
// block of a fill of mixed sizes is freed. Collections are switched off: the search is what is
// timed.
double alloc_ns_per_op(size_t n, int rounds) {
    double best = 1e300;
    std::vector<void *> kept;
    for (int r = 0; r < rounds; ++r) {
        gc_collect();
        kx_state_ctx.mem.gc_auto_collect_enabled = 0;
        rng_state = 2463534242u;
        kept.clear();
        std::vector<void *> fill;
        for (size_t i = 0; i < 100000; ++i) {
            fill.push_back(gc_alloc(random_blocks() * GC_BLOCK_BYTES, GC_ALLOC_FLAG_POINTER_FREE));
        }
        for (size_t i = 0; i < fill.size(); i += 2) {
            gc_free(fill[i]);
        }
        const auto t0 = bench_clock::now();
        for (size_t i = 0; i < n; ++i) {
            void *p = gc_alloc(random_blocks() * GC_BLOCK_BYTES, GC_ALLOC_FLAG_POINTER_FREE);
            if (i % 3 == 0) {
                gc_free(p);
            } else {
                kept.push_back(p);
            }
        }
        const auto t1 = bench_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / double(n));
        for (void *p : kept) {
            gc_free(p);
        }
        for (size_t i = 1; i < fill.size(); i += 2) {
            gc_free(fill[i]);
        }
        kx_state_ctx.mem.gc_auto_collect_enabled = 1;
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 1 : 3;
    std::vector<uint8_t> heap_memory(kHeapBytes + 16);
    auto *heap =
        reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(heap_memory.data()) + 15) & ~uintptr_t(15));
    start_interpreter(heap);

    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        kx_obj_print_exception(&kx_plat_print, reinterpret_cast<kx_obj_t>(nlr.ret_val));
        return 1;
    }
    run_source(kProgram);

    auto report = [&](const char *title, const std::vector<size_t> &sizes, const std::vector<series_t> &all) {
        std::printf("\n%-34s", title);
        for (size_t n : sizes) {
            std::printf(" %10zu", n);
        }
        std::printf("   max/min\n");
        for (const series_t &s : all) {
            print_series(s, sizes);
            const auto [lo, hi] = std::minmax_element(s.figures.begin(), s.figures.end());
            if (*hi > 2 * *lo) {
                std::printf("  FAILED: %s grows more than twice as costly per operation\n", s.name);
                ok = false;
            }
        }
    };

    const std::vector<size_t> dict_sizes =
        quick ? std::vector<size_t>{100, 10000} : std::vector<size_t>{100, 1000, 10000, 100000};
    std::vector<series_t> dicts = {{"dict, string keys", "ns per operation", {}},
                                   {"dict, int keys", "ns per operation", {}}};
    for (size_t n : dict_sizes) {
        dicts[0].figures.push_back(best_call_ns("make_str_keys", "dict_ops", n, rounds) / double(3 * n));
        dicts[1].figures.push_back(best_call_ns("make_int_keys", "dict_ops", n, rounds) / double(3 * n));
    }
    report("dictionary entries", dict_sizes, dicts);

    const std::vector<size_t> sort_sizes =
        quick ? std::vector<size_t>{100, 1000} : std::vector<size_t>{100, 1000, 10000};
    std::vector<series_t> sorts = {{"sort, random order", "ns per N log2 N", {}},
                                   {"sort, already sorted", "ns per item", {}},
                                   {"sort, reversed", "ns per item", {}},
                                   {"sort, all equal", "ns per item", {}}};
    const char *makers[] = {"make_random", "make_sorted", "make_reversed", "make_equal"};
    for (size_t n : sort_sizes) {
        for (size_t i = 0; i < 4; ++i) {
            const double ns = best_call_ns(makers[i], "sort_by_key", n, rounds);
            sorts[i].figures.push_back(i == 0 ? ns / (double(n) * std::log2(double(n))) : ns / double(n));
        }
    }
    report("sorted items", sort_sizes, sorts);

    const std::vector<size_t> alloc_sizes =
        quick ? std::vector<size_t>{1000, 100000} : std::vector<size_t>{1000, 10000, 100000, 1000000};
    std::vector<series_t> allocs = {{"alloc, 1-100 blocks, fragmented", "ns per allocation", {}}};
    for (size_t n : alloc_sizes) {
        allocs[0].figures.push_back(alloc_ns_per_op(n, n <= 10000 ? rounds * 5 : rounds));
    }
    report("allocations", alloc_sizes, allocs);
    nlr_pop();

    std::printf("\n%s\n", ok ? "Every series stays within twice its cheapest size." : "FAILED");
    return ok ? 0 : 1;
}
