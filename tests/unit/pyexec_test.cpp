// The execution routine: run results, the result record, the raw REPL's end marks and the
// Ctrl-C arming, for sources run in a fresh __main__.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/objfun.h"
#include "runtime_test_support.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/serial.h"

namespace {

using runtime_test::Runtime;

// Holds kx_interrupt_char as it was while Python code was running. The test can't read that value
// itself, because the character is disarmed again by the time run() returns.
int interrupt_char_seen = 0;
kx_obj_t probe_interrupt_char() {
    interrupt_char_seen = kx_interrupt_char;
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(probe_interrupt_char_obj, probe_interrupt_char);

// Sources run with their console output and their error output captured.
class Execute : public Runtime {
  protected:
    // The base set-up has to come first, since the store into dict_main needs a live interpreter.
    // Console and error output go to separate captures, so a test can tell which of the two a text
    // was written to.
    void SetUp() override {
        Runtime::SetUp();
        vstr_init_fixed_buf(&console_, sizeof console_storage_, console_storage_);
        boot_output = &console_;
        pyexec_error_print = errors_.sink();
        kx_obj_dict_store(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), runtime_test::qstr_obj("probe"),
                          KX_OBJ_FROM_PTR(&probe_interrupt_char_obj));
    }
    // Both globals point into this fixture, so they are detached before its members are destroyed;
    // otherwise later output would be written to dead storage.
    void TearDown() override {
        boot_output = nullptr;
        pyexec_error_print = &kx_plat_print;
        Runtime::TearDown();
    }

    // Compiles and runs the source as file input. The return value is the run's result code, and
    // result_ receives the full record, which stays until the next run or clear().
    int run(const std::string &source, int flags = EXEC_FROM_BUFFER, const char *name = "test.py") {
        obj_test::text_source text = {name, source};
        return pyexec_parse_compile_execute(obj_test::make_text_lexer, &text, KX_PARSE_FILE_INPUT, flags,
                                            &result_);
    }
    std::string console() const { return std::string(console_.buf, console_.len); }
    // Forgets what earlier runs printed and recorded.
    void clear() {
        // Resetting the length is enough, because console() reads only that many bytes of the
        // fixed buffer.
        console_.len = 0;
        errors_.text.clear();
        result_ = {};
    }

    pyexec_result_t result_ = {};
    obj_test::string_print errors_;

  private:
    char console_storage_[512];
    vstr_t console_;
};

TEST_F(Execute, results_of_a_run) {
    // SystemExit sets 0x100 and adds the status, so SystemExit(3) gives 0x103. A value that is not
    // a number is printed and counts as status 1, giving 0x101. Other exceptions leave a
    // traceback; a syntax error counts as an ordinary failure with result 1.
    struct Case {
        const char *source;
        int result;
        const char *printed; // on the console (SystemExit's value)
        bool traceback;      // on the error output
    } cases[] = {
        {"x = 1\n", 0, "", false},
        {"raise SystemExit\n", 0x100, "", false},
        {"raise SystemExit(None)\n", 0x100, "", false},
        {"raise SystemExit(3)\n", 0x103, "", false},
        {"raise SystemExit(0)\n", 0x100, "", false},
        {"raise SystemExit('bye')\n", 0x101, "bye\r\n", false},
        {"raise KeyboardInterrupt\n", 130, "", true},
        {"1/0\n", 1, "", true},
        {"1 +\n", 1, "", true},
    };
    for (const Case &c : cases) {
        // All the rows share one fixture, and output accumulates from run to run.
        clear();
        EXPECT_EQ(run(c.source), c.result) << c.source;
        EXPECT_EQ(result_.return_code, c.result) << c.source;
        EXPECT_EQ(console(), c.printed) << c.source;
        EXPECT_EQ(!errors_.text.empty(), c.traceback) << c.source << errors_.text;
    }
}

TEST_F(Execute, a_system_exit_status_is_kept_to_its_low_byte) {
    // 0x803 keeps only 0x03, which with the 0x100 mark gives 0x103; -1 keeps 0xff and gives 0x1ff.
    EXPECT_EQ(run("raise SystemExit(0x803)\n"), 0x103) << "never read as a reload request";
    EXPECT_EQ(run("raise SystemExit(-1)\n"), 0x1ff);
}

TEST_F(Execute, a_failure_records_the_innermost_frame_of_the_traceback) {
    EXPECT_EQ(run("def f():\n    return 1/0\n\nf()\n"), 1);
    EXPECT_EQ(result_.exception_line, 2);
    EXPECT_STREQ(result_.exception_filename, "test.py");
    EXPECT_TRUE(kx_obj_exception_match(result_.exception, &kx_type_ZeroDivisionError));
}

TEST_F(Execute, the_recorded_file_name_is_cut_to_32_bytes) {
    const char *name = "a_rather_long_directory_name/and_a_long_file_name.py";
    EXPECT_EQ(run("\n\nraise ValueError\n", EXEC_FROM_BUFFER, name), 1);
    EXPECT_EQ(result_.exception_line, 3);
    // The recorded name is read up to its zero byte, so equality also proves that a terminator
    // follows the 32nd character.
    EXPECT_EQ(std::string(result_.exception_filename), std::string(name, 32));
}

TEST_F(Execute, a_pending_reload_request_ends_the_run_silently) {
    // The request is already pending when the run begins, so the run reports it instead of
    // completing normally.
    KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_reload_exception));
    EXPECT_EQ(run("x = 1\n"), EXEC_RESULT_RELOAD);
    EXPECT_EQ(errors_.text, "");
    EXPECT_EQ(console(), "");
}

TEST_F(Execute, end_marks_follow_the_output_and_the_error_output) {
    // With both streams in one buffer, the position of each mark relative to the text becomes
    // visible. TearDown puts this same printer back in any case.
    pyexec_error_print = &kx_plat_print; // the error output on the console too
    EXPECT_EQ(run("print('out')\n", EXEC_FROM_BUFFER | EXEC_EMIT_EOF_MARKS), 0);
    // The first mark closes the output and the second closes the error output; with no error text
    // between them they are adjacent.
    EXPECT_EQ(console(), "out\r\n\x04\x04");
    clear();
    EXPECT_EQ(run("print('out')\nraise ValueError('v')\n", EXEC_FROM_BUFFER | EXEC_EMIT_EOF_MARKS), 1);
    EXPECT_EQ(console(), "out\r\n\x04"
                         "Traceback (most recent call last):\r\n"
                         "  File \"test.py\", line 2, in <module>\r\n"
                         "ValueError: v\r\n\x04");
    clear();
    // SystemExit without a value prints nothing, yet both marks are still sent.
    EXPECT_EQ(run("raise SystemExit\n", EXEC_FROM_BUFFER | EXEC_EMIT_EOF_MARKS), 0x100);
    EXPECT_EQ(console(), "\x04\x04");
}

TEST_F(Execute, ctrl_c_is_armed_only_while_the_code_runs) {
    interrupt_char_seen = 0;
    EXPECT_EQ(run("probe()\n"), 0);
    // 3 is the byte that Ctrl-C sends; -1 means that no character interrupts.
    EXPECT_EQ(interrupt_char_seen, 3);
    EXPECT_EQ(kx_interrupt_char, -1);
    EXPECT_EQ(run("probe()\n", EXEC_FROM_BUFFER | EXEC_NO_CTRL_C), 0);
    EXPECT_EQ(interrupt_char_seen, -1);
    EXPECT_EQ(run("probe()\n1/0\n"), 1);
    EXPECT_EQ(kx_interrupt_char, -1) << "also after an exception";
}

TEST_F(Execute, running_text_sets_file_and_names_it_in_tracebacks) {
    // The program copies __file__ into x so that it can be read from the main dictionary after the
    // run. The name given to pyexec_text serves both as __file__ and as the name in the traceback.
    const char *text = "x = __file__\nraise ValueError\n";
    EXPECT_EQ(pyexec_text("prog.py", text, std::strlen(text), &result_), 1);
    EXPECT_STREQ(result_.exception_filename, "prog.py");
    kx_obj_t file = kx_obj_dict_get(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), runtime_test::qstr_obj("x"));
    EXPECT_EQ(runtime_test::text_of(file), "prog.py");
}

} // namespace
