// In-memory streams: `io.StringIO` (text) and `io.BytesIO` (bytes).
//
// Both keep their contents in a vstr_t and a byte position into it. Made from a str or bytes
// they borrow that object's memory as a fixed buffer (`ref_obj` keeps it alive) and copy it only
// at the first write, so the object they were made from is never changed.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

struct kx_obj_stringio_t {
    kx_obj_base_t base; // kx_type_stringio or kx_type_bytesio
    vstr_t *vstr;       // null once closed
    kx_uint_t pos;      // in bytes; may lie beyond the end (a later write fills the gap with zeros)
    kx_obj_t ref_obj;   // the object whose memory vstr borrows, or null
};

extern const kx_obj_type_t kx_type_stringio;
extern const kx_obj_type_t kx_type_bytesio;
