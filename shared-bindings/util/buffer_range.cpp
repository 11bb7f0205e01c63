// Buffer slices for the bus methods.
#include "shared-bindings/util/buffer_range.h"

#include "py/binary.h"

// Turns a Python buffer and element indices into a byte pointer and byte count, and holds the
// argument tables that supply those indices. Clamping comes before the pointer arithmetic, so the
// result stays inside the buffer's whole items.
tw_buffer_range_t tw_buffer_range(kx_obj_t buffer, kx_int_t start, kx_int_t end, unsigned flags) {
    kx_buffer_info_t info;
    kx_get_buffer(buffer, &info, flags | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t item_size = kx_binary_get_size(KX_BINARY_NATIVE, static_cast<char>(info.typecode), nullptr);
    kx_int_t items = static_cast<kx_int_t>(info.len / item_size);
    if (start < 0) {
        start = start + items < 0 ? 0 : start + items;
    }
    if (end < 0) {
        end = end + items < 0 ? 0 : end + items;
    }
    if (start > items) {
        start = items;
    }
    if (end > items) {
        end = items;
    }
    // With 10 two-byte items, start -3 and the default end, start becomes 7 and end 10, so the
    // range is 6 bytes from byte 14. An empty range still carries a pointer, with length 0.
    size_t count = end > start ? static_cast<size_t>(end - start) : 0;
    return {static_cast<uint8_t *>(info.buf) + static_cast<size_t>(start) * item_size, count * item_size};
}

const kx_arg_t tw_one_buffer_args[3] = {
    {KX_QSTR_buffer, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_start, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_end, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = TW_BUFFER_END_DEFAULT}},
};

const kx_arg_t tw_two_buffer_args[6] = {
    {KX_QSTR_out_buffer, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_in_buffer, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_out_start, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_out_end, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = TW_BUFFER_END_DEFAULT}},
    {KX_QSTR_in_start, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_in_end, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = TW_BUFFER_END_DEFAULT}},
};
