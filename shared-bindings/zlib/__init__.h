// The `zlib` module: decompression of DEFLATE data, raw or in a zlib or gzip wrapper.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_zlib);

// wbits >= 16 selects the gzip wrapper, a negative value raw DEFLATE, anything else zlib. Returns
// a bytearray of exactly the decompressed bytes; bad data raises ValueError(status).
kx_obj_t shared_module_zlib_decompress(const uint8_t *data, size_t len, kx_int_t wbits);
