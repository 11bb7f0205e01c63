// libFuzzer target for the precompiled-module loader (preset "fuzz"): the input is a .kxb file.
//
// Each input is loaded on a fresh interpreter with a small heap through a reader that counts its
// closes. A file that loads is then used as import and tracebacks use it, short of running its
// instructions (which are trusted, like any program): every raw code becomes a function object
// whose name and first source line are looked up. Every outcome must be a module or ValueError,
// MemoryError or the recursion RuntimeError, with the reader closed exactly once and no jump
// callback left; anything else, and any crash or sanitizer report, is a finding.
//
// Good seeds are real files: `tarnwell compile` each program of tests/py into the corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parse_dump.h"
#include "py/bc.h"
#include "py/misc.h"
#include "py/objfun.h"
#include "py/persistentcode.h"

namespace {

constexpr size_t HEAP_BYTES = 256 * 1024;
alignas(16) uint8_t heap[HEAP_BYTES];

struct input_reader {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    int closes = 0;
};

kx_uint_t read_byte(void *state) {
    auto *r = static_cast<input_reader *>(state);
    return r->pos < r->size ? r->data[r->pos++] : KX_READER_END;
}

void close_reader(void *state) {
    ++static_cast<input_reader *>(state)->closes;
}

bool acceptable(const std::string &error) {
    static const char *const allowed[] = {
        "ValueError:", "MemoryError:", "RecursionError: maximum recursion depth exceeded"};
    if (error.empty()) {
        return true;
    }
    for (const char *prefix : allowed) {
        if (error.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// What making a function and printing its traceback entry read of a raw code.
void use_raw_code(const kx_raw_code_t *rc, const kx_module_context_t *context, size_t depth) {
    if (depth > 100000) {
        fail("raw code tree", "deeper than the file could describe");
    }
    (void)kx_make_function_from_proto_fun(rc, context, nullptr);
    kx_bytecode_prelude_t prelude;
    kx_bytecode_prelude_decode(rc->fun_data, &prelude);
    if (prelude.opcodes > rc->fun_data + rc->fun_data_len) {
        fail("prelude", "reaches past the function data");
    }
    (void)qstr_str(context->constants.qstr_table[prelude.name_index]);
    (void)kx_bytecode_get_source_line(prelude.line_info, prelude.line_info_top, 0);
    for (size_t i = 0; i < rc->n_children; ++i) {
        use_raw_code(rc->children[i], context, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 256 * 1024) {
        return 0;
    }
    parse_dump::start_interpreter(heap, HEAP_BYTES);

    input_reader input{data, size};
    const std::string error = parse_dump::guarded([&] {
        auto *context = static_cast<kx_module_context_t *>(m_malloc(sizeof(kx_module_context_t)));
        kx_compiled_module_t cm = {context, nullptr};
        kx_reader_t reader = {&input, read_byte, close_reader};
        kx_raw_code_load(&reader, &cm);
        for (size_t i = 0; i < context->constants.n_qstr; ++i) {
            (void)qstr_str(context->constants.qstr_table[i]);
        }
        for (size_t i = 0; i < context->constants.n_obj; ++i) {
            (void)parse_dump::repr(context->constants.obj_table[i]);
        }
        use_raw_code(cm.rc, context, 0);
    });
    if (!acceptable(error)) {
        fail("loader raised", error);
    }
    if (input.closes != 1) {
        fail("reader", "closed " + std::to_string(input.closes) + " times");
    }
    if (kx_state_ctx.thread.nlr_jump_callback_top != nullptr || kx_state_ctx.thread.nlr_top != nullptr) {
        fail("left state behind", "a jump callback or protected region is still registered");
    }

    parse_dump::stop_interpreter();
    return 0;
}
