// The TLSF allocator: a random workload against a model, merging of neighbours, the promise
// that every request up to the largest free block is served, pool walks, several pools and resizing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

// Checks the allocator from outside, through its public calls and a walk that lists a pool's
// blocks with address, size and state. Fixture tests share one static arena that SetUp formats
// again each time, and compare later walks with the size of the first free block. The other tests
// build allocators in their own buffers to control pool sizes and numbers. Many expectations rest
// on two facts: sizes are rounded up to a multiple of 8, and each split costs one block overhead,
// which merging gives back.
struct walked_block {
    uint8_t *ptr;
    size_t size;
    bool used;
};

std::vector<walked_block> walk(tlsf_pool_t pool) {
    std::vector<walked_block> blocks;
    // The lambda captures nothing so that it can convert to a plain function pointer; the vector
    // travels through the user argument instead.
    tlsf_walk_pool(
        pool,
        [](void *ptr, size_t size, bool used, void *user) {
            static_cast<std::vector<walked_block> *>(user)->push_back(
                {static_cast<uint8_t *>(ptr), size, used});
        },
        &blocks);
    return blocks;
}

class Tlsf : public ::testing::Test {
  protected:
    static constexpr size_t kArenaSize = 256 * 1024;
    // The largest pool the allocator is prepared for, not the size of this one. It decides how
    // much of the arena the control structure takes, tlsf_size(kMaxPool).
    static constexpr size_t kMaxPool = 0x82000;

    void SetUp() override {
        // Overwrites what the previous test left with nonzero bytes, so the allocator can't lean
        // on zeroed memory.
        std::memset(arena_, 0x5a, sizeof arena_);
        tlsf_ = tlsf_create_with_pool(arena_, kArenaSize, kMaxPool);
        ASSERT_NE(tlsf_, nullptr);
        pool_ = tlsf_get_pool(tlsf_);
        // Taken before any allocation. Finding one free block of this size again later proves that
        // everything was freed and merged.
        initial_free_ = walk(pool_).at(0).size;
    }

    void expect_sound() {
        // The first call checks the allocator's own structures, the second the chain of blocks in
        // the pool. Both return 0 when all is consistent.
        EXPECT_EQ(tlsf_check(tlsf_), 0);
        EXPECT_EQ(tlsf_check_pool(tlsf_, pool_), 0);
    }

    bool in_arena(const void *p, size_t size) const {
        auto *b = static_cast<const uint8_t *>(p);
        return b >= arena_ && b + size <= arena_ + kArenaSize;
    }

    alignas(8) static inline uint8_t arena_[kArenaSize];
    tlsf_t tlsf_ = nullptr;
    tlsf_pool_t pool_ = nullptr;
    size_t initial_free_ = 0;
};

TEST_F(Tlsf, fresh_pool_is_one_free_block_spanning_the_pool) {
    auto blocks = walk(pool_);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FALSE(blocks[0].used);
    // The arena is fully accounted for: control structure, pool overhead and the one block.
    EXPECT_EQ(blocks[0].size + tlsf_size(kMaxPool) + tlsf_pool_overhead(), kArenaSize);
    expect_sound();
}

TEST_F(Tlsf, random_workload_keeps_contents_and_invariants) {
    struct live_t {
        uint8_t *ptr;
        size_t size;
        uint8_t fill;
    };
    // The model: what the allocator should hold, with the byte each block is filled with. An
    // overlap between blocks shows up as a wrong byte.
    std::vector<live_t> live;
    // A fixed seed gives the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 rng(12345);
    auto pick_size = [&] {
        unsigned r = rng() % 100;
        // 60 percent of sizes are 1 to 64, 35 percent 1 to 2048 and 5 percent 1 to 40000. A size
        // is never 0, so a null from tlsf_realloc below means failure and not a free.
        return r < 60 ? 1 + rng() % 64 : r < 95 ? 1 + rng() % 2048 : 1 + rng() % 40000;
    };
    auto check_contents = [](const live_t &l) {
        for (size_t i = 0; i < l.size; i++) {
            if (l.ptr[i] != l.fill) {
                return false;
            }
        }
        return true;
    };
    for (int step = 0; step < 4000; step++) {
        unsigned op = rng() % 3;
        // An empty model forces an allocation, which also keeps the other branches from taking a
        // remainder by zero.
        if (op == 0 || live.empty()) {
            size_t size = pick_size();
            auto *p = static_cast<uint8_t *>(tlsf_malloc(tlsf_, size));
            if (p == nullptr) {
                continue; // the arena is full for this size: fine, others will be freed
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % TLSF_ALIGN_SIZE, 0u);
            ASSERT_TRUE(in_arena(p, size));
            ASSERT_GE(tlsf_block_size(p), size);
            uint8_t fill = uint8_t(rng());
            std::memset(p, fill, size);
            live.push_back({p, size, fill});
        } else if (op == 1) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(check_contents(live[i])) << "step " << step;
            tlsf_free(tlsf_, live[i].ptr);
            live.erase(live.begin() + long(i));
        } else {
            size_t i = rng() % live.size();
            ASSERT_TRUE(check_contents(live[i])) << "step " << step;
            size_t size = pick_size();
            auto *p = static_cast<uint8_t *>(tlsf_realloc(tlsf_, live[i].ptr, size));
            if (p == nullptr) {
                ASSERT_TRUE(check_contents(live[i])); // a failed resize leaves the block alone
                continue;
            }
            // Only the smaller of the two sizes is preserved: going from 100 to 30 or from 30 to
            // 100 checks 30 bytes.
            live_t moved = {p, std::min(size, live[i].size), live[i].fill};
            ASSERT_TRUE(check_contents(moved)) << "step " << step;
            ASSERT_GE(tlsf_block_size(p), size);
            // The grown tail has no defined contents, so the whole block is filled again to match
            // the model's new size.
            std::memset(p, live[i].fill, size);
            live[i] = {p, size, live[i].fill};
        }
        // The full checks go over the whole heap, so they run on every 50th step, 80 times in all.
        if (step % 50 == 0) {
            ASSERT_EQ(tlsf_check(tlsf_), 0) << "step " << step;
            ASSERT_EQ(tlsf_check_pool(tlsf_, pool_), 0) << "step " << step;
        }
    }
    // The model and the allocator agree on what is in use.
    size_t used_blocks = 0;
    for (const auto &b : walk(pool_)) {
        used_blocks += b.used;
    }
    EXPECT_EQ(used_blocks, live.size());
    for (const auto &l : live) {
        ASSERT_TRUE(check_contents(l));
        tlsf_free(tlsf_, l.ptr);
    }
    auto blocks = walk(pool_);
    ASSERT_EQ(blocks.size(), 1u);
    // No bytes were lost to leftover splits: the one block has its starting size.
    EXPECT_EQ(blocks[0].size, initial_free_);
    expect_sound();
}

TEST_F(Tlsf, freeing_neighbours_in_any_order_merges_them_back) {
    std::array<int, 3> order = {0, 1, 2};
    // Starts from the sorted order, so next_permutation goes through all 6 orders before it
    // returns false.
    do {
        std::array<void *, 3> p;
        for (auto &q : p) {
            q = tlsf_malloc(tlsf_, 200);
            ASSERT_NE(q, nullptr);
        }
        void *guard = tlsf_malloc(tlsf_, 16); // keeps the run apart from the pool's free rest
        for (int i : order) {
            tlsf_free(tlsf_, p[size_t(i)]);
            expect_sound();
        }
        auto blocks = walk(pool_);
        // The merged run, the guard and the pool's free rest.
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_FALSE(blocks[0].used);
        // Merging three blocks swallows the two overheads between them, so the run is larger than
        // the 600 bytes requested.
        EXPECT_EQ(blocks[0].size, 3 * 200 + 2 * tlsf_alloc_overhead());
        EXPECT_TRUE(blocks[1].used);
        tlsf_free(tlsf_, guard);
        // The guard has free blocks on both sides, so freeing it must merge in both directions at
        // once.
        ASSERT_EQ(walk(pool_).size(), 1u);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Tlsf, walk_reports_blocks_in_address_order_with_their_state) {
    void *a = tlsf_malloc(tlsf_, 40);
    void *b = tlsf_malloc(tlsf_, 100);
    void *c = tlsf_malloc(tlsf_, 8);
    tlsf_free(tlsf_, b);
    auto blocks = walk(pool_);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].ptr, a);
    EXPECT_TRUE(blocks[0].used);
    EXPECT_EQ(blocks[0].size, 40u);
    EXPECT_FALSE(blocks[1].used);
    // The request for 100 was rounded up to 104, and the freed block keeps that size.
    EXPECT_EQ(blocks[1].size, 104u);
    EXPECT_EQ(blocks[2].ptr, c);
    EXPECT_TRUE(blocks[2].used);
    EXPECT_FALSE(blocks[3].used);
    // Each block costs its size plus one overhead, however the pool is split, so the sum must
    // equal that of the single block at the start.
    size_t total = 0;
    for (const auto &bl : blocks) {
        total += bl.size + tlsf_alloc_overhead();
    }
    EXPECT_EQ(total, initial_free_ + tlsf_alloc_overhead());
}

TEST_F(Tlsf, zero_and_impossible_requests_return_null) {
    EXPECT_EQ(tlsf_malloc(tlsf_, 0), nullptr);
    // The control structure and overheads already take part of the arena, so no block can be this
    // large.
    EXPECT_EQ(tlsf_malloc(tlsf_, kArenaSize), nullptr);
    EXPECT_EQ(tlsf_malloc(tlsf_, SIZE_MAX), nullptr);
    // Rounding this up to a multiple of 8 would wrap to 0, so the size must be refused before it
    // is used.
    EXPECT_EQ(tlsf_malloc(tlsf_, SIZE_MAX - 3), nullptr);
    tlsf_free(tlsf_, nullptr);
    expect_sound();
}

// A heap whose only free block has a given size serves every request up to exactly that size
// (also those that good fit alone would refuse, above the start of the block's class), and
// tlsf_largest_free_size names it.
TEST(TlsfLargestFree, every_request_up_to_the_largest_free_block_is_served) {
    alignas(8) static uint8_t arena[300 * 1024];
    for (size_t pool_bytes : {64u, 120u, 200u, 1000u, 4096u, 4100u, 65536u, 100000u, 250000u}) {
        tlsf_t t = tlsf_create(arena, 0x82000);
        ASSERT_NE(t, nullptr);
        // The pool begins right behind the control structure in the same buffer, and both are set
        // up afresh for each size.
        tlsf_pool_t pool = tlsf_add_pool(t, arena + tlsf_size(0x82000), pool_bytes);
        ASSERT_NE(pool, nullptr) << pool_bytes;
        size_t free_size = walk(pool).at(0).size;
        EXPECT_EQ(tlsf_largest_free_size(t), free_size) << pool_bytes;
        EXPECT_EQ(tlsf_malloc(t, free_size + 1), nullptr) << pool_bytes;
        // For a free block of 1000 bytes these would be 1000, 999, 969 and 501: the whole block,
        // just below it, and a little over half.
        for (size_t request : {free_size, free_size - 1, free_size - free_size / 32, free_size / 2 + 1}) {
            void *p = tlsf_malloc(t, request);
            EXPECT_NE(p, nullptr) << pool_bytes << " " << request;
            // While the allocation is held, the largest free size must have dropped; had it
            // failed, the size must be unchanged. Comparing the two conditions covers both cases.
            EXPECT_EQ(tlsf_largest_free_size(t) < free_size, p != nullptr);
            tlsf_free(t, p);
            EXPECT_EQ(tlsf_check(t), 0);
        }
        EXPECT_EQ(tlsf_largest_free_size(t), free_size);
    }
}

// Among several free blocks of one class, in two pools, the largest is found and can be had
// whole, and a request between their sizes takes a block that fits (not the list's first).
TEST(TlsfLargestFree, found_among_blocks_of_one_class_and_across_pools) {
    alignas(8) static uint8_t first[64 * 1024];
    alignas(8) static uint8_t second[64 * 1024];
    tlsf_t t = tlsf_create_with_pool(first, sizeof first, 0x82000);
    ASSERT_NE(t, nullptr);
    tlsf_pool_t pool = tlsf_add_pool(t, second, sizeof second);
    ASSERT_NE(pool, nullptr);
    // Free blocks of 9304, 9704 and 9504 bytes, all in the class from 9216 to 9727, each kept
    // apart from the next by a small allocation; everything else is taken.
    std::vector<void *> holes;
    // All three sizes are multiples of 8, so rounding doesn't change them. The 16-byte spacers are
    // never freed, which keeps the holes from merging.
    for (size_t size : {9304u, 9704u, 9504u}) {
        holes.push_back(tlsf_malloc(t, size));
        ASSERT_NE(tlsf_malloc(t, 16), nullptr);
    }
    // Takes the largest free block whole until none is left, so that the three holes are the only
    // free memory afterwards.
    for (size_t rest = tlsf_largest_free_size(t); rest > 0; rest = tlsf_largest_free_size(t)) {
        ASSERT_NE(tlsf_malloc(t, rest), nullptr);
    }
    for (void *p : holes) {
        ASSERT_NE(p, nullptr);
        tlsf_free(t, p);
    }
    EXPECT_EQ(tlsf_largest_free_size(t), 9704u);
    EXPECT_EQ(tlsf_free_size(t), 9304u + 9704u + 9504u);
    // Only the 9704-byte hole is large enough. At most 104 bytes of it are left over, so the
    // largest free block is then the 9504-byte one.
    void *p = tlsf_malloc(t, 9600);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, holes[1]);
    EXPECT_EQ(tlsf_largest_free_size(t), 9504u);
    // The total still free exceeds 9600, but no single block does.
    EXPECT_EQ(tlsf_malloc(t, 9600), nullptr);
    EXPECT_EQ(tlsf_malloc(t, 9504), holes[2]);
    EXPECT_EQ(tlsf_check(t), 0);
    EXPECT_EQ(tlsf_check_pool(t, tlsf_get_pool(t)), 0);
    EXPECT_EQ(tlsf_check_pool(t, pool), 0);
}

TEST(TlsfPools, second_pool_serves_what_the_first_cannot_and_can_be_removed) {
    alignas(8) static uint8_t first[8 * 1024];
    alignas(8) static uint8_t second[64 * 1024];
    tlsf_t t = tlsf_create_with_pool(first, sizeof first, 0x82000);
    ASSERT_NE(t, nullptr);
    // The whole first buffer is only 8 KB, so this must fail until the second pool is added.
    EXPECT_EQ(tlsf_malloc(t, 20000), nullptr);
    tlsf_pool_t pool = tlsf_add_pool(t, second, sizeof second);
    ASSERT_NE(pool, nullptr);
    auto *p = static_cast<uint8_t *>(tlsf_malloc(t, 20000));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p >= second && p < second + sizeof second);
    EXPECT_EQ(tlsf_check_pool(t, pool), 0);
    // A pool has to be entirely free before it is removed, so the block goes back first.
    tlsf_free(t, p);
    tlsf_remove_pool(t, pool);
    EXPECT_EQ(tlsf_malloc(t, 20000), nullptr);
    EXPECT_EQ(tlsf_check(t), 0);
}

TEST(TlsfPools, refuses_pools_too_small_or_beyond_its_classes) {
    alignas(8) static uint8_t mem[16 * 1024];
    tlsf_t t = tlsf_create(mem, 4096); // classes for pools up to 4 KB
    ASSERT_NE(t, nullptr);
    uint8_t *pool_mem = mem + tlsf_size(4096);
    // Memory equal to the overhead leaves nothing for a block.
    EXPECT_EQ(tlsf_add_pool(t, pool_mem, tlsf_pool_overhead()), nullptr);
    EXPECT_EQ(tlsf_add_pool(t, pool_mem, 12 * 1024), nullptr);
    // The same memory is accepted at the size the allocator was created for, so the two refusals
    // did no lasting harm.
    EXPECT_NE(tlsf_add_pool(t, pool_mem, 4096), nullptr);
}

TEST_F(Tlsf, realloc_grows_in_place_into_a_free_successor) {
    auto *p = static_cast<uint8_t *>(tlsf_malloc(tlsf_, 64));
    std::memset(p, 0x11, 64);
    // In a fresh pool the block is followed by the free rest, so it can grow without moving.
    auto *q = static_cast<uint8_t *>(tlsf_realloc(tlsf_, p, 1000));
    EXPECT_EQ(q, p);
    EXPECT_GE(tlsf_block_size(q), 1000u);
    EXPECT_EQ(std::count(q, q + 64, 0x11), 64);
    expect_sound();
}

TEST_F(Tlsf, realloc_shrinks_in_place_and_returns_the_rest) {
    auto *p = static_cast<uint8_t *>(tlsf_malloc(tlsf_, 1000));
    // Keeps the cut-off part from merging with the pool's free rest, so its size can be checked
    // exactly: 1000 - 104, less the overhead of the new block.
    void *guard = tlsf_malloc(tlsf_, 16);
    EXPECT_EQ(tlsf_realloc(tlsf_, p, 100), p);
    EXPECT_EQ(tlsf_block_size(p), 104u);
    auto blocks = walk(pool_);
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_FALSE(blocks[1].used);
    EXPECT_EQ(blocks[1].size, 1000 - 104 - tlsf_alloc_overhead());
    tlsf_free(tlsf_, guard);
    expect_sound();
}

TEST_F(Tlsf, realloc_moves_when_the_successor_is_taken_and_keeps_the_contents) {
    auto *p = static_cast<uint8_t *>(tlsf_malloc(tlsf_, 64));
    void *blocker = tlsf_malloc(tlsf_, 16);
    // Each byte differs, so a copy that is shifted or cut short is noticed, which a constant fill
    // would not show.
    for (int i = 0; i < 64; i++) {
        p[i] = uint8_t(i);
    }
    auto *q = static_cast<uint8_t *>(tlsf_realloc(tlsf_, p, 500));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(q[i], uint8_t(i));
    }
    // The old block was freed: a same-size request gets it back.
    EXPECT_EQ(tlsf_malloc(tlsf_, 64), p);
    tlsf_free(tlsf_, blocker);
    expect_sound();
}

TEST_F(Tlsf, failed_realloc_leaves_the_block_valid) {
    auto *p = static_cast<uint8_t *>(tlsf_malloc(tlsf_, 64));
    std::memset(p, 0x77, 64);
    // The request exceeds anything the pool can hold, so neither growing in place nor moving can
    // succeed.
    EXPECT_EQ(tlsf_realloc(tlsf_, p, kArenaSize), nullptr);
    EXPECT_EQ(std::count(p, p + 64, 0x77), 64);
    EXPECT_EQ(tlsf_block_size(p), 64u);
    expect_sound();
}

TEST_F(Tlsf, realloc_of_null_allocates_and_to_zero_frees) {
    void *p = tlsf_realloc(tlsf_, nullptr, 48);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_block_size(p), 48u);
    EXPECT_EQ(tlsf_realloc(tlsf_, p, 0), nullptr);
    // Null is also what a failed resize returns, so only the walk proves that the block was really
    // freed.
    auto blocks = walk(pool_);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, initial_free_);
}

} // namespace
