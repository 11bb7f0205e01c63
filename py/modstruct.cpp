// The `struct` module: packing Python values into binary records described by a format string,
// and unpacking them again.
//
// A format is an optional byte-order character ("@" native sizes and alignment, "<" little-endian,
// ">" or "!" big-endian; "=" is refused) and then items, each an optional decimal count and a
// type character. The element codec is py/binary.cpp; this file walks formats and adds the
// struct-only "?" (a bool in one byte). A record that doesn't fit its buffer and a wrong number
// of values raise struct.error, a ValueError.
//
// pack_into writes into storage that Python code could make an object give up (a bytearray that
// grows moves its elements), so every value that could run Python code while it is converted is
// converted before the destination is taken.
#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

KX_DEFINE_EXCEPTION(struct_error, KX_QSTR_error, ValueError);

namespace {

[[noreturn]] void raise_struct_error(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_struct_error, msg);
}

[[noreturn]] void raise_bad_typecode() {
    kx_raise_ValueError(KX_ERROR_TEXT("bad typecode"));
}

[[noreturn]] void raise_format_too_large() {
    kx_raise_OverflowError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_format);
}

[[noreturn]] void raise_buffer_too_small() {
    raise_struct_error(KX_ERROR_TEXT("Buffer too small"));
}

// The size and alignment of one element; "?" is a byte holding a bool.
size_t element_size(char order, char type, size_t *align) {
    if (type == '?') {
        *align = 1;
        return 1;
    }
    return kx_binary_get_size(order, type, align);
}

size_t checked_add(size_t a, size_t b) {
    if (a > SIZE_MAX - b) {
        raise_format_too_large();
    }
    return a + b;
}

// A format being walked: the next character, the end, and the byte-order character.
struct format_t {
    const char *p;
    const char *end;
    char order;
};

// One item: a type character and its count (the field length for "s").
struct item_t {
    char type;
    size_t count;
};

format_t format_begin(kx_obj_t fmt_in) {
    size_t len;
    const auto *text = reinterpret_cast<const char *>(kx_obj_str_get_data(fmt_in, &len));
    format_t f = {text, text + len, KX_BINARY_NATIVE};
    if (len != 0) {
        switch (text[0]) {
        case '@':
        case '<':
        case '>':
        case '!':
            f.order = text[0];
            f.p += 1;
            break;
        case '=':
            raise_bad_typecode();
        default:
            break;
        }
    }
    return f;
}

// Reads the next item; false at the end of the format.
bool next_item(format_t *f, item_t *item) {
    if (f->p == f->end) {
        return false;
    }
    size_t count = 1;
    if (*f->p >= '0' && *f->p <= '9') {
        count = 0;
        for (; f->p < f->end && *f->p >= '0' && *f->p <= '9'; ++f->p) {
            const auto digit = static_cast<size_t>(*f->p - '0');
            if (count > (SIZE_MAX - digit) / 10) {
                raise_format_too_large();
            }
            count = count * 10 + digit;
        }
        if (f->p == f->end) {
            raise_bad_typecode(); // a count with no type after it
        }
    }
    item->type = *f->p++;
    item->count = count;
    if (item->type == BYTEARRAY_TYPECODE) {
        raise_bad_typecode(); // the bytearray code is no format character
    }
    return true;
}

size_t calc_size(kx_obj_t fmt_in) {
    format_t f = format_begin(fmt_in);
    item_t item;
    size_t size = 0;
    while (next_item(&f, &item)) {
        if (item.type == 's') {
            size = checked_add(size, item.count);
            continue;
        }
        size_t align;
        const size_t esize = element_size(f.order, item.type, &align); // checked even for count 0
        if (item.count == 0) {
            continue;
        }
        // After the first element the position stays aligned, as every size is a multiple of
        // its alignment.
        size = checked_add(size, (align - size % align) % align);
        if (item.count > SIZE_MAX / esize) {
            raise_format_too_large();
        }
        size = checked_add(size, item.count * esize);
    }
    return size;
}

// The number of values a format consumes: one per "s" item, one per element of any other type
// but "x".
size_t count_values(kx_obj_t fmt_in) {
    format_t f = format_begin(fmt_in);
    item_t item;
    size_t n = 0;
    while (next_item(&f, &item)) {
        if (item.type == 's') {
            n = checked_add(n, 1);
        } else if (item.type != 'x') {
            n = checked_add(n, item.count);
        }
    }
    return n;
}

// The values with every instance of a Python class replaced by the plain int or float it
// converts to for its element, so that packing runs no Python code. Returns values itself when
// there is nothing to convert.
const kx_obj_t *plain_values(kx_obj_t fmt_in, size_t n_values, const kx_obj_t *values) {
    bool any = false;
    for (size_t i = 0; i < n_values && !any; ++i) {
        any = kx_obj_is_instance(values[i]);
    }
    if (!any) {
        return values;
    }
    auto *plain = static_cast<kx_obj_t *>(m_malloc(n_values * sizeof(kx_obj_t)));
    std::memcpy(plain, values, n_values * sizeof(kx_obj_t));
    format_t f = format_begin(fmt_in);
    item_t item;
    size_t i = 0;
    while (next_item(&f, &item) && i < n_values) {
        if (item.type == 's') {
            i += 1;
            continue;
        }
        if (item.type == 'x') {
            continue;
        }
        const bool is_float = item.type == 'f' || item.type == 'd' || item.type == 'e';
        for (size_t k = 0; k < item.count && i < n_values; ++k, ++i) {
            if (!kx_obj_is_instance(plain[i])) {
                continue;
            }
            if (item.type == '?') {
                plain[i] = kx_obj_new_bool(kx_obj_is_true(plain[i]));
            } else {
                plain[i] = is_float ? kx_obj_new_float(kx_obj_get_float(plain[i]))
                                    : kx_obj_new_int(kx_obj_get_int(plain[i]));
            }
        }
    }
    return plain;
}

// Packs the values into the avail bytes at p_base, which must hold the whole record.
void pack_into_core(kx_obj_t fmt_in, uint8_t *p_base, size_t avail, size_t n_values, const kx_obj_t *values) {
    if (avail < calc_size(fmt_in)) {
        raise_buffer_too_small();
    }
    format_t f = format_begin(fmt_in);
    item_t item;
    uint8_t *p = p_base;
    size_t i = 0;
    while (next_item(&f, &item)) {
        if (item.type == 's') {
            if (i < n_values) {
                kx_buffer_info_t bufinfo;
                kx_get_buffer(values[i], &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
                const size_t n = bufinfo.len < item.count ? bufinfo.len : item.count;
                if (n != 0) {
                    std::memmove(p, bufinfo.buf, n);
                }
                if (item.count != n) {
                    std::memset(p + n, 0, item.count - n);
                }
            }
            i += 1;
            p += item.count;
            continue;
        }
        for (size_t k = 0; k < item.count; ++k) {
            if (item.type == 'x') {
                *p++ = 0;
            } else {
                // Once the values have run out the elements are only counted.
                if (i < n_values && item.type == '?') {
                    *p++ = kx_obj_is_true(values[i]) ? 1 : 0;
                } else if (i < n_values) {
                    kx_binary_set_val(f.order, item.type, values[i], p_base, &p);
                }
                i += 1;
            }
        }
    }
    if (n_values != i) {
        kx_raise_msg_varg(&kx_type_struct_error, KX_ERROR_TEXT("%q length must be %d"), KX_QSTR_values,
                          static_cast<int>(i));
    }
}

// An offset into a buffer of len bytes; a negative one counts from the end and must not reach
// before the start.
size_t buffer_offset(kx_obj_t offset_in, size_t len) {
    kx_int_t offset = kx_obj_get_int(offset_in);
    if (offset < 0) {
        offset += static_cast<kx_int_t>(len);
        if (offset < 0) {
            raise_buffer_too_small();
        }
    }
    return static_cast<size_t>(offset);
}

// Unpacks a record from the start of data into a new tuple.
kx_obj_t unpack_core(kx_obj_t fmt_in, const uint8_t *data) {
    kx_obj_t result = kx_obj_new_tuple(count_values(fmt_in), nullptr);
    size_t n_items;
    kx_obj_t *items;
    kx_obj_tuple_get(result, &n_items, &items);
    format_t f = format_begin(fmt_in);
    item_t item;
    const uint8_t *p = data;
    size_t i = 0;
    while (next_item(&f, &item)) {
        if (item.type == 's') {
            items[i++] = kx_obj_new_bytes(p, item.count);
            p += item.count;
        } else if (item.type == 'x') {
            p += item.count;
        } else if (item.type == '?') {
            for (size_t k = 0; k < item.count; ++k) {
                items[i++] = kx_obj_new_bool(*p++ != 0);
            }
        } else {
            for (size_t k = 0; k < item.count; ++k) {
                items[i++] = kx_binary_get_val(f.order, item.type, data, &p);
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The functions.

kx_obj_t struct_calcsize(kx_obj_t fmt_in) {
    return kx_obj_new_int_from_uint(calc_size(fmt_in));
}
KX_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

kx_obj_t struct_pack(size_t n_args, const kx_obj_t *args) {
    const size_t size = calc_size(args[0]);
    if (size == 0) {
        uint8_t nothing;
        pack_into_core(args[0], &nothing, 0, n_args - 1, args + 1); // still checks the values
        return KX_OBJ_EMPTY_BYTES;
    }
    // A zero-filled bytes whose hash is computed only when first asked for, after packing.
    kx_obj_t result = kx_obj_new_str_copy(&kx_type_bytes, nullptr, size);
    auto *data = const_cast<uint8_t *>(KX_OBJ_TO_PTR<kx_obj_str_t>(result)->data);
    pack_into_core(args[0], data, size, n_args - 1, args + 1);
    return result;
}
KX_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

kx_obj_t struct_pack_into(size_t n_args, const kx_obj_t *args) {
    const size_t n_values = n_args - 3;
    const kx_obj_t *values = plain_values(args[0], n_values, args + 3);
    kx_buffer_info_t bufinfo;
    kx_get_buffer(args[1], &bufinfo, KX_BUFFER_WRITE | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    const size_t offset = buffer_offset(args[2], bufinfo.len);
    const size_t avail = offset <= bufinfo.len ? bufinfo.len - offset : 0;
    pack_into_core(args[0], static_cast<uint8_t *>(bufinfo.buf) + offset, avail, n_values, values);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

kx_obj_t struct_unpack(kx_obj_t fmt_in, kx_obj_t data_in) {
    kx_buffer_info_t bufinfo;
    kx_get_buffer(data_in, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    if (bufinfo.len != calc_size(fmt_in)) {
        raise_struct_error(KX_ERROR_TEXT("buffer size must match format"));
    }
    return unpack_core(fmt_in, static_cast<const uint8_t *>(bufinfo.buf));
}
KX_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

kx_obj_t struct_unpack_from(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_format, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
        {KX_QSTR_buffer, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
        {KX_QSTR_offset, KX_ARG_OBJ, {.u_obj = KX_OBJ_NEW_SMALL_INT(0)}},
    };
    kx_arg_val_t vals[3];
    kx_arg_parse_all(n_args, args, kw_args, allowed, vals);
    const kx_obj_t fmt_in = vals[ARG_format].u_obj;
    kx_buffer_info_t bufinfo;
    kx_get_buffer(vals[ARG_buffer].u_obj, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    const size_t offset = buffer_offset(vals[ARG_offset].u_obj, bufinfo.len);
    const size_t size = calc_size(fmt_in);
    if (offset > bufinfo.len || bufinfo.len - offset < size) {
        raise_struct_error(KX_ERROR_TEXT("buffer too small"));
    }
    return unpack_core(fmt_in, static_cast<const uint8_t *>(bufinfo.buf) + offset);
}
KX_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

const kx_rom_map_elem_t struct_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_struct)},
    {KX_ROM_QSTR(KX_QSTR_calcsize), KX_ROM_PTR(&struct_calcsize_obj)},
    {KX_ROM_QSTR(KX_QSTR_pack), KX_ROM_PTR(&struct_pack_obj)},
    {KX_ROM_QSTR(KX_QSTR_pack_into), KX_ROM_PTR(&struct_pack_into_obj)},
    {KX_ROM_QSTR(KX_QSTR_unpack), KX_ROM_PTR(&struct_unpack_obj)},
    {KX_ROM_QSTR(KX_QSTR_unpack_from), KX_ROM_PTR(&struct_unpack_from_obj)},
    {KX_ROM_QSTR(KX_QSTR_error), KX_ROM_PTR(&kx_type_struct_error)},
};
KX_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_struct, struct_module_globals);
