// Helpers for the object-model tests: a fresh interpreter state over a static heap, a print
// sink that collects text, and the type name and message of a raised exception.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "heap_test_support.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace obj_test {

using heap_test::raised_by;

// Collects everything printed to it.
struct string_print {
    std::string text;
    kx_print_t print{this, [](void *data, const char *str, size_t len) {
                         static_cast<string_print *>(data)->text.append(str, len);
                     }};

    string_print() = default;
    string_print(const string_print &) = delete;
    const kx_print_t *sink() const { return &print; }
};

inline std::string printed(kx_obj_t o, kx_print_kind_t kind) {
    string_print out;
    kx_obj_print_helper(out.sink(), o, kind);
    return out.text;
}

// "TypeName: message" of an exception, as it ends a traceback; "" for no exception.
inline std::string describe(kx_obj_t exc) {
    if (exc == KX_OBJ_NULL) {
        return "";
    }
    return printed(exc, PRINT_EXC);
}

inline kx_obj_t qstr_obj(const char *s) {
    return KX_OBJ_NEW_QSTR(qstr_from_str(s));
}

// A source held by the test, named `name` in tracebacks, for the compile entry points (which
// make the lexer themselves with make_text_lexer). Nothing to destroy: a raise may jump past it.
struct text_source {
    const char *name;
    std::string_view text;
};
inline kx_lexer_t *make_text_lexer(void *source) {
    auto *s = static_cast<const text_source *>(source);
    return kx_lexer_new_from_str_len(qstr_from_str(s->name), s->text.data(), s->text.size(), 0);
}

// A fresh interpreter state with a heap on a static buffer, for every test.
template <size_t HeapBytes> class InterpreterOf : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&kx_state_ctx.thread, 0, sizeof kx_state_ctx.thread);
        std::memset(&kx_state_ctx.vm, 0, sizeof kx_state_ctx.vm);
        kx_stack_set_top(heap_test::thread_stack_top());
        kx_stack_set_limit(1024 * 1024);
        gc_init(heap_, heap_ + HeapBytes);
        qstr_init();
    }
    void TearDown() override {
        gc_deinit();
        qstr_reset(); // no pointer into the heap that is gone may remain
    }

    alignas(16) static inline uint8_t heap_[HeapBytes];
};

using Interpreter = InterpreterOf<64 * 1024>;

} // namespace obj_test
