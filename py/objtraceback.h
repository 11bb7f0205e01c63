// Traceback records: where an exception has travelled.
//
// `data` holds `len` words in entries of three: source file qstr, line number, block (function)
// name qstr or 0 for no name. Entry 0 is where the exception was raised; entries are appended as
// it travels outwards. The shared empty traceback has no data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct kx_obj_traceback_t {
    kx_obj_base_t base;
    uint16_t alloc; // words allocated at data
    uint16_t len;   // words used
    size_t *data;
};

extern const kx_obj_type_t kx_type_traceback;
extern const kx_obj_traceback_t kx_const_empty_traceback_obj;
