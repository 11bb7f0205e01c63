// zlib.decompress: the inflater over a heap buffer that grows with the output.
//
// The output starts as large as the input (rounded up to whole heap blocks) and grows by the
// inflater's step whenever it is full; it is pointer-free, and the finished bytearray takes it
// over without a copy. The inflater state lives on the heap too, in a scanned block, so its
// pointer to the output keeps the buffer alive while a growth collects.
#include "lib/uzlib/uzlib.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/objarray.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "shared-bindings/zlib/__init__.h"

namespace {

constexpr kx_int_t GZIP_WBITS_MIN = 16;

uint8_t *grow_output(void *ctx, uint8_t *buf, size_t new_len) {
    return static_cast<uint8_t *>(m_realloc(buf, new_len));
}

uzlib_wrapper wrapper_for(kx_int_t wbits) {
    if (wbits >= GZIP_WBITS_MIN) {
        return uzlib_wrapper::gzip;
    }
    return wbits < 0 ? uzlib_wrapper::raw : uzlib_wrapper::zlib;
}

} // namespace

kx_obj_t shared_module_zlib_decompress(const uint8_t *data, size_t len, kx_int_t wbits) {
    auto *d = static_cast<uzlib_uncomp *>(m_malloc(sizeof(uzlib_uncomp)));
    size_t initial = (len + GC_BLOCK_BYTES - 1) / GC_BLOCK_BYTES * GC_BLOCK_BYTES;
    if (initial == 0) {
        initial = GC_BLOCK_BYTES; // a zero-byte request gives no block to grow
    }
    auto *buf = static_cast<uint8_t *>(m_malloc_without_collect(initial));
    size_t out_len = 0;
    const int status =
        uzlib_inflate_buffer(wrapper_for(wbits), data, len, d, &buf, initial, grow_output, nullptr, &out_len);
    m_free(d);
    if (status < 0) {
        m_free(buf);
        kx_obj_t arg = KX_OBJ_NEW_SMALL_INT(status);
        kx_raise_o(kx_obj_new_exception_args(&kx_type_ValueError, 1, &arg));
    }
    buf = static_cast<uint8_t *>(m_realloc(buf, out_len));
    return kx_obj_new_bytearray_by_ref(out_len, buf);
}
