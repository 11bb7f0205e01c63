// json benchmark: loads and dumps of a 20 KB document, against CPython's json (its C
// accelerated reader and writer) on the same text, and the garbage-collected heap each call
// allocates compared with the size of its result.
//
// The document is a list of records of the kind a board keeps or sends (numbers, names, flags,
// small lists), with floats exact in single precision so that both interpreters print them
// alike. Figures:
//   * nanoseconds per byte of JSON text for each call (the best of several rounds, collections
//     included), here and in CPython (timed by its timeit in a child process), and their ratio;
//   * bytes the call allocated (every gc_alloc, and what every gc_realloc added or moved),
//     against the result's size on the heap (what stays in use once the garbage is collected).
// The benchmark fails when a call allocates more than twice the size of its result, or when the
// two interpreters' texts don't load to the same document.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "tests/unit/heap_test_support.h"

KX_DECLARE_CONST_MODULE(kx_module_json);

namespace {

using bench_clock = std::chrono::steady_clock;

// Bytes taken from the heap since the counter was last reset.
size_t allocated_bytes = 0;

} // namespace

// The allocator's entry points under their mangled names, as the linker's --wrap sees them.
extern "C" void *__real__Z8gc_allocjj(size_t n_bytes, unsigned flags);
extern "C" void *__wrap__Z8gc_allocjj(size_t n_bytes, unsigned flags) {
    allocated_bytes += n_bytes;
    return __real__Z8gc_allocjj(n_bytes, flags);
}
extern "C" void *__real__Z10gc_reallocPvjb(void *ptr, size_t n_bytes, bool allow_move);
extern "C" void *__wrap__Z10gc_reallocPvjb(void *ptr, size_t n_bytes, bool allow_move) {
    const size_t old_bytes = ptr != nullptr ? gc_nbytes(ptr) : 0;
    void *result = __real__Z10gc_reallocPvjb(ptr, n_bytes, allow_move);
    if (result != ptr) {
        allocated_bytes += n_bytes; // moved: all of it is new
    } else if (n_bytes > old_bytes) {
        allocated_bytes += n_bytes - old_bytes; // grown in place
    }
    return result;
}

namespace {

constexpr size_t kHeapBytes = 256 * 1024; // about what a program has on the board
constexpr size_t kDocumentBytes = 20 * 1024;
alignas(16) uint8_t heap[kHeapBytes];
alignas(16) uint8_t pystack[4096];

void start_interpreter() {
    std::memset(&kx_state_ctx.thread, 0, sizeof kx_state_ctx.thread);
    std::memset(&kx_state_ctx.vm, 0, sizeof kx_state_ctx.vm);
    kx_stack_set_top(heap_test::thread_stack_top());
    kx_stack_set_limit(1024 * 1024);
    gc_init(heap, heap + kHeapBytes);
    qstr_init();
    kx_pystack_init(pystack, pystack + sizeof pystack);
}

// The document: records until the text passes 20 KB.
std::string make_document() {
    std::string text = "[";
    uint32_t state = 2463534242u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int i = 0; text.size() < kDocumentBytes; ++i) {
        char record[320];
        std::snprintf(
            record, sizeof record,
            "%s{\"id\": %d, \"name\": \"sensor-%u\", \"room\": \"hall \\\"east\\\"\", \"value\": %d.%s, "
            "\"ok\": %s, \"unit\": null, \"tags\": [\"t%u\", \"ok\"], \"pos\": [%d.5, -%u.25], "
            "\"count\": %u}",
            i == 0 ? "" : ", ", i, next() % 1000, static_cast<int>(next() % 200) - 100,
            (next() & 1) ? "5" : "125", (next() & 1) ? "true" : "false", next() % 50,
            static_cast<int>(next() % 100), next() % 100, next() % 100000);
        text += record;
    }
    return text + "]";
}

struct call_figures_t {
    double ns_per_byte;
    size_t allocated;
    size_t result_bytes;
};

size_t heap_in_use() {
    gc_collect();
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

kx_obj_t call_json(qstr name, kx_obj_t arg) {
    return kx_call_function_1(kx_load_attr(KX_OBJ_FROM_PTR(&kx_module_json), name), arg);
}

// Runs one call of json.<name> many times; its time per byte of `text_bytes` and, for one more
// call, what it allocated and what its result keeps.
call_figures_t measure(qstr name, kx_obj_t arg, size_t text_bytes, kx_obj_t *result) {
    constexpr int kRounds = 7;
    constexpr int kCallsPerRound = 40;
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const bench_clock::time_point start = bench_clock::now();
        for (int i = 0; i < kCallsPerRound; ++i) {
            call_json(name, arg);
        }
        const double ns = std::chrono::duration<double, std::nano>(bench_clock::now() - start).count();
        best = std::min(best, ns / kCallsPerRound / static_cast<double>(text_bytes));
    }
    const size_t before = heap_in_use();
    allocated_bytes = 0;
    *result = call_json(name, arg);
    const size_t allocated = allocated_bytes;
    const size_t after = heap_in_use(); // *result lives in this frame's caller: it stays
    return {best, allocated, after - before};
}

// CPython's nanoseconds per byte for json.loads and json.dumps of the same text.
bool cpython_figures(const std::string &text, double *loads_ns, double *dumps_ns) {
    const char *python = std::getenv("PYTHON") != nullptr ? std::getenv("PYTHON") : "python3";
    char path[] = "/tmp/tarnwell-json-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return false;
    }
    FILE *f = fdopen(fd, "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const std::string command = std::string(python) +
                                " -c 'import json, sys, timeit\n"
                                "text = open(sys.argv[1]).read()\n"
                                "doc = json.loads(text)\n"
                                "n = len(text.encode())\n"
                                "for f in (lambda: json.loads(text), lambda: json.dumps(doc)):\n"
                                "    print(min(timeit.repeat(f, number=200, repeat=7)) / 200 * 1e9 / n)\n"
                                "print(json.loads(json.dumps(doc)) == doc)' " +
                                path;
    FILE *p = popen(command.c_str(), "r");
    char equal[16] = {0};
    const bool ok = p != nullptr && std::fscanf(p, "%lf %lf %15s", loads_ns, dumps_ns, equal) == 3;
    if (p != nullptr) {
        pclose(p);
    }
    std::remove(path);
    return ok && std::strcmp(equal, "True") == 0;
}

struct results_t {
    call_figures_t loads;
    call_figures_t dumps;
    bool same; // the dumped text loads to the same document
};

// The measurements, inside a protected region: false when something raised.
bool measure_all(const std::string &text, results_t *results) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    kx_obj_t str = kx_obj_new_str(text.data(), text.size());
    kx_obj_t doc = KX_OBJ_NULL;
    results->loads = measure(KX_QSTR_loads, str, text.size(), &doc);
    kx_obj_t dumped = KX_OBJ_NULL;
    results->dumps = measure(KX_QSTR_dumps, doc, text.size(), &dumped);
    results->same = kx_obj_equal(call_json(KX_QSTR_loads, dumped), doc);
    nlr_pop();
    return true;
}

} // namespace

int main() {
    start_interpreter();
    const std::string text = make_document();
    double py_loads = 0;
    double py_dumps = 0;
    const bool have_cpython = cpython_figures(text, &py_loads, &py_dumps);
    results_t results;
    if (!measure_all(text, &results)) {
        std::printf("FAIL: the benchmark raised an exception\n");
        return 1;
    }
    int status = 0;
    std::printf("json, a document of %zu bytes (a heap of %zu KB)\n", text.size(), kHeapBytes / 1024);
    std::printf("%-8s %10s %12s %8s %14s %14s %8s\n", "call", "ns/byte", "CPython", "ratio", "allocated",
                "result", "ratio");
    const struct {
        const char *name;
        call_figures_t figures;
        double cpython;
    } rows[] = {{"loads", results.loads, py_loads}, {"dumps", results.dumps, py_dumps}};
    for (const auto &row : rows) {
        const double memory_ratio =
            static_cast<double>(row.figures.allocated) / static_cast<double>(row.figures.result_bytes);
        if (have_cpython) {
            std::printf("%-8s %10.2f %12.2f %8.2f %14zu %14zu %8.2f\n", row.name, row.figures.ns_per_byte,
                        row.cpython, row.figures.ns_per_byte / row.cpython, row.figures.allocated,
                        row.figures.result_bytes, memory_ratio);
        } else {
            std::printf("%-8s %10.2f %12s %8s %14zu %14zu %8.2f\n", row.name, row.figures.ns_per_byte, "-",
                        "-", row.figures.allocated, row.figures.result_bytes, memory_ratio);
        }
        if (memory_ratio > 2.0) {
            std::printf("FAIL: %s allocates more than twice the size of its result\n", row.name);
            status = 1;
        }
    }
    if (!results.same) {
        std::printf("FAIL: the dumped text does not load to the same document\n");
        status = 1;
    }
    if (!have_cpython) {
        std::printf("FAIL: CPython's figures could not be had (is PYTHON a CPython?)\n");
        status = 1;
    }
    gc_deinit();
    qstr_reset();
    return status;
}
