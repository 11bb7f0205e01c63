// The interpreter driven from C++: what Python programs can't show by themselves, such as a
// pending exception set from another thread, and the Python frame stack running out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "heap_test_support.h"
#include "obj_test_support.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/objfun.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_init.h"
#include "py/scheduler.h"
#include "py/state.h"

namespace {

using heap_test::raised_by;

class VmTest : public obj_test::InterpreterOf<256 * 1024> {
  protected:
    void SetUp() override {
        InterpreterOf::SetUp();
        kx_pystack_init(pystack_, pystack_ + sizeof pystack_);
        kx_init();
    }

    // Compiles and runs the source in __main__; the exception that escaped, or null.
    kx_obj_t run(const std::string &source) {
        return raised_by([&] {
            obj_test::text_source text = {"test.py", source};
            kx_parse_compile_execute(obj_test::make_text_lexer, &text, KX_PARSE_FILE_INPUT,
                                     &KX_STATE_VM(dict_main), &KX_STATE_VM(dict_main));
        });
    }

    kx_obj_t global(const char *name) {
        return kx_obj_dict_get(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), obj_test::qstr_obj(name));
    }

    alignas(8) static inline uint8_t pystack_[16 * 1024];
};

TEST_F(VmTest, a_keyboard_interrupt_from_another_thread_stops_an_endless_loop) {
    std::atomic<bool> started{false};
    std::thread interrupter([&] {
        while (!started) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kx_sched_keyboard_interrupt();
    });
    // The loop body has no call: the check point on the backward jump is what takes the request.
    started = true;
    kx_obj_t exc = run("n = 0\nwhile True:\n    n += 1\n");
    interrupter.join();
    ASSERT_NE(exc, KX_OBJ_NULL);
    EXPECT_EQ(exc, KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception)));
    EXPECT_TRUE(kx_obj_is_small_int(global("n")));
    EXPECT_EQ(KX_STATE_THREAD(kx_pending_exception), KX_OBJ_NULL);
}

TEST_F(VmTest, a_pending_exception_is_raised_inside_try_and_can_be_caught) {
    std::thread interrupter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kx_sched_keyboard_interrupt();
    });
    kx_obj_t exc = run("caught = False\n"
                       "try:\n"
                       "    while True:\n"
                       "        pass\n"
                       "except KeyboardInterrupt:\n"
                       "    caught = True\n");
    interrupter.join();
    EXPECT_EQ(exc, KX_OBJ_NULL);
    EXPECT_EQ(global("caught"), KX_OBJ_TRUE);
}

TEST_F(VmTest, running_out_of_python_frame_stack_is_a_runtime_error) {
    // 16 KB of frames run out long before the machine stack limit of the fixture.
    kx_obj_t exc = run("def f(n):\n    return f(n + 1)\nf(0)\n");
    ASSERT_NE(exc, KX_OBJ_NULL);
    EXPECT_TRUE(kx_obj_exception_match(exc, &kx_type_RuntimeError));
    std::string text = heap_test::exception_text(exc);
    EXPECT_TRUE(text == "pystack exhausted" || text == "maximum recursion depth exceeded") << text;
    // Everything was released on the way out: a new call works.
    EXPECT_EQ(run("def g():\n    return 7\nr = g()\n"), KX_OBJ_NULL);
    EXPECT_EQ(global("r"), KX_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(kx_pystack_usage(), 0u);
}

// Replaces the load of the constant 1 inside the first try block of fun by an unused opcode byte.
void break_code_inside_try(kx_obj_t fun) {
    kx_bytecode_prelude_t prelude;
    kx_bytecode_prelude_decode(KX_OBJ_TO_PTR<kx_obj_fun_bc_t>(fun)->bytecode, &prelude);
    auto *ip = const_cast<uint8_t *>(prelude.opcodes);
    bool seen_setup = false;
    while (!(seen_setup && *ip == KX_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + 1)) {
        seen_setup = seen_setup || *ip == KX_BC_SETUP_EXCEPT;
        ip += kx_bc_opcode_size(ip);
    }
    *ip = 0x00;
}

TEST_F(VmTest, an_invalid_opcode_escapes_without_passing_through_handlers) {
    const std::string source = "handled = False\n"
                               "try:\n"
                               "    x = 1\n"
                               "except:\n"
                               "    handled = True\n";
    kx_obj_t fun = KX_OBJ_NULL;
    ASSERT_EQ(raised_by([&] {
                  obj_test::text_source text = {"test.py", source};
                  fun = kx_parse_compile_execute(obj_test::make_text_lexer, &text, KX_PARSE_FILE_INPUT,
                                                 nullptr, nullptr);
              }),
              KX_OBJ_NULL);
    break_code_inside_try(fun);
    kx_obj_t exc = raised_by([&] { kx_call_function_0(fun); });
    ASSERT_NE(exc, KX_OBJ_NULL);
    EXPECT_TRUE(kx_obj_exception_match(exc, &kx_type_NotImplementedError));
    EXPECT_EQ(heap_test::exception_text(exc), "opcode");
    EXPECT_EQ(global("handled"), KX_OBJ_FALSE);
}

// A function called from Python code runs in its caller's activation of the interpreter: its
// broken code skips its own handlers but reaches its caller's, a few calls up, as from any call,
// with the frames in between released and the caller's globals back.
TEST_F(VmTest, an_invalid_opcode_in_a_called_function_reaches_the_handler_of_a_caller) {
    ASSERT_EQ(run("def g():\n"
                  "    try:\n"
                  "        x = 1\n"
                  "    except:\n"
                  "        return 'handled in g'\n"
                  "def h(n):\n"
                  "    return g() if n == 0 else h(n - 1)\n"),
              KX_OBJ_NULL);
    break_code_inside_try(global("g"));
    EXPECT_EQ(run("try:\n"
                  "    r = h(5)\n"
                  "except NotImplementedError as e:\n"
                  "    r = 'caught ' + str(e)\n"),
              KX_OBJ_NULL);
    EXPECT_EQ(obj_test::printed(global("r"), PRINT_STR), "caught opcode");
    EXPECT_EQ(kx_pystack_usage(), 0u);
    EXPECT_EQ(KX_STATE_THREAD(dict_globals), &KX_STATE_VM(dict_main));
}

} // namespace
