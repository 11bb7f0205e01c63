// The `msgpack` module: Python values to MessagePack on a stream and back, with ExtType for
// application-defined extension types.
//
// Packing picks the shortest form for each value, except that integers are always written in
// their signed forms and only small integers (of the handle) are packed as integers. Unpacking
// reads every MessagePack type but the unused code 0xc1.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_msgpack);

// An extension value: its type number and payload (normally bytes). Made by Python code the
// code is 0..127; unpacking also makes the reserved negative types.
struct mod_msgpack_extype_obj_t {
    kx_obj_base_t base;
    int32_t code;
    kx_obj_t data;
};
extern const kx_obj_type_t mod_msgpack_exttype_type;
kx_obj_t mod_msgpack_new_exttype(int32_t code, kx_obj_t data);

// Writes the encoding of obj to the stream; objects that have none are given to default_fn
// (when not null) and its result is packed without it.
void shared_module_msgpack_pack(kx_obj_t obj, kx_obj_t stream, kx_obj_t default_fn);
// Reads one value from the stream. Extension values go to ext_hook(code, data) when it is not
// null; arrays become lists, or tuples without use_list.
kx_obj_t shared_module_msgpack_unpack(kx_obj_t stream, kx_obj_t ext_hook, bool use_list);
