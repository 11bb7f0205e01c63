// The garbage-collected heap: area layout, allocation, resizing, marking (conservative roots in
// the state, on the stack and in registers, scanned and pointer-free blocks, interior pointers,
// mark-stack overflow), finalisers, statistics, the heap lock, automatic collection and growth
// into the supervisor heap, and the m_malloc front end.
//
// Tests that check what dies keep heap addresses only as hidden handles (heap_test_support.h) and
// scrub the dead part of the stack after set-up and before collecting, so that no stale copy of
// an address on the machine stack keeps a block alive by accident. Most marking tests give the roots
// explicitly with the collector's building blocks instead of scanning the stack at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "heap_test_support.h"
#include "py/gc.h"
#include "py/gchelper.h"
#include "py/misc.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"

using heap_test::hidden_t;
using heap_test::hide;
using heap_test::reveal;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers. The noinline ones keep revealed addresses in frames that are dead by the time the
// next collection runs.

// Zeroes the dead stack below the caller, where later frames will lie. Not instrumented, so that
// no unwritten sanitiser red zone keeps old words.
__attribute__((noinline, no_sanitize_address)) void scrub_stack() {
    volatile char junk[16384];
    for (size_t i = 0; i < sizeof junk; i++) {
        junk[i] = 0;
    }
}

// A full collection with the firmware's root set (registers, machine stack, state).
__attribute__((noinline)) void collect() {
    scrub_stack();
    gc_collect();
}

// A collection whose only roots (besides the empty interpreter state) are the given blocks.
__attribute__((noinline)) void collect_with_roots(std::initializer_list<hidden_t> roots) {
    gc_collect_start();
    for (hidden_t r : roots) {
        gc_collect_ptr(reveal(r));
    }
    gc_collect_end();
}

__attribute__((noinline)) hidden_t alloc_hidden(size_t n_bytes, unsigned flags = 0) {
    return hide(gc_alloc(n_bytes, flags));
}

__attribute__((noinline)) bool alive(hidden_t h) {
    return gc_nbytes(reveal(h)) != 0;
}

// Stores `child` in word `index` of `parent`.
__attribute__((noinline)) void link(hidden_t parent, size_t index, hidden_t child) {
    static_cast<void **>(reveal(parent))[index] = reveal(child);
}

kx_state_mem_area_t *area_of(const void *p) {
    for (kx_state_mem_area_t *a = &KX_STATE_MEM(area); a != nullptr; a = a->next) {
        if (p >= a->gc_pool_start && p < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

bool table_bit(const void *p, uint8_t *kx_state_mem_area_t::*table) {
    kx_state_mem_area_t *a = area_of(p);
    size_t block = size_t(static_cast<const uint8_t *>(p) - a->gc_pool_start) / GC_BLOCK_BYTES;
    return ((a->*table)[block / 8] >> (block % 8)) & 1;
}
bool has_finaliser_bit(const void *p) {
    return table_bit(p, &kx_state_mem_area_t::gc_finaliser_table_start);
}
bool is_scanned(const void *p) {
    return table_bit(p, &kx_state_mem_area_t::gc_collect_table_start);
}

gc_info_t info() {
    gc_info_t i;
    gc_info(&i);
    return i;
}

size_t area_count() {
    size_t n = 0;
    for (kx_state_mem_area_t *a = &KX_STATE_MEM(area); a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

// A heap over a static buffer for every test, with the stack scan bounded by this thread's
// stack.
template <size_t HeapBytes> class GcHeapOf : public ::testing::Test {
  protected:
    void SetUp() override {
        kx_stack_set_top(heap_test::thread_stack_top());
        KX_STATE_THREAD(pystack_start) = nullptr;
        KX_STATE_THREAD(pystack_cur) = nullptr;
        // The blocks these tests allocate with a finaliser are not objects: no __del__ lookup.
        gc_finaliser_hook = [](kx_obj_t) {};
        gc_init(heap_, heap_ + HeapBytes);
        first_pool_bytes_ = info().total;
        // The test body's frame takes the place of this one: clear what the set-up left there
        // (the pool's start address above all).
        scrub_stack();
    }
    void TearDown() override {
        gc_deinit();
        gc_finaliser_hook = gc_run_finaliser;
    }

    alignas(16) static inline uint8_t heap_[HeapBytes];
    size_t first_pool_bytes_ = 0;
};

using GcHeap = GcHeapOf<16 * 1024>;

// ---------------------------------------------------------------------------------------------
// Layout of an area.

TEST(GcLayout, area_tables_and_pool_follow_the_layout_formula) {
    struct layout_case {
        size_t start_offset; // from a 16-byte aligned buffer
        size_t end_offset;
        size_t atb_len;
        size_t bit_table_len;
        size_t pool_offset; // of the pool start from the buffer
    };
    // atb = (size - 1) * 8 / 528; bit tables (4 * atb + 7) / 8; pool 64 * atb bytes below end.
    const layout_case cases[] = {
        {0, 1024, 15, 8, 1024 - 960},        {0, 4096, 62, 31, 4096 - 3968},
        {0, 4096 + 10, 62, 31, 4096 - 3968}, // end rounded down to 16 bytes first
        {4, 4096, 61, 31, 4096 - 3904},      {0, 8192, 124, 62, 8192 - 7936},
    };
    alignas(16) static uint8_t buf[8192 + 16];
    for (const auto &c : cases) {
        std::memset(buf, 0xaa, sizeof buf);
        gc_init(buf + c.start_offset, buf + c.end_offset);
        const kx_state_mem_area_t &a = KX_STATE_MEM(area);
        uint8_t *start = buf + c.start_offset;
        EXPECT_EQ(a.gc_alloc_table_start, start) << c.end_offset;
        EXPECT_EQ(a.gc_alloc_table_byte_len, c.atb_len) << c.end_offset;
        EXPECT_EQ(a.gc_finaliser_table_start, start + c.atb_len + 1) << c.end_offset;
        EXPECT_EQ(a.gc_collect_table_start, start + c.atb_len + 1 + c.bit_table_len) << c.end_offset;
        EXPECT_EQ(a.gc_pool_start, buf + c.pool_offset) << c.end_offset;
        EXPECT_EQ(a.gc_pool_end, buf + (c.end_offset & ~size_t(15))) << c.end_offset;
        EXPECT_EQ(a.next, nullptr);
        // Tables and the spare byte are cleared and stay below the pool.
        uint8_t *tables_end = a.gc_collect_table_start + c.bit_table_len;
        EXPECT_LE(tables_end, a.gc_pool_start);
        for (uint8_t *p = start; p < tables_end; p++) {
            ASSERT_EQ(*p, 0) << "table byte " << (p - start);
        }
        EXPECT_TRUE(gc_alloc_possible());
        gc_deinit();
        EXPECT_FALSE(gc_alloc_possible());
    }
}

// ---------------------------------------------------------------------------------------------
// Allocation, freeing and resizing.

TEST_F(GcHeap, allocations_are_whole_zeroed_blocks) {
    struct size_case {
        size_t request;
        size_t bytes;
    };
    for (const auto &c : {size_case{1, 16}, size_case{16, 16}, size_case{17, 32}, size_case{100, 112}}) {
        auto *p = static_cast<uint8_t *>(gc_alloc(c.request, 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.bytes) << c.request;
        std::memset(p, 0xff, c.bytes);
        gc_free(p);
        // The freed blocks come back first, and zeroed again.
        auto *q = static_cast<uint8_t *>(gc_alloc(c.request, 0));
        EXPECT_EQ(q, p);
        for (size_t i = 0; i < c.bytes; i++) {
            ASSERT_EQ(q[i], 0) << c.request;
        }
        gc_free(q);
    }
}

TEST_F(GcHeap, zero_byte_request_returns_null) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    EXPECT_EQ(info().used, 0u);
    gc_free(nullptr); // ignored
}

TEST_F(GcHeap, nbytes_is_zero_for_anything_but_the_start_of_an_allocation) {
    auto *p = static_cast<uint8_t *>(gc_alloc(48, 0));
    EXPECT_EQ(gc_nbytes(p), 48u);
    EXPECT_EQ(gc_nbytes(p + 16), 0u); // a tail block
    EXPECT_EQ(gc_nbytes(p + 4), 0u);
    EXPECT_EQ(gc_nbytes(p + 48), 0u); // the free block after it
    int outside = 0;
    EXPECT_EQ(gc_nbytes(&outside), 0u);
}

TEST_F(GcHeap, realloc_grows_in_place_into_free_blocks_and_zeroes_them) {
    auto *p = static_cast<uint8_t *>(gc_alloc(16, 0));
    std::memset(p, 0x5a, 16);
    auto *q = static_cast<uint8_t *>(gc_realloc(p, 64, false));
    EXPECT_EQ(q, p);
    EXPECT_EQ(gc_nbytes(q), 64u);
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(q[i], 0x5a);
    }
    for (int i = 16; i < 64; i++) {
        ASSERT_EQ(q[i], 0);
    }
}

TEST_F(GcHeap, realloc_shrinks_in_place_and_frees_the_tail) {
    auto *p = static_cast<uint8_t *>(gc_alloc(64, 0));
    EXPECT_EQ(gc_realloc(p, 20, false), p);
    EXPECT_EQ(gc_nbytes(p), 32u);
    EXPECT_EQ(gc_alloc(32, 0), p + 32); // the released tail is found again
}

TEST_F(GcHeap, realloc_moves_when_blocked_only_if_allowed) {
    auto *p = static_cast<uint8_t *>(gc_alloc(32, GC_ALLOC_FLAG_HAS_FINALISER | GC_ALLOC_FLAG_POINTER_FREE));
    void *blocker = gc_alloc(16, 0);
    for (int i = 0; i < 32; i++) {
        p[i] = uint8_t(i + 1);
    }
    EXPECT_EQ(gc_realloc(p, 100, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 32u); // untouched

    auto *q = static_cast<uint8_t *>(gc_realloc(p, 100, true));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(gc_nbytes(q), 112u);
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(q[i], uint8_t(i + 1));
    }
    EXPECT_EQ(gc_nbytes(p), 0u); // the old allocation is gone
    EXPECT_TRUE(has_finaliser_bit(q));
    EXPECT_FALSE(is_scanned(q));
    gc_free(blocker);
}

TEST_F(GcHeap, realloc_of_null_allocates_and_to_zero_frees) {
    void *p = gc_realloc(nullptr, 40, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_nbytes(p), 48u);
    EXPECT_TRUE(is_scanned(p));
    EXPECT_EQ(gc_realloc(p, 0, true), nullptr);
    EXPECT_EQ(gc_nbytes(p), 0u);
}

TEST_F(GcHeap, free_of_a_pointer_while_locked_by_a_count_is_ignored) {
    void *p = gc_alloc(16, 0);
    KX_STATE_THREAD(gc_lock_depth) = 2;
    gc_free(p);
    KX_STATE_THREAD(gc_lock_depth) = 0;
    EXPECT_EQ(gc_nbytes(p), 16u);
}

TEST_F(GcHeap, pointers_on_heap_are_those_inside_a_pool) {
    auto *p = static_cast<uint8_t *>(gc_alloc(16, 0));
    const kx_state_mem_area_t &a = KX_STATE_MEM(area);
    EXPECT_TRUE(gc_ptr_on_heap(p));
    EXPECT_TRUE(gc_ptr_on_heap(p + 5));
    EXPECT_TRUE(gc_ptr_on_heap(a.gc_pool_end - 1));
    EXPECT_FALSE(gc_ptr_on_heap(a.gc_pool_end));
    EXPECT_FALSE(gc_ptr_on_heap(a.gc_alloc_table_start)); // the tables are not the heap
    EXPECT_FALSE(gc_ptr_on_heap(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Marking and sweeping.

TEST_F(GcHeap, a_word_on_the_machine_stack_keeps_an_allocation) {
    void *volatile kept = gc_alloc(24, 0);
    hidden_t dropped = alloc_hidden(24);
    collect();
    EXPECT_EQ(gc_nbytes(kept), 32u);
    EXPECT_FALSE(alive(dropped));
}

TEST_F(GcHeap, full_collection_frees_everything_unreferenced) {
    std::vector<hidden_t> garbage;
    for (int i = 0; i < 50; i++) {
        garbage.push_back(alloc_hidden(16 + 16 * size_t(i % 5)));
    }
    collect();
    for (hidden_t h : garbage) {
        EXPECT_FALSE(alive(h));
    }
    EXPECT_EQ(info().used, 0u);
}

TEST_F(GcHeap, a_word_inside_a_scanned_block_keeps_its_target) {
    hidden_t parent = alloc_hidden(32);
    hidden_t child = alloc_hidden(16);
    hidden_t grandchild = alloc_hidden(16);
    link(parent, 5, child); // a word of the parent's second block
    link(child, 0, grandchild);
    collect_with_roots({parent});
    EXPECT_TRUE(alive(parent));
    EXPECT_TRUE(alive(child));
    EXPECT_TRUE(alive(grandchild));
    collect_with_roots({});
    EXPECT_FALSE(alive(parent));
    EXPECT_FALSE(alive(child));
    EXPECT_FALSE(alive(grandchild));
}

TEST_F(GcHeap, pointer_free_blocks_are_not_scanned) {
    hidden_t parent = alloc_hidden(32, GC_ALLOC_FLAG_POINTER_FREE);
    hidden_t child = alloc_hidden(16);
    link(parent, 0, child);
    collect_with_roots({parent});
    EXPECT_TRUE(alive(parent));
    EXPECT_FALSE(alive(child));
}

TEST_F(GcHeap, interior_pointers_do_not_keep_an_allocation) {
    struct interior_case {
        size_t offset;
        const char *what;
    };
    for (const auto &c : {interior_case{16, "second block"}, interior_case{4, "second word"},
                          interior_case{47, "last byte"}}) {
        hidden_t obj = alloc_hidden(48);
        hidden_t inner = hide(static_cast<uint8_t *>(reveal(obj)) + c.offset);
        hidden_t holder = alloc_hidden(16);
        link(holder, 0, inner);
        collect_with_roots({holder, inner});
        EXPECT_FALSE(alive(obj)) << c.what;
        EXPECT_EQ(info().used, 16u) << c.what; // only the holder: no block of obj is left over
        collect_with_roots({});
    }
}

TEST_F(GcHeap, chain_deeper_than_the_mark_stack_is_kept_whole) {
    std::vector<hidden_t> chain;
    chain.push_back(alloc_hidden(16));
    for (int i = 1; i < 300; i++) {
        chain.push_back(alloc_hidden(16));
        link(chain[size_t(i) - 1], 0, chain.back());
    }
    collect_with_roots({chain[0]});
    for (size_t i = 0; i < chain.size(); i++) {
        ASSERT_TRUE(alive(chain[i])) << "link " << i;
    }
}

TEST_F(GcHeap, mark_stack_overflow_is_recovered_by_rescanning) {
    // A root with 150 children, each the head of a short chain: marking the root pushes 64
    // children and drops the rest; only the rescan of marked blocks reaches their chains.
    constexpr size_t kChildren = 150;
    hidden_t root = alloc_hidden(kChildren * sizeof(void *));
    std::vector<hidden_t> tails;
    for (size_t i = 0; i < kChildren; i++) {
        hidden_t child = alloc_hidden(16);
        hidden_t middle = alloc_hidden(16);
        hidden_t tail = alloc_hidden(16);
        link(root, i, child);
        link(child, 0, middle);
        link(middle, 0, tail);
        tails.push_back(tail);
    }
    collect_with_roots({root});
    for (size_t i = 0; i < kChildren; i++) {
        ASSERT_TRUE(alive(tails[i])) << "chain " << i;
    }
    collect_with_roots({});
    EXPECT_EQ(info().used, 0u);
}

TEST_F(GcHeap, python_frame_stack_is_a_root) {
    alignas(8) static void *frames[8];
    KX_STATE_THREAD(pystack_start) = reinterpret_cast<uint8_t *>(frames);
    KX_STATE_THREAD(pystack_end) = reinterpret_cast<uint8_t *>(frames + 8);
    hidden_t in_use = alloc_hidden(16);
    hidden_t above_top = alloc_hidden(16);
    frames[0] = reveal(in_use);
    frames[1] = reveal(above_top);
    KX_STATE_THREAD(pystack_cur) = reinterpret_cast<uint8_t *>(frames + 1);
    collect_with_roots({});
    EXPECT_TRUE(alive(in_use));
    EXPECT_FALSE(alive(above_top));
    frames[0] = frames[1] = nullptr;
    KX_STATE_THREAD(pystack_start) = KX_STATE_THREAD(pystack_cur) = KX_STATE_THREAD(pystack_end) = nullptr;
}

#if defined(__i386__)
// Runs gc_collect with h's address held in edi, a callee-saved register, and in no memory this
// frame owns: the address is revealed (or, with `revealed` false, left hidden) inside the
// register itself. The stack is aligned to 16 bytes for the call, as the ABI requires. (edi
// because in the optimised build the collector's own frames don't save it, so only the register
// spill sees it there.)
// The caller scrubs the stack first: this frame must not inherit an old copy of the address.
__attribute__((noinline, no_sanitize_address)) void collect_with_address_in_edi(hidden_t h, bool revealed) {
    uintptr_t bits = h.bits;
    uintptr_t mask = revealed ? ~uintptr_t(0) : 0;
    void (*collector)() = gc_collect;
    asm volatile("movl %%eax, %%edi\n\t"
                 "xorl %%edx, %%edi\n\t"
                 "movl %%esp, %%esi\n\t"
                 "andl $-16, %%esp\n\t"
                 "call *%%ecx\n\t"
                 "movl %%esi, %%esp\n\t"
                 : "+a"(bits), "+c"(collector), "+d"(mask)
                 :
                 : "esi", "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
                   "xmm7");
}
#endif

TEST_F(GcHeap, an_address_held_only_in_a_callee_saved_register_keeps_its_allocation) {
#if defined(__i386__)
    // Where the collector finds the address (its register spill, or a slot where one of its own
    // frames saved the register) depends on the compiler; either way it is the register's content
    // that must keep the allocation.
    hidden_t in_register = alloc_hidden(48);
    scrub_stack();
    collect_with_address_in_edi(in_register, true);
    EXPECT_TRUE(alive(in_register));
    // The same call with the address left hidden frees it: nothing but the register kept it.
    scrub_stack();
    collect_with_address_in_edi(in_register, false);
    EXPECT_FALSE(alive(in_register));
#else
    GTEST_SKIP() << "the register set-up is written for the i386 host";
#endif
}

// The block whose address a dead frame leaves behind (hidden itself from the scan).
hidden_t stale_target;

// A frame that leaves the block's address all over the stack below its caller, then dies.
__attribute__((noinline, no_sanitize_address)) void leave_address_in_dead_stack() {
    volatile uintptr_t words[512];
    for (volatile uintptr_t &w : words) {
        w = reinterpret_cast<uintptr_t>(reveal(stale_target));
    }
}

// A collection from a frame whose array, built where the one above was, is never written.
__attribute__((noinline)) void collect_over_unwritten_slots() {
    uintptr_t unwritten[512];
    asm volatile("" : : "r"(unwritten) : "memory"); // the array is there, as a spill area would be
    gc_collect();
}

// A frame below this one dies leaving the block's address behind, and a collection runs from a
// frame built over it, with the scan bounded by this frame; with `clear`, this frame clears the
// dead stack first, as the execution routine does before running a program.
__attribute__((noinline)) void collect_after_stale_words(bool clear) {
    volatile uint32_t mine = 0x5A5A1234;
    char *saved_top = KX_STATE_THREAD(stack_top);
    kx_stack_set_top(__builtin_frame_address(0));
    leave_address_in_dead_stack();
    if (clear) {
        gc_clear_dead_stack();
    }
    collect_over_unwritten_slots();
    kx_stack_set_top(saved_top);
    EXPECT_EQ(mine, 0x5A5A1234u); // the clearing frame's own words are left alone
}

TEST_F(GcHeap, clearing_the_dead_stack_keeps_stale_words_from_frames_built_later) {
    size_t saved_limit = KX_STATE_THREAD(stack_limit);
    kx_stack_set_limit(64 * 1024);
    stale_target = alloc_hidden(32);
    collect_after_stale_words(false);
    EXPECT_TRUE(alive(stale_target)); // the stale words keep it: the scan can't tell
    scrub_stack();                    // (what that check left where the next frame goes)
    collect_after_stale_words(true);
    EXPECT_FALSE(alive(stale_target));

    // Without a limit there is no bound to clear to, and nothing is touched.
    stale_target = alloc_hidden(32);
    kx_stack_set_limit(SIZE_MAX);
    scrub_stack();
    collect_after_stale_words(true);
    EXPECT_TRUE(alive(stale_target));
    kx_stack_set_limit(saved_limit);
}

// ---------------------------------------------------------------------------------------------
// Finalisers.

TEST_F(GcHeap, finaliser_bit_follows_the_allocation) {
    void *with = gc_alloc(16, GC_ALLOC_FLAG_HAS_FINALISER);
    void *without = gc_alloc(16, 0);
    EXPECT_TRUE(has_finaliser_bit(with));
    EXPECT_FALSE(has_finaliser_bit(without));
    gc_free(with);
    EXPECT_FALSE(has_finaliser_bit(with));
    void *reused = gc_alloc(16, 0);
    EXPECT_EQ(reused, with);
    EXPECT_FALSE(has_finaliser_bit(reused));
}

TEST_F(GcHeap, finaliser_bit_is_cleared_when_the_object_dies_and_kept_while_it_lives) {
    hidden_t live = alloc_hidden(32, GC_ALLOC_FLAG_HAS_FINALISER);
    hidden_t dead = alloc_hidden(32, GC_ALLOC_FLAG_HAS_FINALISER);
    link(dead, 0, dead); // a type word, so the finaliser is run
    collect_with_roots({live});
    EXPECT_TRUE(has_finaliser_bit(reveal(live)));
    EXPECT_FALSE(alive(dead));
    EXPECT_FALSE(has_finaliser_bit(reveal(dead)));
}

// Stands in for the firmware's finaliser while it lives and records every call: the object's id
// (its second word) and what the finaliser found when it looked at the heap.
class finaliser_recorder {
  public:
    struct call {
        uintptr_t id;
        bool heap_locked;
        bool object_intact;                   // still allocated while its finaliser runs
        bool allocation_returned_null;        // gc_alloc and m_malloc_maybe, which must not raise
        const kx_obj_type_t *m_malloc_raised; // the type of what m_malloc raised, or null
    };

    finaliser_recorder() : previous_(gc_finaliser_hook) {
        calls_.clear();
        gc_finaliser_hook = record;
    }
    ~finaliser_recorder() { gc_finaliser_hook = previous_; }

    gc_finaliser_fn_t previous_;

    const std::vector<call> &calls() const { return calls_; }
    // The ids finalised so far, sorted: an object finalised twice shows up twice.
    std::vector<uintptr_t> ids() const {
        std::vector<uintptr_t> ids;
        for (const call &c : calls_) {
            ids.push_back(c.id);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

  private:
    static void record(kx_obj_t obj) {
        auto *words = KX_OBJ_TO_PTR<uintptr_t>(obj);
        call c{words[1], gc_is_locked(), gc_nbytes(words) != 0, false, nullptr};
        c.allocation_returned_null = gc_alloc(16, 0) == nullptr && m_malloc_maybe(16) == nullptr;
        kx_obj_t exc = heap_test::raised_by([] { m_malloc(16); });
        if (exc != KX_OBJ_NULL) {
            c.m_malloc_raised = kx_obj_get_type(exc);
        }
        calls_.push_back(c);
    }
    static inline std::vector<call> calls_;
};

// What the type word of a finalisable object points to: any non-null word outside the heap.
alignas(16) const uintptr_t fake_type[4] = {};

// A 32-byte object with `id` in its second word; typed objects have a type word.
__attribute__((noinline)) hidden_t object_with_id(uintptr_t id, unsigned flags, bool typed = true) {
    auto *words = static_cast<uintptr_t *>(gc_alloc(32, flags));
    words[0] = typed ? reinterpret_cast<uintptr_t>(fake_type) : 0;
    words[1] = id;
    return hide(words);
}
hidden_t finalisable(uintptr_t id) {
    return object_with_id(id, GC_ALLOC_FLAG_HAS_FINALISER);
}

using ids_t = std::vector<uintptr_t>;

TEST_F(GcHeap, finaliser_runs_exactly_once_when_its_object_dies_and_never_while_it_lives) {
    finaliser_recorder rec;
    hidden_t live = finalisable(1);
    hidden_t dead = finalisable(2);
    hidden_t dead_child = finalisable(3);
    link(dead, 2, dead_child); // garbage that refers to garbage: both die together
    hidden_t untyped = object_with_id(4, GC_ALLOC_FLAG_HAS_FINALISER, false);
    // A finalisable object freed explicitly, its blocks reused by an object without one.
    hidden_t freed = finalisable(5);
    gc_free(reveal(freed));
    hidden_t reuser = object_with_id(6, 0);
    ASSERT_EQ(reveal(reuser), reveal(freed));
    hidden_t plain = object_with_id(7, 0);

    collect_with_roots({live});
    EXPECT_EQ(rec.ids(), (ids_t{2, 3}));
    EXPECT_TRUE(alive(live));
    for (hidden_t h : {dead, dead_child, untyped, reuser, plain}) {
        EXPECT_FALSE(alive(h));
    }
    // Objects without a finaliser in the dead objects' blocks: nothing new is finalised.
    hidden_t in_dead_blocks[] = {object_with_id(9, 0), object_with_id(10, 0)};
    EXPECT_EQ(reveal(in_dead_blocks[0]), reveal(dead));
    collect_with_roots({live});
    EXPECT_EQ(rec.ids(), (ids_t{2, 3}));
    collect_with_roots({}); // now the survivor dies, once
    collect_with_roots({});
    EXPECT_EQ(rec.ids(), (ids_t{1, 2, 3}));
    for (const auto &c : rec.calls()) {
        EXPECT_TRUE(c.object_intact) << c.id;
    }
}

TEST_F(GcHeap, finaliser_runs_with_the_heap_locked_so_allocations_fail) {
    finaliser_recorder rec;
    finalisable(8);
    collect();
    ASSERT_EQ(rec.calls().size(), 1u);
    const finaliser_recorder::call &c = rec.calls()[0];
    EXPECT_TRUE(c.heap_locked);
    EXPECT_TRUE(c.allocation_returned_null);
    // Its message is left out: a message needs heap memory, which a locked heap can't give.
    EXPECT_EQ(c.m_malloc_raised, &kx_type_MemoryError);
    // Afterwards the heap is open again, the object is gone and the attempts left nothing.
    EXPECT_FALSE(gc_is_locked());
    EXPECT_EQ(info().used, 0u);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Statistics.

TEST_F(GcHeap, info_counts_blocks_allocations_and_free_runs) {
    gc_info_t fresh = info();
    size_t blocks = fresh.total / 16;
    EXPECT_EQ(fresh.total, size_t(KX_STATE_MEM(area).gc_pool_end - KX_STATE_MEM(area).gc_pool_start));
    EXPECT_EQ(fresh.used, 0u);
    EXPECT_EQ(fresh.free, fresh.total);
    EXPECT_EQ(fresh.max_free, blocks);
    EXPECT_EQ(fresh.max_new_split,
              std::min(port_heap_get_largest_free_size(), port_heap_get_free_size() - GC_SUPERVISOR_RESERVE));

    void *one = gc_alloc(16, 0);
    void *two = gc_alloc(32, 0);
    void *five = gc_alloc(80, 0);
    void *another_one = gc_alloc(1, 0);
    gc_free(two); // a hole of 2 blocks
    gc_info_t i = info();
    EXPECT_EQ(i.used, (1 + 5 + 1) * 16u);
    EXPECT_EQ(i.free, fresh.total - i.used);
    EXPECT_EQ(i.num_1block, 2u);
    EXPECT_EQ(i.num_2block, 0u);
    EXPECT_EQ(i.max_block, 5u);
    EXPECT_EQ(i.max_free, blocks - 9);
    void *two_again = gc_alloc(32, 0);
    EXPECT_EQ(info().num_2block, 1u);
    (void)one;
    (void)five;
    (void)another_one;
    (void)two_again;
}

// ---------------------------------------------------------------------------------------------
// The heap lock.

TEST_F(GcHeap, heap_is_locked_while_a_collection_runs) {
    void *p = gc_alloc(16, 0);
    EXPECT_FALSE(gc_is_locked());
    gc_collect_start();
    gc_collect_ptr(p);
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    kx_obj_t exc = heap_test::raised_by([] { m_malloc(16); });
    ASSERT_NE(exc, KX_OBJ_NULL);
    EXPECT_EQ(kx_obj_get_type(exc), &kx_type_MemoryError);
    gc_collect_end();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_EQ(gc_nbytes(p), 16u);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Allocation failure, collection and growth.

// Fills the heap with unreferenced 64-byte blocks.
__attribute__((noinline)) std::vector<hidden_t> fill_with_garbage() {
    std::vector<hidden_t> garbage;
    size_t before = info().total;
    while (info().free >= 64) {
        garbage.push_back(alloc_hidden(64));
        if (info().total != before) {
            ADD_FAILURE() << "the heap grew instead of filling";
            break;
        }
    }
    return garbage;
}

__attribute__((noinline)) hidden_t alloc_after_scrub(size_t n_bytes) {
    scrub_stack();
    return alloc_hidden(n_bytes);
}

TEST_F(GcHeap, failed_allocation_collects_before_growing) {
    std::vector<hidden_t> garbage = fill_with_garbage();
    ASSERT_LT(info().free, 1024u);
    hidden_t p = alloc_after_scrub(1024);
    EXPECT_TRUE(alive(p));
    EXPECT_EQ(info().total, first_pool_bytes_); // no area was added
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(GcHeap, request_beyond_what_the_supervisor_heap_can_give_fails) {
    // More than the board's whole RAM, and sizes whose block count or area size would overflow.
    for (size_t n : {size_t(600000), SIZE_MAX / 2, SIZE_MAX}) {
        EXPECT_EQ(gc_alloc(n, 0), nullptr) << n;
        EXPECT_EQ(area_count(), 1u) << n;
    }
}

// The heap grows into a supervisor heap of our own TLSF pool, so that what it takes and gives
// back can be counted.
class GcGrowth : public GcHeapOf<2048> {
  protected:
    void SetUp() override {
        static const tw_ram_region_t regions[] = {{region_, region_ + sizeof region_}};
        port_heap_use_ram_regions(regions, 1);
        port_heap_init();
        GcHeapOf<2048>::SetUp();
    }
    void TearDown() override {
        GcHeapOf<2048>::TearDown();
        port_heap_use_ram_regions(nullptr, 0);
    }
    // A fresh first area and an empty supervisor heap, for tests that try several cases.
    void restart() {
        TearDown();
        SetUp();
    }
    alignas(16) static inline uint8_t region_[128 * 1024];
};

// Takes everything the supervisor heap has left; port_free each block to give it back.
std::vector<void *> exhaust_supervisor_heap() {
    std::vector<void *> taken;
    for (size_t largest; (largest = port_heap_get_largest_free_size()) >= 16 && taken.size() < 64;) {
        taken.push_back(port_malloc(largest, false));
    }
    return taken;
}

TEST_F(GcGrowth, full_heap_grows_by_an_area_at_least_as_big_as_the_heap) {
    void *volatile kept[40] = {};
    size_t i = 0;
    while (info().total == first_pool_bytes_) {
        ASSERT_LT(i, std::size(kept));
        kept[i++] = gc_alloc(160, 0);
    }
    EXPECT_EQ(area_count(), 2u);
    EXPECT_GE(info().total, 2 * first_pool_bytes_);
    EXPECT_GT(port_heap_tlsf_used(), 0u);
    EXPECT_FALSE(area_of(kept[i - 1]) == &KX_STATE_MEM(area));
    // Everything allocated before the growth survived the collection that preceded it.
    for (size_t j = 0; j < i; j++) {
        EXPECT_EQ(gc_nbytes(kept[j]), 160u) << j;
    }
}

TEST_F(GcGrowth, added_area_is_returned_when_its_objects_die_but_the_first_never_is) {
    void *volatile kept[40] = {};
    for (size_t i = 0; i < std::size(kept) && area_count() < 2; i++) {
        kept[i] = gc_alloc(160, 0);
    }
    ASSERT_EQ(area_count(), 2u);
    size_t grown = info().total;
    EXPECT_EQ(gc_peak_total(), grown);
    for (auto &k : kept) {
        k = nullptr;
    }
    collect();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_EQ(info().total, first_pool_bytes_);
    EXPECT_TRUE(gc_alloc_possible());
    // The peak stays what the heap once was, also after the heap is gone.
    EXPECT_EQ(gc_peak_total(), grown);
    gc_deinit();
    EXPECT_EQ(gc_peak_total(), grown);
}

TEST_F(GcGrowth, with_auto_collect_disabled_a_full_heap_grows_without_collecting) {
    KX_STATE_MEM(gc_auto_collect_enabled) = 0;
    std::vector<hidden_t> garbage = fill_with_garbage();
    hidden_t extra = alloc_after_scrub(64);
    EXPECT_TRUE(alive(extra));
    EXPECT_EQ(area_count(), 2u);
    for (hidden_t g : garbage) {
        EXPECT_TRUE(alive(g)); // no collection ran
    }
    // An explicit collection still works, and gives the added area back.
    collect();
    EXPECT_FALSE(alive(garbage[0]));
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(GcGrowth, automatic_collection_decides_whether_a_full_heap_collects_before_growing) {
    struct auto_collect_case {
        const char *what;
        bool enabled;
        size_t request; // 1024 fits the first area once its garbage is gone, 4096 never does
        bool nowhere_to_grow;
        bool succeeds;
        bool garbage_survives;
        size_t areas;
    };
    const auto_collect_case cases[] = {
        {"disabled: grows and leaves the garbage", false, 1024, false, true, true, 2},
        {"disabled, nowhere to grow: fails and still does not collect", false, 1024, true, false, true, 1},
        {"enabled: the collection makes room, no growth", true, 1024, false, true, false, 1},
        {"enabled, too big for the first area: collects first, then grows", true, 4096, false, true, false,
         2},
        {"enabled, too big and nowhere to grow: collects, then fails", true, 4096, true, false, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        KX_STATE_MEM(gc_auto_collect_enabled) = c.enabled;
        std::vector<void *> taken;
        if (c.nowhere_to_grow) {
            taken = exhaust_supervisor_heap();
            ASSERT_LT(port_heap_get_largest_free_size(), 1024u);
        }
        std::vector<hidden_t> garbage = fill_with_garbage();
        ASSERT_LT(info().free, 1024u);
        hidden_t p = alloc_after_scrub(c.request);
        EXPECT_EQ(alive(p), c.succeeds);
        // What is still allocated besides the new block is the garbage, if no collection ran (the
        // new block may well reuse the garbage's blocks when one did).
        size_t garbage_bytes = info().used - gc_nbytes(reveal(p));
        EXPECT_EQ(garbage_bytes, c.garbage_survives ? garbage.size() * 64 : 0u);
        EXPECT_EQ(area_count(), c.areas);
        for (void *t : taken) {
            port_free(t);
        }
    }
}

TEST_F(GcGrowth, deinit_runs_the_finaliser_of_every_object_left_in_any_area) {
    finaliser_recorder rec;
    hidden_t kept[100];
    size_t n = 0;
    // Live objects (their addresses in `alive_roots`, on the stack) until the heap has grown.
    void *volatile alive_roots[100] = {};
    while (area_count() < 2) {
        ASSERT_LT(n, std::size(kept));
        kept[n] = finalisable(100 + n);
        alive_roots[n] = reveal(kept[n]);
        n++;
    }
    ASSERT_TRUE(rec.calls().empty()); // the collection before the growth finalised nothing live
    finalisable(1);                   // garbage that no collection has seen
    object_with_id(2, GC_ALLOC_FLAG_HAS_FINALISER, false);
    gc_deinit();
    ids_t expected{1};
    for (size_t i = 0; i < n; i++) {
        expected.push_back(100 + i);
    }
    EXPECT_EQ(rec.ids(), expected);
    for (const auto &c : rec.calls()) {
        EXPECT_TRUE(c.heap_locked) << c.id;
    }
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    (void)alive_roots;
}

TEST_F(GcGrowth, deinit_returns_every_added_area) {
    void *volatile kept[40] = {};
    for (size_t i = 0; i < std::size(kept) && area_count() < 2; i++) {
        kept[i] = gc_alloc(160, 0);
    }
    ASSERT_EQ(area_count(), 2u);
    gc_deinit();
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    EXPECT_FALSE(gc_alloc_possible());
    EXPECT_FALSE(gc_ptr_on_heap(kept[0]));
}

TEST_F(GcGrowth, info_reports_what_the_supervisor_heap_could_add) {
    EXPECT_EQ(info().max_new_split, port_heap_get_largest_free_size() - GC_SUPERVISOR_RESERVE);
    EXPECT_GT(info().max_new_split, 100u * 1024);
    // With the reserve free elsewhere, the whole largest block can become an area.
    void *big = port_malloc(60 * 1024, false);
    void *apart = port_malloc(16, false);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(apart, nullptr);
    size_t rest = port_heap_get_largest_free_size();
    port_free(big);
    EXPECT_EQ(info().max_new_split, port_heap_get_largest_free_size());
    EXPECT_GT(rest, GC_SUPERVISOR_RESERVE);
    port_free(apart);
}

// The largest object that can be had is what an area over the supervisor heap's largest block,
// less the reserve, holds: that much is allocated in one piece, the reserve is left untouched,
// and gc_mem_free() promised it.
TEST_F(GcGrowth, object_as_big_as_the_largest_possible_area_fits_and_the_reserve_is_kept) {
    size_t biggest = gc_area_pool_bytes(info().max_new_split);
    EXPECT_GT(biggest, 100u * 1024);
    EXPECT_GE(gc_mem_free(), biggest);
    void *volatile p = gc_alloc(biggest, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_nbytes(p), biggest);
    EXPECT_GE(port_heap_get_free_size(), GC_SUPERVISOR_RESERVE);
    EXPECT_LT(port_heap_get_free_size(), GC_SUPERVISOR_RESERVE + 1024);
    EXPECT_EQ(gc_alloc(biggest, 0), nullptr);
}

// gc_mem_free() counts every free block of the supervisor heap, not only the largest: with the
// free memory split in two by a block held in the middle, it still sees both halves.
TEST_F(GcGrowth, mem_free_counts_every_free_block_of_the_supervisor_heap) {
    size_t before = gc_mem_free();
    void *low = port_malloc(50 * 1024, false);
    void *middle = port_malloc(64, false);
    ASSERT_NE(low, nullptr);
    ASSERT_NE(middle, nullptr);
    port_free(low);
    EXPECT_LT(port_heap_get_largest_free_size() + 40 * 1024, port_heap_get_free_size());
    EXPECT_GT(gc_mem_free() + 1024, before);
    EXPECT_LT(gc_mem_free(), before);
    port_free(middle);
    EXPECT_EQ(gc_mem_free(), before);
}

TEST_F(GcGrowth, free_obj_returns_memory_to_whichever_heap_it_came_from) {
    void *gc_block = gc_alloc(16, 0);
    void *port_block = port_malloc(100, false);
    ASSERT_GT(port_heap_tlsf_used(), 0u);
    tarnkit_free_obj(KX_OBJ_NONE);
    tarnkit_free_obj(KX_OBJ_FROM_PTR(gc_block));
    tarnkit_free_obj(KX_OBJ_FROM_PTR(port_block));
    EXPECT_EQ(gc_nbytes(gc_block), 0u);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The m_malloc front end.

TEST_F(GcHeap, front_end_variants_set_scanning_and_finaliser) {
    struct variant_case {
        const char *name;
        void *(*alloc)(size_t);
        bool scanned;
        bool finaliser;
    };
    const variant_case cases[] = {
        {"m_malloc", m_malloc, true, false},
        {"m_malloc_maybe", m_malloc_maybe, true, false},
        {"m_malloc_without_collect", m_malloc_without_collect, false, false},
        {"m_malloc_maybe_without_collect", m_malloc_maybe_without_collect, false, false},
        {"m_malloc0", m_malloc0, true, false},
        {"m_malloc_with_finaliser", m_malloc_with_finaliser, true, true},
    };
    for (const auto &c : cases) {
        void *p = c.alloc(20);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(gc_nbytes(p), 32u) << c.name;
        EXPECT_EQ(is_scanned(p), c.scanned) << c.name;
        EXPECT_EQ(has_finaliser_bit(p), c.finaliser) << c.name;
        EXPECT_EQ(c.alloc(0), nullptr) << c.name; // never raises
        m_free(p);
    }
}

TEST_F(GcHeap, failing_front_end_raises_memory_error_with_the_request_size) {
    kx_obj_t exc = heap_test::raised_by([] { m_malloc(600000); });
    ASSERT_NE(exc, KX_OBJ_NULL);
    EXPECT_EQ(kx_obj_get_type(exc), &kx_type_MemoryError);
    EXPECT_EQ(heap_test::exception_text(exc), "memory allocation failed, allocating 600000 bytes");

    EXPECT_EQ(m_malloc_maybe(600000), nullptr);
    EXPECT_EQ(m_malloc_maybe_without_collect(600000), nullptr);
    exc = heap_test::raised_by([] { m_malloc_without_collect(700000); });
    EXPECT_EQ(heap_test::exception_text(exc), "memory allocation failed, allocating 700000 bytes");
}

TEST_F(GcHeap, front_end_realloc_raises_or_returns_null_as_asked) {
    void *p = m_malloc(16);
    void *blocker = m_malloc(16);
    EXPECT_EQ(m_realloc_maybe(p, 64, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 16u);
    void *moved = m_realloc_maybe(p, 64, true);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(gc_nbytes(moved), 64u);

    kx_obj_t exc = heap_test::raised_by([moved] { m_realloc(moved, 650000); });
    ASSERT_NE(exc, KX_OBJ_NULL);
    EXPECT_EQ(heap_test::exception_text(exc), "memory allocation failed, allocating 650000 bytes");
    EXPECT_EQ(gc_nbytes(moved), 64u);

    EXPECT_EQ(m_realloc(moved, 0), nullptr); // frees, never raises
    EXPECT_EQ(gc_nbytes(moved), 0u);
    m_free(blocker);
}

} // namespace
