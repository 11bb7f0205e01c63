// `nvm.ByteArray`'s Python side: length, truth, indexing and step-1 slices.
#include "shared-bindings/nvm/ByteArray.h"

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/moderrno.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Makes non-volatile memory behave like a fixed-length Python bytearray. Subscripts enter through
// nvm_subscr, which settles the length and sends slices on to slice_subscr; both end in read_into
// or write_from, where a failed flash access becomes a Python exception. Indexes and lengths are
// checked before those two are reached, as they make no range checks themselves.
const nvm_bytearray_obj_t *nvm_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<const nvm_bytearray_obj_t>(self);
}

kx_obj_t nvm_unary_op(kx_unary_op_t op, kx_obj_t self) {
    // The length is 0 when the partition can't be opened, so the object is then empty and false
    // instead of raising.
    uint32_t len = common_hal_nvm_bytearray_get_length(nvm_of(self));
    switch (op) {
    case KX_UNARY_OP_LEN:
        return kx_obj_new_int_from_uint(len);
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(len != 0);
    default:
        return KX_OBJ_NULL;
    }
}

void read_into(const nvm_bytearray_obj_t *nvm, uint32_t start, uint32_t len, uint8_t *out) {
    if (!common_hal_nvm_bytearray_get_bytes(nvm, start, len, out)) {
        kx_raise_OSError(KX_EIO);
    }
}

void write_from(const nvm_bytearray_obj_t *nvm, uint32_t start, const uint8_t *values, uint32_t len) {
    if (!common_hal_nvm_bytearray_set_bytes(nvm, start, values, len)) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Unable to write to nvm."));
    }
}

// Handles both directions: the sentinel as value means a read, anything else is the source of a
// store. A null value, meaning deletion, has already been turned away by nvm_subscr.
kx_obj_t slice_subscr(const nvm_bytearray_obj_t *nvm, uint32_t len, kx_obj_t index, kx_obj_t value) {
    kx_bound_slice_t range;
    kx_obj_slice_indices(index, len, &range);
    if (range.step != 1) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    uint32_t start = static_cast<uint32_t>(range.start);
    // Comparing first keeps the unsigned count from wrapping: [2:6] gives 4, while a stop below
    // the start gives 0.
    uint32_t count = range.stop > range.start ? static_cast<uint32_t>(range.stop - range.start) : 0;
    if (value == KX_OBJ_SENTINEL) {
        // The result is a separate bytearray in RAM; changing it later does not touch the flash.
        kx_obj_t copy = kx_obj_new_bytearray(count, nullptr);
        kx_buffer_info_t info;
        kx_get_buffer(copy, &info, KX_BUFFER_WRITE | KX_BUFFER_RAISE_IF_UNSUPPORTED);
        read_into(nvm, start, count, static_cast<uint8_t *>(info.buf));
        return copy;
    }
    // Exact types only, so a list, a str or an instance of a subclass is refused.
    if (!kx_obj_is_exact_type(value, &kx_type_array) && !kx_obj_is_exact_type(value, &kx_type_bytearray) &&
        !kx_obj_is_exact_type(value, &kx_type_memoryview) && !kx_obj_is_exact_type(value, &kx_type_bytes)) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("array/bytes required on right side"));
    }
    kx_buffer_info_t source;
    kx_get_buffer(value, &source, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    if (source.len != count) {
        kx_raise_ValueError(KX_ERROR_TEXT("Slice and value different lengths."));
    }
    // The length above is in bytes, so it alone would let wider items through: an array of two
    // 16-bit items fits a slice of 4 bytes. The item size has to be 1 as well.
    if (kx_binary_get_size('@', source.typecode, nullptr) != 1) {
        kx_raise_ValueError(KX_ERROR_TEXT("Array values should be single bytes."));
    }
    write_from(nvm, start, static_cast<const uint8_t *>(source.buf), count);
    return KX_OBJ_NONE;
}

kx_obj_t nvm_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    if (value == KX_OBJ_NULL) {
        return KX_OBJ_NULL; // no deletion
    }
    const nvm_bytearray_obj_t *nvm = nvm_of(self);
    uint32_t len = common_hal_nvm_bytearray_get_length(nvm);
    if (kx_obj_is_slice(index)) {
        return slice_subscr(nvm, len, index, value);
    }
    // Python's index rules apply: with a length of 8, -1 becomes 7, and 8 raises.
    uint32_t i = static_cast<uint32_t>(kx_get_index(nvm->base.type, len, index, false));
    if (value == KX_OBJ_SENTINEL) {
        uint8_t byte;
        read_into(nvm, i, 1, &byte);
        return KX_OBJ_NEW_SMALL_INT(byte);
    }
    // A value outside 0 to 255 raises instead of being cut down to its low byte.
    uint8_t byte =
        static_cast<uint8_t>(kx_arg_validate_int_range(kx_obj_get_int(value), 0, 255, KX_QSTR_bytes));
    write_from(nvm, i, &byte, 1);
    return KX_OBJ_NONE;
}

} // namespace

// Iteration goes through the subscript handler, so the items are read from flash one at a time.
KX_DEFINE_CONST_OBJ_TYPE(nvm_bytearray_type, KX_QSTR_ByteArray, KX_TYPE_FLAG_NONE, unary_op, nvm_unary_op,
                         subscr, nvm_subscr, getiter, kx_obj_generic_subscript_getiter);
