// The MessagePack codec: values to bytes on a stream and back, big-endian throughout.
//
// Both directions recurse into containers, so both check the machine stack at each level: a
// document nested deeper than the stack allows ends in RuntimeError, never in an overflow.
// Lengths read from the input are never trusted for an allocation: strings and bytes arrive in
// pieces of at most 256 bytes and containers grow item by item, so a length that runs past the
// end of the input ends in EOFError or "short read", not in an allocation of that length.
#include <bit>
#include <cstring>

#include "py/map.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/mpz.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/stream.h"
#include "py/vstr.h"
#include "shared-bindings/msgpack/__init__.h"

namespace {

constexpr size_t kReadPiece = 256;

// Format bytes (single-byte forms carry their value or length in the low bits).
enum : uint8_t {
    kFixMap = 0x80,
    kFixArray = 0x90,
    kFixStr = 0xa0,
    kNil = 0xc0,
    kNeverUsed = 0xc1,
    kFalse = 0xc2,
    kTrue = 0xc3,
    kBin8 = 0xc4,
    kBin16 = 0xc5,
    kBin32 = 0xc6,
    kExt8 = 0xc7,
    kExt16 = 0xc8,
    kExt32 = 0xc9,
    kFloat32 = 0xca,
    kFloat64 = 0xcb,
    kUint8 = 0xcc,
    kUint16 = 0xcd,
    kUint32 = 0xce,
    kUint64 = 0xcf,
    kInt8 = 0xd0,
    kInt16 = 0xd1,
    kInt32 = 0xd2,
    kInt64 = 0xd3,
    kFixExt1 = 0xd4,
    kFixExt16 = 0xd8,
    kStr8 = 0xd9,
    kStr16 = 0xda,
    kStr32 = 0xdb,
    kArray16 = 0xdc,
    kArray32 = 0xdd,
    kMap16 = 0xde,
    kMap32 = 0xdf,
    kNegativeFixInt = 0xe0,
};

// The one-byte integers the encoder writes, and the longest fix forms.
constexpr kx_int_t kMinFixInt = -31; // -32 is written as an int 8, the one quirk of the encoder
constexpr kx_int_t kMaxFixInt = 127;
constexpr size_t kMaxFixLength = 15;
constexpr size_t kMaxFixStrLength = 31;

struct msgpack_stream_t {
    kx_obj_t stream_obj;
    kx_stream_read_fun_t read;
    kx_stream_write_fun_t write;
    int errcode;
};

// ---------------------------------------------------------------------------------------------
// Writing.

void write_bytes(msgpack_stream_t *s, const void *data, size_t len) {
    const auto *p = static_cast<const uint8_t *>(data);
    // A stream that takes part of a piece is given the rest: nothing is dropped.
    while (len > 0) {
        const kx_uint_t written = s->write(s->stream_obj, p, len, &s->errcode);
        if (written == KX_STREAM_ERROR) {
            kx_raise_OSError(s->errcode);
        }
        if (written == 0) {
            kx_raise_o(kx_obj_new_exception(&kx_type_EOFError));
        }
        p += written;
        len -= written;
    }
}

// A format byte followed by the low `size` bytes of value, big-endian.
void write_head(msgpack_stream_t *s, uint8_t code, uint32_t value, size_t size) {
    uint8_t head[5] = {code};
    for (size_t i = 0; i < size; ++i) {
        head[1 + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
    }
    write_bytes(s, head, 1 + size);
}

// A length after base (1 byte), base + 1 (2 bytes) or base + 2 (4 bytes).
void write_sized_head(msgpack_stream_t *s, uint8_t base, size_t len) {
    if (len < 256) {
        write_head(s, base, static_cast<uint32_t>(len), 1);
    } else if (len <= 0xffff) {
        write_head(s, static_cast<uint8_t>(base + 1), static_cast<uint32_t>(len), 2);
    } else {
        write_head(s, static_cast<uint8_t>(base + 2), static_cast<uint32_t>(len), 4);
    }
}

// A count of array items or map pairs: the fix form, or the 16- or 32-bit form.
void write_container_head(msgpack_stream_t *s, uint8_t fix, uint8_t code16, size_t count) {
    if (count <= kMaxFixLength) {
        write_head(s, static_cast<uint8_t>(fix | count), 0, 0);
    } else if (count <= 0xffff) {
        write_head(s, code16, static_cast<uint32_t>(count), 2);
    } else {
        write_head(s, static_cast<uint8_t>(code16 + 1), static_cast<uint32_t>(count), 4);
    }
}

void pack_small_int(msgpack_stream_t *s, kx_int_t v) {
    if (v >= kMinFixInt && v <= kMaxFixInt) {
        write_head(s, static_cast<uint8_t>(v), 0, 0);
    } else if (v >= INT8_MIN && v <= INT8_MAX) {
        write_head(s, kInt8, static_cast<uint32_t>(v), 1);
    } else if (v >= INT16_MIN && v <= INT16_MAX) {
        write_head(s, kInt16, static_cast<uint32_t>(v), 2);
    } else {
        write_head(s, kInt32, static_cast<uint32_t>(v), 4);
    }
}

void pack_ext(msgpack_stream_t *s, const mod_msgpack_extype_obj_t *ext) {
    kx_buffer_info_t buf;
    kx_get_buffer(ext->data, &buf, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    const uint8_t code = static_cast<uint8_t>(ext->code);
    // Payloads of 1, 2, 4, 8 and 16 bytes have their own format bytes.
    if (buf.len != 0 && buf.len <= 16 && std::has_single_bit(buf.len)) {
        const uint8_t fix = static_cast<uint8_t>(kFixExt1 + std::countr_zero(buf.len));
        write_head(s, fix, code, 1);
    } else {
        write_sized_head(s, kExt8, buf.len);
        write_head(s, code, 0, 0);
    }
    write_bytes(s, buf.buf, buf.len);
}

void pack(msgpack_stream_t *s, kx_obj_t obj, kx_obj_t default_fn);

void pack_sequence(msgpack_stream_t *s, kx_obj_t seq, kx_obj_t default_fn) {
    size_t len;
    kx_obj_t *items;
    kx_obj_get_array(seq, &len, &items);
    write_container_head(s, kFixArray, kArray16, len);
    const size_t count = len;
    for (size_t i = 0; i < count; ++i) {
        // A default function may change a list: its items are looked up afresh every time, and
        // one that is gone is written as None so that the count stays right.
        kx_obj_get_array(seq, &len, &items);
        pack(s, i < len ? items[i] : KX_OBJ_NONE, default_fn);
    }
}

void pack_dict(msgpack_stream_t *s, kx_obj_t dict_in, kx_obj_t default_fn) {
    const kx_map_t *map = &KX_OBJ_TO_PTR<kx_obj_dict_t>(dict_in)->map;
    const size_t count = map->used;
    write_container_head(s, kFixMap, kMap16, count);
    size_t cur = 0;
    size_t done = 0;
    for (kx_map_elem_t *e; done < count && (e = kx_map_iter_next(map, &cur)) != nullptr; ++done) {
        const kx_map_elem_t entry = *e;
        pack(s, entry.key, default_fn);
        pack(s, entry.value, default_fn);
    }
    for (; done < count; ++done) {
        // Entries that a default function removed meanwhile.
        pack(s, KX_OBJ_NONE, KX_OBJ_NULL);
        pack(s, KX_OBJ_NONE, KX_OBJ_NULL);
    }
}

// The value of an integer in the small-int range: a small int, or a long int whose value would
// fit one (arithmetic can leave such values in long form, as -2**30 is).
bool small_int_value(kx_obj_t obj, kx_int_t *value) {
    if (kx_obj_is_small_int(obj)) {
        *value = KX_OBJ_SMALL_INT_VALUE(obj);
        return true;
    }
    return kx_obj_is_exact_type(obj, &kx_type_int) &&
           mpz_as_int_checked(&KX_OBJ_TO_PTR<kx_obj_int_t>(obj)->mpz, value) && *value >= KX_SMALL_INT_MIN &&
           *value <= KX_SMALL_INT_MAX;
}

void pack(msgpack_stream_t *s, kx_obj_t obj, kx_obj_t default_fn) {
    kx_cstack_check();
    kx_buffer_info_t buf;
    kx_int_t small;
    if (small_int_value(obj, &small)) {
        pack_small_int(s, small);
    } else if (kx_obj_is_str(obj)) {
        size_t len;
        const uint8_t *data = kx_obj_str_get_data(obj, &len);
        if (len <= kMaxFixStrLength) {
            write_head(s, static_cast<uint8_t>(kFixStr | len), 0, 0);
        } else {
            write_sized_head(s, kStr8, len);
        }
        write_bytes(s, data, len);
    } else if (kx_obj_is_exact_type(obj, &mod_msgpack_exttype_type)) {
        pack_ext(s, KX_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(obj));
    } else if (kx_obj_is_exact_type(obj, &kx_type_tuple) || kx_obj_is_exact_type(obj, &kx_type_list)) {
        pack_sequence(s, obj, default_fn);
    } else if (kx_obj_is_float(obj)) {
        write_head(s, kFloat32, std::bit_cast<uint32_t>(kx_obj_float_get(obj)), 4);
    } else if (kx_obj_is_exact_type(obj, &kx_type_dict)) {
        pack_dict(s, obj, default_fn);
    } else if (obj == KX_OBJ_NONE) {
        write_head(s, kNil, 0, 0);
    } else if (obj == KX_OBJ_FALSE) {
        write_head(s, kFalse, 0, 0);
    } else if (obj == KX_OBJ_TRUE) {
        write_head(s, kTrue, 0, 0);
    } else if (kx_get_buffer(obj, &buf, KX_BUFFER_READ)) {
        write_sized_head(s, kBin8, buf.len);
        write_bytes(s, buf.buf, buf.len);
    } else if (default_fn != KX_OBJ_NULL) {
        pack(s, kx_call_function_1(default_fn, obj), KX_OBJ_NULL);
    } else {
        kx_raise_ValueError(KX_ERROR_TEXT("no default packer"));
    }
}

// ---------------------------------------------------------------------------------------------
// Reading.

void read_bytes(msgpack_stream_t *s, void *buf, size_t len) {
    const kx_uint_t got = s->read(s->stream_obj, buf, len, &s->errcode);
    if (got == KX_STREAM_ERROR) {
        kx_raise_OSError(s->errcode);
    }
    if (got == 0) {
        kx_raise_o(kx_obj_new_exception(&kx_type_EOFError));
    }
    if (got < len) {
        kx_raise_ValueError(KX_ERROR_TEXT("short read"));
    }
}

// An unsigned big-endian number of `size` (1, 2, 4 or 8) bytes.
uint64_t read_uint(msgpack_stream_t *s, size_t size) {
    uint8_t bytes[8];
    read_bytes(s, bytes, size);
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// The same number taken as two's complement.
int64_t read_int(msgpack_stream_t *s, size_t size) {
    const uint64_t value = read_uint(s, size);
    const unsigned shift = static_cast<unsigned>(64 - 8 * size);
    return static_cast<int64_t>(value << shift) >> shift;
}

// len bytes in pieces, into a str or bytes of `type`.
kx_obj_t read_text(msgpack_stream_t *s, size_t len, const kx_obj_type_t *type) {
    vstr_t vstr;
    vstr_init(&vstr, len < kReadPiece ? len : kReadPiece);
    while (vstr.len < len) {
        const size_t piece = len - vstr.len < kReadPiece ? len - vstr.len : kReadPiece;
        if (vstr.alloc - vstr.len < piece) {
            vstr_ensure_extra(&vstr, vstr.len < piece ? piece : vstr.len); // doubles, at most
        }
        read_bytes(s, vstr.buf + vstr.len, piece);
        vstr.len += piece;
    }
    if (type == &kx_type_str) {
        return kx_obj_new_str_from_vstr(&vstr);
    }
    return kx_obj_new_bytes_from_vstr(&vstr);
}

kx_obj_t unpack(msgpack_stream_t *s, kx_obj_t ext_hook, bool use_list);

kx_obj_t read_array(msgpack_stream_t *s, size_t count, kx_obj_t ext_hook, bool use_list) {
    kx_obj_t list = kx_obj_new_list(0, nullptr);
    for (size_t i = 0; i < count; ++i) {
        kx_obj_list_append(list, unpack(s, ext_hook, use_list));
    }
    if (use_list) {
        return list;
    }
    const auto *l = KX_OBJ_TO_PTR<kx_obj_list_t>(list);
    return kx_obj_new_tuple(l->len, l->items);
}

kx_obj_t read_map(msgpack_stream_t *s, size_t count, kx_obj_t ext_hook, bool use_list) {
    kx_obj_t dict = kx_obj_new_dict(count < kMaxFixLength ? count : kMaxFixLength);
    for (size_t i = 0; i < count; ++i) {
        kx_obj_t key = unpack(s, ext_hook, use_list);
        kx_obj_t value = unpack(s, ext_hook, use_list);
        kx_obj_dict_store(dict, key, value);
    }
    return dict;
}

kx_obj_t read_ext(msgpack_stream_t *s, size_t len, kx_obj_t ext_hook) {
    const int32_t code = static_cast<int8_t>(read_uint(s, 1));
    kx_obj_t data = read_text(s, len, &kx_type_bytes);
    if (ext_hook != KX_OBJ_NULL) {
        return kx_call_function_2(ext_hook, KX_OBJ_NEW_SMALL_INT(code), data);
    }
    return mod_msgpack_new_exttype(code, data);
}

kx_obj_t unpack(msgpack_stream_t *s, kx_obj_t ext_hook, bool use_list) {
    kx_cstack_check();
    const uint8_t b = static_cast<uint8_t>(read_uint(s, 1));
    if (b <= static_cast<uint8_t>(kMaxFixInt) || b >= kNegativeFixInt) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<int8_t>(b));
    }
    if ((b & 0xe0) == kFixStr) {
        return read_text(s, b & 0x1f, &kx_type_str);
    }
    if ((b & 0xf0) == kFixArray) {
        return read_array(s, b & 0x0f, ext_hook, use_list);
    }
    if ((b & 0xf0) == kFixMap) {
        return read_map(s, b & 0x0f, ext_hook, use_list);
    }
    switch (b) {
    case kNil:
        return KX_OBJ_NONE;
    case kFalse:
        return KX_OBJ_FALSE;
    case kTrue:
        return KX_OBJ_TRUE;
    case kBin8:
    case kBin16:
    case kBin32:
        return read_text(s, read_uint(s, size_t{1} << (b - kBin8)), &kx_type_bytes);
    case kExt8:
    case kExt16:
    case kExt32:
        return read_ext(s, read_uint(s, size_t{1} << (b - kExt8)), ext_hook);
    case kFloat32:
        return kx_obj_new_float(std::bit_cast<float>(static_cast<uint32_t>(read_uint(s, 4))));
    case kFloat64:
        return kx_obj_new_float(static_cast<float>(std::bit_cast<double>(read_uint(s, 8))));
    case kUint8:
    case kUint16:
    case kUint32:
    case kUint64:
        return kx_obj_new_int_from_ull(read_uint(s, size_t{1} << (b - kUint8)));
    case kInt8:
    case kInt16:
    case kInt32:
    case kInt64:
        return kx_obj_new_int_from_ll(read_int(s, size_t{1} << (b - kInt8)));
    case kStr8:
    case kStr16:
    case kStr32:
        return read_text(s, read_uint(s, size_t{1} << (b - kStr8)), &kx_type_str);
    case kArray16:
    case kArray32:
        return read_array(s, read_uint(s, size_t{2} << (b - kArray16)), ext_hook, use_list);
    case kMap16:
    case kMap32:
        return read_map(s, read_uint(s, size_t{2} << (b - kMap16)), ext_hook, use_list);
    default:
        if (b >= kFixExt1 && b <= kFixExt16) {
            return read_ext(s, size_t{1} << (b - kFixExt1), ext_hook);
        }
        kx_raise_ValueError(KX_ERROR_TEXT("Invalid format")); // 0xc1
    }
}

} // namespace

void shared_module_msgpack_pack(kx_obj_t obj, kx_obj_t stream, kx_obj_t default_fn) {
    msgpack_stream_t s = {stream, nullptr, kx_get_stream_raise(stream, KX_STREAM_OP_WRITE)->write, 0};
    pack(&s, obj, default_fn);
}

kx_obj_t shared_module_msgpack_unpack(kx_obj_t stream, kx_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = {stream, kx_get_stream_raise(stream, KX_STREAM_OP_READ)->read, nullptr, 0};
    return unpack(&s, ext_hook, use_list);
}
