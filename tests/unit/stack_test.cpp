// The machine-stack depth check and the Python frame stack.
#include <gtest/gtest.h>

#include <cstdint>

#include "heap_test_support.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace {

// A heap for the raised exceptions, and stack bounds that leave other tests unchecked.
class StackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kx_stack_set_top(heap_test::thread_stack_top());
        kx_stack_set_limit(SIZE_MAX);
        gc_init(heap_, heap_ + sizeof heap_);
    }
    void TearDown() override {
        gc_deinit();
        kx_stack_set_top(heap_test::thread_stack_top());
        kx_stack_set_limit(SIZE_MAX);
    }
    alignas(16) static inline uint8_t heap_[8192];
};

// Recurses until the depth check raises.
__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[128];
    frame[0] = char(depth);
    kx_cstack_check();
    int deepest = recurse(depth + 1);
    frame[1] = 0; // the frame is still in use after the call: no tail call
    return deepest + frame[1];
}

// Stack use seen from a frame with 1 KB of locals.
__attribute__((noinline)) size_t usage_below_a_big_frame() {
    volatile char frame[1024];
    frame[0] = 0;
    return kx_stack_usage() + size_t(frame[0]);
}

using StackCtrl = StackTest;

TEST_F(StackCtrl, deep_recursion_raises_maximum_recursion_depth) {
    kx_stack_ctrl_init();
    kx_stack_set_limit(32 * 1024);
    kx_obj_t exc = heap_test::raised_by([] { recurse(0); });
    ASSERT_NE(exc, KX_OBJ_NULL);
    EXPECT_EQ(kx_obj_get_type(exc), &kx_type_RecursionError);
    EXPECT_TRUE(kx_obj_exception_match(exc, &kx_type_RuntimeError)) << "except RuntimeError still catches it";
    EXPECT_EQ(heap_test::exception_text(exc), "maximum recursion depth exceeded");
}

TEST_F(StackCtrl, usage_is_measured_from_the_stack_top) {
    kx_stack_ctrl_init();
    size_t here = kx_stack_usage();
    EXPECT_LT(here, 256u);
    EXPECT_GE(usage_below_a_big_frame(), here + 1024);
    kx_stack_set_limit(here + 4096);
    kx_cstack_check(); // within the limit: no raise
}

class PyStack : public StackTest {
  protected:
    void SetUp() override {
        StackTest::SetUp();
        kx_pystack_init(buf_, buf_ + sizeof buf_);
    }
    void TearDown() override {
        kx_pystack_init(nullptr, nullptr);
        StackTest::TearDown();
    }
    alignas(8) static inline uint8_t buf_[64];
};

TEST_F(PyStack, allocations_are_rounded_to_8_bytes) {
    auto *a = static_cast<uint8_t *>(kx_pystack_alloc(1));
    auto *b = static_cast<uint8_t *>(kx_pystack_alloc(9));
    auto *c = static_cast<uint8_t *>(kx_pystack_alloc(8));
    EXPECT_EQ(a, buf_);
    EXPECT_EQ(b, buf_ + 8);
    EXPECT_EQ(c, buf_ + 24);
    EXPECT_EQ(kx_pystack_usage(), 32u);
}

TEST_F(PyStack, free_releases_the_block_and_everything_after_it) {
    kx_pystack_alloc(8);
    void *b = kx_pystack_alloc(16);
    kx_pystack_alloc(8);
    kx_pystack_free(b);
    EXPECT_EQ(kx_pystack_usage(), 8u);
    EXPECT_EQ(kx_pystack_alloc(4), b);
}

TEST_F(PyStack, full_stack_raises_pystack_exhausted) {
    struct overflow_case {
        size_t first;
        size_t second;
    };
    // Exactly full is fine; one rounded-up byte more is not; a request so big that rounding
    // would wrap it to a small one is refused too.
    for (const auto &c : {overflow_case{56, 9}, overflow_case{0, 65}, overflow_case{8, SIZE_MAX}}) {
        kx_pystack_init(buf_, buf_ + sizeof buf_);
        if (c.first != 0) {
            kx_pystack_alloc(c.first);
        }
        uint8_t *before = KX_STATE_THREAD(pystack_cur);
        kx_obj_t exc = heap_test::raised_by([&c] { kx_pystack_alloc(c.second); });
        ASSERT_NE(exc, KX_OBJ_NULL) << c.second;
        EXPECT_EQ(kx_obj_get_type(exc), &kx_type_RecursionError);
        EXPECT_EQ(heap_test::exception_text(exc), "pystack exhausted");
        EXPECT_EQ(KX_STATE_THREAD(pystack_cur), before);
    }
    kx_pystack_init(buf_, buf_ + sizeof buf_);
    EXPECT_NE(kx_pystack_alloc(64), nullptr);
}

} // namespace
