// The supervisor heap on both of its paths: the system allocator (the board's own configuration,
// where the kernel heap owns the RAM region) and our TLSF pools over regions it does not own.
#include <gtest/gtest.h>

#include <cstring>

#include <zephyr/linker/sim_ram.h>
#include <zephyr/sys/kernel_heap.h>

#include "supervisor/port.h"
#include "supervisor/port_heap.h"

namespace {

// The range is half open, so a pointer equal to end counts as outside. Just the address handed in
// is looked at, not the length of the block behind it.
bool inside(const void *p, const uint8_t *start, const uint8_t *end) {
    auto *b = static_cast<const uint8_t *>(p);
    return b >= start && b < end;
}

// Tests on this fixture call init_with themselves with the regions they need. The derived fixture
// below does so in SetUp for the board's own layout.
class PortHeap : public ::testing::Test {
  protected:
    // The region arrays are locals of the test bodies and are gone by the time this runs, so the
    // heap is told to forget them. Building the heap anew is left to the next init_with.
    void TearDown() override { port_heap_use_ram_regions(nullptr, 0); }

    // The regions have to be named before port_heap_init, which sets up the heap from them.
    // Calling this again within a test starts over with the new regions.
    void init_with(const tw_ram_region_t *regions, size_t count) {
        port_heap_use_ram_regions(regions, count);
        port_heap_init();
    }
};

// ---------------------------------------------------------------------------------------------
// The board's configuration: the kernel heap owns the region, so it serves everything.

class PortHeapSystemPath : public PortHeap {
  protected:
    // No regions given means the board's own ones are used.
    void SetUp() override { init_with(nullptr, 0); }
};

TEST_F(PortHeapSystemPath, serves_from_the_kernel_heap_in_simulated_ram) {
    void *p = port_malloc(1000, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(inside(p, sim_ram_image_end(), sim_ram_end()));
    // Writes the whole block, so that all of it has to be real memory and not just its first byte.
    std::memset(p, 0xab, 1000);
    port_free(p);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

// The largest free block is the kernel heap's real one: it can be had whole, one byte more can't,
// and it shrinks and grows back with what is taken and given back.
TEST_F(PortHeapSystemPath, largest_free_is_the_kernel_heaps_largest_block) {
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, 400u * 1024); // most of the board's 468 KB: nothing else holds much
    // Strictly less than the RAM behind the image, because the heap needs some of it for its own
    // bookkeeping.
    EXPECT_LT(largest, size_t(sim_ram_end() - sim_ram_image_end()));
    // One byte more has to fail, which shows that the figure is exact and not a cautious estimate.
    EXPECT_EQ(port_malloc(largest + 1, false), nullptr);
    void *whole = port_malloc(largest, false);
    ASSERT_NE(whole, nullptr);
    EXPECT_LT(port_heap_get_largest_free_size(), largest - 300u * 1024);
    port_free(whole);
    // Getting the same figure back means the freed block was merged again with its neighbours.
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);

    void *big = port_malloc(300 * 1024, false);
    ASSERT_NE(big, nullptr);
    size_t after = port_heap_get_largest_free_size();
    // The two bounds leave up to 1 KB for the block's header and rounding: after 300 KB are taken,
    // between 300 and 301 KB are missing from the largest block.
    EXPECT_LE(after, largest - 300u * 1024);
    EXPECT_GT(after, largest - 301u * 1024);
    // What is left must again be available whole, so the figure holds for a partly used heap too.
    void *rest = port_malloc(after, false);
    EXPECT_NE(rest, nullptr);
    port_free(rest);
    port_free(big);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

TEST_F(PortHeapSystemPath, realloc_of_null_is_malloc_and_realloc_keeps_contents) {
    auto *p = static_cast<uint8_t *>(port_realloc(nullptr, 64, false));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(inside(p, sim_ram_image_end(), sim_ram_end()));
    std::memset(p, 0x3c, 64);
    // Growing from 64 to 5000 bytes may move the block, so p is not used from here on. The first
    // 64 bytes are checked, since what the added part holds is not specified.
    auto *q = static_cast<uint8_t *>(port_realloc(p, 5000, false));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(q[i], 0x3c);
    }
    port_free(q);
    // Freeing null must do nothing.
    port_free(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Regions the kernel heap does not own: TLSF pools.

alignas(16) uint8_t region_a[64 * 1024];
// Bigger than region_a, so that a request of 80 KB fits here and not there.
alignas(16) uint8_t region_b[96 * 1024];
// Below the 1024 bytes a region needs to be used as a pool.
alignas(16) uint8_t region_tiny[512];

TEST_F(PortHeap, tlsf_path_serves_from_the_region_and_counts_block_sizes) {
    const tw_ram_region_t regions[] = {{region_a, region_a + sizeof region_a}};
    init_with(regions, 1);
    void *p = port_malloc(100, false);
    void *q = port_malloc(3000, false);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(inside(p, region_a, region_a + sizeof region_a));
    EXPECT_TRUE(inside(q, region_a, region_a + sizeof region_a));
    // The count adds up block sizes and not requests. Rounding can make it larger than 100 + 3000,
    // hence the lower bound.
    EXPECT_GE(port_heap_tlsf_used(), 3100u);
    port_free(p);
    port_free(q);
    // Back to exactly zero: freeing must subtract the same block sizes that allocating added.
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

TEST_F(PortHeap, tlsf_largest_free_size_can_be_allocated_whole) {
    const tw_ram_region_t regions[] = {{region_a, region_a + sizeof region_a}};
    init_with(regions, 1);
    size_t largest = port_heap_get_largest_free_size();
    // The pool's own structures lie inside the region, so less than 64 KB can be had, but they may
    // not cost more than 4 KB.
    EXPECT_GT(largest, 60u * 1024);
    EXPECT_LT(largest, sizeof region_a);
    // TLSF rounds a request up to a size class when it searches, so the size of the largest free
    // block is not by itself a size that can be requested. The reported figure has to allow for
    // that.
    void *p = port_malloc(largest, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(inside(p, region_a, region_a + sizeof region_a));
    // With the pool taken almost whole, little may be left over: for a figure of 62000 that is
    // less than 3875 bytes.
    EXPECT_LT(port_heap_get_largest_free_size(), largest / 16);
    port_free(p);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

TEST_F(PortHeap, tlsf_realloc_of_null_equals_malloc) {
    const tw_ram_region_t regions[] = {{region_a, region_a + sizeof region_a}};
    init_with(regions, 1);
    void *p = port_malloc(200, false);
    size_t after_malloc = port_heap_tlsf_used();
    // Freeing puts the pool back in its earlier state, so an equal request made through
    // port_realloc has to find the same block.
    port_free(p);
    void *q = port_realloc(nullptr, 200, false);
    EXPECT_EQ(q, p); // the same block of the same pool
    EXPECT_EQ(port_heap_tlsf_used(), after_malloc);
    port_free(q);
}

TEST_F(PortHeap, tlsf_realloc_moves_keeps_contents_and_adjusts_the_count) {
    const tw_ram_region_t regions[] = {{region_a, region_a + sizeof region_a}};
    init_with(regions, 1);
    auto *p = static_cast<uint8_t *>(port_malloc(64, false));
    // Takes the space behind p, so that p can't grow where it is and the realloc below has to move
    // it.
    void *blocker = port_malloc(64, false);
    size_t before = port_heap_tlsf_used();
    std::memset(p, 0x42, 64);
    auto *q = static_cast<uint8_t *>(port_realloc(p, 4000, false));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_TRUE(inside(q, region_a, region_a + sizeof region_a));
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(q[i], 0x42);
    }
    // 64 and 4000 are both multiples of 8, so rounding adds nothing and the count changes by
    // exactly their difference. The old block must be taken off and the new one added.
    EXPECT_EQ(port_heap_tlsf_used(), before - 64 + 4000);
    // Too big for the pool: null, and the block and the count stay as they were.
    EXPECT_EQ(port_realloc(q, 200 * 1024, false), nullptr);
    // A failed realloc leaves the old block allocated, so it may still be read. The kernel heap
    // would have room for 200 KB, so the null also shows that a pool's block is not moved over
    // there.
    EXPECT_EQ(q[0], 0x42);
    EXPECT_EQ(port_heap_tlsf_used(), before - 64 + 4000);
    port_free(q);
    port_free(blocker);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

TEST_F(PortHeap, request_tlsf_cannot_meet_falls_back_to_the_system_and_returns_there) {
    const tw_ram_region_t regions[] = {{region_a, region_a + sizeof region_a}};
    init_with(regions, 1);
    size_t largest = port_heap_get_largest_free_size();
    // 100 KB can't fit in the 64 KB region, so the kernel heap has to serve it.
    void *big = port_malloc(100 * 1024, false);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(inside(big, sim_ram_image_end(), sim_ram_end()));
    // The count covers the pools alone, and a block from the kernel heap leaves it at zero.
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    // The block has to go back to the heap it came from, although the caller says nothing about
    // which one that was.
    port_free(big);
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
    // The figure is still that of the pool, although the kernel heap could give a larger block.
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

TEST_F(PortHeap, region_below_1024_bytes_is_skipped) {
    const tw_ram_region_t only_tiny[] = {{region_tiny, region_tiny + sizeof region_tiny}};
    init_with(only_tiny, 1);
    EXPECT_EQ(port_heap_get_largest_free_size(), k_malloc_largest_free_size()); // no pool: the system path
    void *p = port_malloc(16, false);
    EXPECT_FALSE(inside(p, region_tiny, region_tiny + sizeof region_tiny));
    port_free(p);

    const tw_ram_region_t tiny_then_a[] = {{region_tiny, region_tiny + sizeof region_tiny},
                                           {region_a, region_a + sizeof region_a}};
    // A region that is too small is passed over without ending the search: the next one still
    // becomes a pool.
    init_with(tiny_then_a, 2);
    void *q = port_malloc(16, false);
    EXPECT_TRUE(inside(q, region_a, region_a + sizeof region_a));
    port_free(q);
}

TEST_F(PortHeap, later_regions_become_extra_pools) {
    const tw_ram_region_t regions[] = {{region_a, region_a + sizeof region_a},
                                       {region_b, region_b + sizeof region_b}};
    init_with(regions, 2);
    void *in_a = port_malloc(1000, false);
    void *in_b = port_malloc(80 * 1024, false); // too big for region_a
    ASSERT_NE(in_a, nullptr);
    ASSERT_NE(in_b, nullptr);
    EXPECT_TRUE(inside(in_a, region_a, region_a + sizeof region_a));
    EXPECT_TRUE(inside(in_b, region_b, region_b + sizeof region_b));
    // The largest free block is looked for in every pool: here it is the rest of region_a.
    size_t largest = port_heap_get_largest_free_size();
    // Of region_a's 65536 bytes, the 1000 in use and the pool's overhead are missing, which puts
    // the rest between 63536 and 64536.
    EXPECT_GT(largest, sizeof region_a - 2000);
    EXPECT_LT(largest, sizeof region_a - 1000);
    // Uses up region_a, so that the next figure has to come from region_b.
    void *rest_of_a = port_malloc(largest, false);
    EXPECT_TRUE(inside(rest_of_a, region_a, region_a + sizeof region_a));
    size_t rest_of_b_size = port_heap_get_largest_free_size();
    // 96 KB less 80 KB leaves 16 KB, and up to 1 KB of that may go to overhead: between 15360 and
    // 16384 bytes.
    EXPECT_LT(rest_of_b_size, sizeof region_b - 80 * 1024);
    EXPECT_GT(rest_of_b_size, sizeof region_b - 81 * 1024);
    void *rest_of_b = port_malloc(rest_of_b_size, false);
    EXPECT_TRUE(inside(rest_of_b, region_b, region_b + sizeof region_b));
    // With both pools full the answer is zero. It does not switch to what the kernel heap has
    // free.
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    port_free(rest_of_b);
    port_free(rest_of_a);
    port_free(in_b);
    port_free(in_a);
    // The blocks came from two pools, and the shared count reaches zero when each has been given
    // back.
    EXPECT_EQ(port_heap_tlsf_used(), 0u);
}

TEST_F(PortHeap, region_holding_the_kernel_heap_is_left_to_it) {
    // The kernel heap's region comes second on purpose: region_a is an ordinary region seen before
    // it, and still must not be used as a pool.
    const tw_ram_region_t regions[] = {{region_a, region_a + sizeof region_a},
                                       {sim_ram_image_end(), sim_ram_end()}};
    init_with(regions, 2);
    // The kernel heap's region turns the TLSF pools off, as at start-up on the board.
    EXPECT_EQ(port_heap_get_largest_free_size(), k_malloc_largest_free_size());
    // More than region_a holds in all, so the figure can't come from there.
    EXPECT_GT(port_heap_get_largest_free_size(), sizeof region_a);
    // So small that region_a could have served it, which makes the address a real test of which
    // heap was chosen.
    void *p = port_malloc(16, false);
    EXPECT_TRUE(inside(p, sim_ram_image_end(), sim_ram_end()));
    port_free(p);
}

} // namespace
