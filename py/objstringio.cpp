// `io.StringIO` and `io.BytesIO`: streams over a growable buffer in the heap.
//
// The two types share every function; they differ only in the text flag of their stream
// protocol (reads give str or bytes) and in what getvalue() makes. Positions are byte offsets,
// also for StringIO. A closed object has no buffer, and everything but close() then raises.
#include "py/objstringio.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Keeps a whole stream in one vstr_t: the constructor decides how that buffer comes about, and
// reads, writes and seeks then share a single position. Reads, writes, getvalue and every ioctl
// request except close pass through open_stringio, which turns the null vstr left by close into an
// exception. Borrowed contents must not be changed in place, so stringio_write swaps in a private
// copy before it touches a byte.
constexpr size_t kDefaultCapacity = 16;
constexpr int kEfbig = 27; // the file (here: the buffer) would grow past the address range

// Raises instead of returning null, so callers use o->vstr without a test of their own.
kx_obj_stringio_t *open_stringio(kx_obj_t self) {
    auto *o = KX_OBJ_TO_PTR<kx_obj_stringio_t>(self);
    if (o->vstr == nullptr) {
        kx_raise_ValueError(KX_ERROR_TEXT("I/O operation on closed file"));
    }
    return o;
}

kx_uint_t stringio_read(kx_obj_t self, void *buf, kx_uint_t size, int *errcode) {
    kx_obj_stringio_t *o = open_stringio(self);
    // This test must precede the subtraction, which is unsigned and would wrap: with 5 bytes and
    // pos 8 the read reports 0, the end of the stream.
    if (o->pos >= o->vstr->len) {
        return 0;
    }
    kx_uint_t left = o->vstr->len - o->pos;
    // A read near the end is short: with 10 bytes, pos 7 and size 8, it copies 3 bytes and leaves
    // pos at 10.
    if (size > left) {
        size = left;
    }
    std::memcpy(buf, o->vstr->buf + o->pos, size);
    o->pos += size;
    return size;
}

// Gives a borrowed buffer a copy of its own, of the same capacity.
void make_buffer_own(kx_obj_stringio_t *o) {
    vstr_t *own = vstr_new(o->vstr->alloc);
    std::memcpy(own->buf, o->vstr->buf, o->vstr->len);
    own->len = o->vstr->len;
    // Frees only the vstr_t record; the characters belong to ref_obj, which is let go once they
    // have been copied.
    m_free(o->vstr);
    o->vstr = own;
    o->ref_obj = KX_OBJ_NULL;
}

// Overwrites from pos onwards and extends the contents where the data runs past their end. The
// steps depend on their order: own the buffer, find the new end, grow, fill the gap, copy.
kx_uint_t stringio_write(kx_obj_t self, const void *buf, kx_uint_t size, int *errcode) {
    kx_obj_stringio_t *o = open_stringio(self);
    if (o->vstr->fixed_buf) {
        make_buffer_own(o);
    }
    // The sum is unsigned, so an end beyond the address range wraps and comes out smaller than
    // pos.
    kx_uint_t new_end = o->pos + size;
    if (new_end < o->pos) {
        *errcode = kEfbig;
        return KX_STREAM_ERROR;
    }
    vstr_t *vstr = o->vstr;
    size_t old_len = vstr->len;
    if (new_end > vstr->alloc) {
        // vstr_ensure_extra counts from len, so len is zero during the call to ask for new_end
        // bytes in total. With 10 bytes held, 16 allocated and 10 more written at pos 10, it asks
        // for 20, not 30.
        vstr->len = 0;
        vstr_ensure_extra(vstr, new_end);
        vstr->len = old_len;
    }
    // With 5 bytes held and pos 8, bytes 5 to 7 are zeroed, so stale memory never shows up in the
    // contents.
    if (o->pos > old_len) {
        std::memset(vstr->buf + old_len, 0, o->pos - old_len);
    }
    std::memcpy(vstr->buf + o->pos, buf, size);
    o->pos = new_end;
    // Overwriting in the middle must not cut off what follows, so the length only ever grows here.
    if (new_end > vstr->len) {
        vstr->len = new_end;
    }
    return size;
}

// Expects an open stream, which stringio_ioctl has checked, since whence 2 reads vstr->len.
kx_uint_t stringio_seek(kx_obj_stringio_t *o, kx_stream_seek_t *request, int *errcode) {
    kx_uint_t ref;
    switch (request->whence) {
    case 0:
        ref = 0;
        break;
    case 1:
        ref = o->pos;
        break;
    case 2:
        ref = o->vstr->len;
        break;
    default:
        *errcode = KX_EINVAL;
        return KX_STREAM_ERROR;
    }
    // A negative offset becomes a large unsigned value, and the wrapping sum still gives the right
    // difference; the comparisons with ref below tell when the true result is out of range.
    kx_uint_t new_pos = ref + static_cast<kx_uint_t>(request->offset);
    if (request->offset < 0) {
        // From ref 3, offset -5 wraps to a huge value above 3 and becomes 0, while offset -2 gives
        // 1 and stands.
        if (new_pos > ref) {
            new_pos = 0; // before the start: clamp
        }
    } else if (new_pos < ref) {
        *errcode = KX_EINVAL;
        return KX_STREAM_ERROR;
    }
    o->pos = new_pos;
    // The position goes back through the request, because the return value only tells success from
    // failure.
    request->offset = static_cast<kx_int_t>(new_pos);
    return 0;
}

kx_uint_t stringio_ioctl(kx_obj_t self, kx_uint_t request, uintptr_t arg, int *errcode) {
    auto *o = KX_OBJ_TO_PTR<kx_obj_stringio_t>(self);
    // Handled before open_stringio, so closing a second time succeeds quietly.
    if (request == KX_STREAM_CLOSE) {
        if (o->vstr != nullptr) {
            // A fixed buffer is the memory of ref_obj and must not be freed here.
            if (!o->vstr->fixed_buf) {
                m_free(o->vstr->buf);
            }
            m_free(o->vstr);
            o->vstr = nullptr;
            o->ref_obj = KX_OBJ_NULL;
        }
        return 0;
    }
    open_stringio(self);
    switch (request) {
    case KX_STREAM_SEEK:
        return stringio_seek(o, reinterpret_cast<kx_stream_seek_t *>(arg), errcode);
    case KX_STREAM_FLUSH:
        return 0;
    default:
        *errcode = KX_EINVAL;
        return KX_STREAM_ERROR;
    }
}

constexpr kx_stream_p_t stringio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, true};
constexpr kx_stream_p_t bytesio_stream_p = {0, stringio_read, stringio_write, stringio_ioctl, false};

// Leaves vstr unset; the caller must assign it before the object is used.
kx_obj_stringio_t *new_stringio(const kx_obj_type_t *type) {
    auto *o = kx_obj_malloc(kx_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = KX_OBJ_NULL;
    return o;
}

// StringIO([initial]) / BytesIO([initial]): nothing, an initial capacity, a str or bytes to
// borrow, or any other buffer to copy.
kx_obj_t stringio_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, false));
    kx_obj_stringio_t *o = new_stringio(type);
    if (n_args == 0) {
        o->vstr = vstr_new(kDefaultCapacity);
    } else if (kx_obj_is_int(args[0])) {
        kx_int_t capacity = kx_obj_get_int(args[0]);
        o->vstr = vstr_new(capacity > 0 ? static_cast<size_t>(capacity) : 0);
    } else if (kx_obj_is_str_or_bytes(args[0])) {
        size_t len = 0;
        const uint8_t *data = kx_obj_str_get_data_no_check(args[0], &len);
        o->vstr = static_cast<vstr_t *>(m_malloc(sizeof(vstr_t)));
        vstr_init_fixed_buf(o->vstr, len, reinterpret_cast<char *>(const_cast<uint8_t *>(data)));
        // The borrowed memory is already full of data, so the length is set to all of it.
        o->vstr->len = len;
        o->ref_obj = args[0];
    } else {
        kx_buffer_info_t info;
        kx_get_buffer(args[0], &info, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
        // The contents are copied because such a buffer may change later; ref_obj therefore stays
        // null.
        o->vstr = vstr_new(info.len);
        std::memcpy(o->vstr->buf, info.buf, info.len);
        o->vstr->len = info.len;
    }
    return KX_OBJ_FROM_PTR(o);
}

void stringio_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    kx_printf(print, "<io.%q 0x%x>", static_cast<qstr>(kx_obj_get_type(self)->name),
              static_cast<unsigned>(self));
}

kx_obj_t stringio_getvalue(kx_obj_t self) {
    kx_obj_stringio_t *o = open_stringio(self);
    if (o->base.type == &kx_type_stringio) {
        return kx_obj_new_str(o->vstr->buf, o->vstr->len);
    }
    return kx_obj_new_bytes(reinterpret_cast<const uint8_t *>(o->vstr->buf), o->vstr->len);
}
KX_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

kx_obj_t stringio_enter(kx_obj_t self) {
    open_stringio(self);
    return self;
}
KX_DEFINE_CONST_FUN_OBJ_1(stringio_enter_obj, stringio_enter);

const kx_rom_map_elem_t stringio_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_read), KX_ROM_PTR(&kx_stream_read_obj)},
    {KX_ROM_QSTR(KX_QSTR_readinto), KX_ROM_PTR(&kx_stream_readinto_obj)},
    {KX_ROM_QSTR(KX_QSTR_readline), KX_ROM_PTR(&kx_stream_unbuffered_readline_obj)},
    {KX_ROM_QSTR(KX_QSTR_readlines), KX_ROM_PTR(&kx_stream_unbuffered_readlines_obj)},
    {KX_ROM_QSTR(KX_QSTR_write), KX_ROM_PTR(&kx_stream_write_obj)},
    {KX_ROM_QSTR(KX_QSTR_seek), KX_ROM_PTR(&kx_stream_seek_obj)},
    {KX_ROM_QSTR(KX_QSTR_tell), KX_ROM_PTR(&kx_stream_tell_obj)},
    {KX_ROM_QSTR(KX_QSTR_flush), KX_ROM_PTR(&kx_stream_flush_obj)},
    {KX_ROM_QSTR(KX_QSTR_close), KX_ROM_PTR(&kx_stream_close_obj)},
    {KX_ROM_QSTR(KX_QSTR_getvalue), KX_ROM_PTR(&stringio_getvalue_obj)},
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&stringio_enter_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&kx_stream___exit___obj)},
};
KX_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_stringio, KX_QSTR_StringIO, KX_TYPE_FLAG_ITER_IS_STREAM, make_new,
                         stringio_make_new, print, stringio_print, protocol, &stringio_stream_p, locals_dict,
                         &stringio_locals_dict);
// Shares the constructor and method table with StringIO; the type handed to stringio_make_new is
// what getvalue later tests.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_bytesio, KX_QSTR_BytesIO, KX_TYPE_FLAG_ITER_IS_STREAM, make_new,
                         stringio_make_new, print, stringio_print, protocol, &bytesio_stream_p, locals_dict,
                         &stringio_locals_dict);
