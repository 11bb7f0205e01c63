// libFuzzer target for the JSON reader (preset "fuzz"). The first input byte picks how the rest
// is read: json.loads of the bytes, or json.load from a BytesIO. Every outcome must be a value or
// one of the exceptions malformed text may raise; a value must dump, and its dump must load
// again (dumping may refuse infinite floats, and run out of machine stack for deep nesting).
#include "decoder_fuzz.h"

KX_DECLARE_CONST_MODULE(kx_module_json);

namespace {

const char *const parse_errors[] = {"ValueError:", "UnicodeError:", "MemoryError:"};
const char *const dump_errors[] = {"ValueError: Out of range float values are not JSON compliant",
                                   "RecursionError: maximum recursion depth exceeded", "MemoryError:"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace decoder_fuzz;
    if (size == 0 || size > MAX_INPUT) {
        return 0;
    }
    const bool from_stream = data[0] & 1;
    start_interpreter();
    kx_obj_t value = KX_OBJ_NULL;
    std::string error = parse_dump::guarded([&] {
        kx_obj_t text = bytes_of(data + 1, size - 1);
        value = from_stream ? kx_call_function_1(module_function(&kx_module_json, KX_QSTR_load), bytes_io(text))
                            : kx_call_function_1(module_function(&kx_module_json, KX_QSTR_loads), text);
    });
    if (!acceptable(error, parse_errors)) {
        fail("json reading raised", error);
    }
    check_clean_state();
    if (error.empty()) {
        kx_obj_t dumped = KX_OBJ_NULL;
        error = parse_dump::guarded([&] {
            dumped = kx_call_function_1(module_function(&kx_module_json, KX_QSTR_dumps), value);
        });
        if (!acceptable(error, dump_errors)) {
            fail("json.dumps of a loaded value raised", error);
        }
        if (error.empty()) {
            error = parse_dump::guarded(
                [&] { kx_call_function_1(module_function(&kx_module_json, KX_QSTR_loads), dumped); });
            if (!error.empty() && error.rfind("MemoryError:", 0) != 0) {
                fail("json.loads of a dump raised", error);
            }
        }
        check_clean_state();
    }
    parse_dump::stop_interpreter();
    return 0;
}
