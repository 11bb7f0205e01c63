// Non-local return: protected regions, nesting, the registers of the protected function's
// callers, the frame-stack position and jump callbacks.
#include <gtest/gtest.h>

#include "obj_test_support.h"
#include "py/nlr.h"

namespace {

using obj_test::Interpreter;

// Shared by the tests that use count_run, so each of them sets it to zero first.
int callback_runs = 0;
void count_run(void *node) {
    (void)node;
    callback_runs++;
}

// The node lives in this function's frame and is still linked when the raise leaves it, so the
// jump has to unlink it. Inlining would merge this frame with the protecting one, hence noinline.
__attribute__((noinline)) void raise_through_a_callback(kx_obj_t value) {
    nlr_jump_callback_node_t node;
    nlr_push_jump_callback(&node, count_run);
    nlr_raise(value);
}

// Protects a call that registers a callback in a deeper frame and then raises.
__attribute__((noinline)) kx_obj_t catch_in_a_deeper_frame(kx_obj_t value) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the region is entered and nonzero when a jump lands in it. The two
    // lines after the call run only if the raise returned, so a null result means that no jump
    // happened.
    if (nlr_push(&nlr) == 0) {
        raise_through_a_callback(value);
        nlr_pop();
        return KX_OBJ_NULL;
    }
    return reinterpret_cast<kx_obj_t>(nlr.ret_val);
}

TEST_F(Interpreter, jump_returns_to_the_innermost_region_with_the_value) {
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            nlr_raise(KX_OBJ_NEW_SMALL_INT(1));
            FAIL() << "nlr_raise returned";
        } else {
            EXPECT_EQ(reinterpret_cast<kx_obj_t>(inner.ret_val), KX_OBJ_NEW_SMALL_INT(1));
            EXPECT_EQ(KX_STATE_THREAD(nlr_top), &outer) << "the jump popped the inner buffer";
        }
        // Raised in the inner handler, after the inner buffer is gone, so this second jump must
        // land in the outer region.
        nlr_raise(KX_OBJ_NEW_SMALL_INT(2));
    } else {
        EXPECT_EQ(reinterpret_cast<kx_obj_t>(outer.ret_val), KX_OBJ_NEW_SMALL_INT(2));
    }
    EXPECT_EQ(KX_STATE_THREAD(nlr_top), nullptr);
}

TEST_F(Interpreter, pop_leaves_the_outer_region_in_charge) {
    nlr_buf_t outer;
    // Volatile because it changes between nlr_push and the jump; a copy kept in a register could
    // be lost when the jump restores the registers.
    volatile bool inner_completed = false;
    if (nlr_push(&outer) == 0) {
        nlr_buf_t inner;
        if (nlr_push(&inner) == 0) {
            nlr_pop();
            inner_completed = true;
        }
        // The inner region ended normally, so this raise must go to outer and not to the popped
        // buffer.
        nlr_raise(KX_OBJ_NEW_SMALL_INT(3));
    }
    EXPECT_TRUE(inner_completed);
    EXPECT_EQ(reinterpret_cast<kx_obj_t>(outer.ret_val), KX_OBJ_NEW_SMALL_INT(3));
}

#if defined(__i386__)
// Overwrites the callee-saved registers, then raises: the epilogue that would restore its
// caller's values never runs.
__attribute__((noinline)) void clobber_registers_and_raise() {
    __asm__ volatile("movl $0x5a5a5a5a, %%ebx\n\t"
                     "movl $0x5a5a5a5a, %%esi\n\t"
                     "movl $0x5a5a5a5a, %%edi" ::
                         : "ebx", "esi", "edi");
    // The three registers hold garbage at this point, so only the jump itself can give the callers
    // their values back.
    nlr_raise(KX_OBJ_NONE);
}
#else
__attribute__((noinline)) void clobber_registers_and_raise() {
    nlr_raise(KX_OBJ_NONE);
}
#endif

// Returns 1 after the jump; sum_across_a_caught_jump adds it to its total.
__attribute__((noinline)) int catch_clobbering_raise() {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        clobber_registers_and_raise();
        nlr_pop();
    }
    return 1;
}

// Keeps values in registers across a call that catches a jump: more than the protecting
// function saves in its own prologue.
__attribute__((noinline)) int sum_across_a_caught_jump(volatile int *seed) {
    // Reading through a volatile pointer keeps the compiler from computing the sum in advance, so
    // four values have to survive the call.
    int a = seed[0];
    int b = seed[1];
    int c = seed[2];
    int d = seed[3];
    int r = catch_clobbering_raise();
    return a * 1000 + b * 100 + c * 10 + d + r;
}

TEST_F(Interpreter, jump_restores_the_registers_of_the_protecting_functions_callers) {
    volatile int seed[4] = {1, 2, 3, 4};
    // 1000 + 200 + 30 + 4, plus 1 from the catching function, is 1235. A register that was not
    // restored spoils the sum.
    EXPECT_EQ(sum_across_a_caught_jump(seed), 1234 + 1);
}

TEST_F(Interpreter, jump_restores_the_frame_stack_position) {
    alignas(8) static uint8_t frames[64];
    // nlr_push records offset 8, the body moves on to 40, and the jump must bring back 8 as if the
    // frames in between had been released.
    KX_STATE_THREAD(pystack_cur) = frames + 8;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        KX_STATE_THREAD(pystack_cur) = frames + 40;
        nlr_raise(KX_OBJ_NONE);
    }
    EXPECT_EQ(KX_STATE_THREAD(pystack_cur), frames + 8);
}

// The outer node is registered before the region is entered, so the jump must leave it linked and
// unrun: the count is 1, not 2.
TEST_F(Interpreter, jump_runs_only_the_callbacks_registered_inside_the_region) {
    callback_runs = 0;
    nlr_jump_callback_node_t outer;
    nlr_push_jump_callback(&outer, count_run);
    EXPECT_EQ(catch_in_a_deeper_frame(KX_OBJ_TRUE), KX_OBJ_TRUE);
    EXPECT_EQ(callback_runs, 1);
    EXPECT_EQ(KX_STATE_THREAD(nlr_jump_callback_top), &outer);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(callback_runs, 1) << "popped without running";
    EXPECT_EQ(KX_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

void bump(void *arg) {
    ++*static_cast<int *>(arg);
}

__attribute__((noinline)) void raise_through_a_function_callback(int *counter) {
    // This node carries a function and its argument. The library callback passed below gets the
    // node back and makes the call, so no special callback is needed for each case.
    nlr_jump_callback_node_call_function_1_t node;
    node.func = bump;
    node.arg = counter;
    nlr_push_jump_callback(reinterpret_cast<nlr_jump_callback_node_t *>(&node),
                           kx_call_function_1_from_nlr_jump_callback);
    nlr_raise(KX_OBJ_NONE);
}

TEST_F(Interpreter, function_callback_runs_its_function_with_its_argument) {
    int counter = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        raise_through_a_function_callback(&counter);
        nlr_pop();
    }
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(KX_STATE_THREAD(nlr_jump_callback_top), nullptr);
}

TEST_F(Interpreter, popping_a_callback_can_run_it) {
    callback_runs = 0;
    nlr_jump_callback_node_t a;
    nlr_jump_callback_node_t b;
    nlr_push_jump_callback(&a, count_run);
    nlr_push_jump_callback(&b, count_run);
    // Pops the latest node, b, and runs it, which leaves a on top. The second pop then empties the
    // list.
    nlr_pop_jump_callback(true);
    EXPECT_EQ(callback_runs, 1);
    EXPECT_EQ(KX_STATE_THREAD(nlr_jump_callback_top), &a);
    nlr_pop_jump_callback(true);
    EXPECT_EQ(callback_runs, 2);
}

} // namespace
