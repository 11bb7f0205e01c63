// libFuzzer target for the MessagePack reader (preset "fuzz"): msgpack.unpack of the input from
// a BytesIO, with arrays as lists or, when the first byte is odd, as tuples. Every outcome must
// be a value or one of the exceptions malformed input may raise. A value that packs must unpack
// again, and from then on packing and unpacking must give encodings of the same length (maps
// may come out in another order: a dict's order depends on the order its keys went in).
#include "decoder_fuzz.h"

KX_DECLARE_CONST_MODULE(kx_module_msgpack);

namespace {

const char *const unpack_errors[] = {"ValueError:", "UnicodeError:", "EOFError:", "MemoryError:",
                                     "RecursionError: maximum recursion depth exceeded",
                                     "TypeError: unsupported type for __hash__"};
const char *const pack_errors[] = {"ValueError: no default packer", "MemoryError:",
                                   "RecursionError: maximum recursion depth exceeded"};

using namespace decoder_fuzz;

kx_obj_t unpack(kx_obj_t bytes, bool use_list) {
    kx_obj_t args[3] = {bytes_io(bytes), KX_OBJ_NEW_QSTR(KX_QSTR_use_list), kx_obj_new_bool(use_list)};
    return kx_call_function_n_kw(module_function(&kx_module_msgpack, KX_QSTR_unpack), 1, 1, args);
}

kx_obj_t pack(kx_obj_t value) {
    kx_obj_t stream = bytes_io(kx_obj_new_bytes(nullptr, 0));
    kx_call_function_2(module_function(&kx_module_msgpack, KX_QSTR_pack), value, stream);
    return kx_call_function_0(kx_load_attr(stream, KX_QSTR_getvalue));
}

std::string bytes_text(kx_obj_t b) {
    size_t len;
    const uint8_t *data = kx_obj_str_get_data(b, &len);
    return std::string(reinterpret_cast<const char *>(data), len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > MAX_INPUT) {
        return 0;
    }
    const bool use_list = !(data[0] & 1);
    start_interpreter();
    kx_obj_t value = KX_OBJ_NULL;
    std::string error = parse_dump::guarded([&] { value = unpack(bytes_of(data + 1, size - 1), use_list); });
    if (!acceptable(error, unpack_errors)) {
        fail("msgpack.unpack raised", error);
    }
    check_clean_state();
    if (error.empty()) {
        std::string first, second;
        error = parse_dump::guarded([&] {
            kx_obj_t packed = pack(value);
            kx_obj_t again = pack(unpack(packed, use_list));
            first = bytes_text(again);
            second = bytes_text(pack(unpack(again, use_list)));
        });
        if (!acceptable(error, pack_errors)) {
            fail("packing an unpacked value raised", error);
        }
        if (error.empty() && first.size() != second.size()) {
            fail("pack and unpack change the encoding's length",
                 std::to_string(first.size()) + " then " + std::to_string(second.size()));
        }
        check_clean_state();
    }
    parse_dump::stop_interpreter();
    return 0;
}
