// The stream protocol and the generic stream methods.
//
// Anything that produces or consumes bytes (files, the console, serial ports, in-memory buffers)
// puts a `kx_stream_p_t` in its type's protocol slot and the shared method objects below in its
// locals dictionary; the methods do all argument handling, buffering and error conversion, so a
// stream type supplies only three functions. Those functions never raise for an I/O failure:
// they return KX_STREAM_ERROR with an errno in *errcode, and only the Python-level methods turn
// that into OSError. EAGAIN is the non-blocking "no data now" and becomes None or a short result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"

// What a protocol function returns for a failure (with the errno in *errcode).
constexpr kx_uint_t KX_STREAM_ERROR = ~static_cast<kx_uint_t>(0);

// ioctl requests.
constexpr kx_uint_t KX_STREAM_FLUSH = 1;
constexpr kx_uint_t KX_STREAM_SEEK = 2; // arg: a kx_stream_seek_t *
constexpr kx_uint_t KX_STREAM_POLL = 3; // arg: the event bits to test; result: those that are ready
constexpr kx_uint_t KX_STREAM_CLOSE = 4;
// The stream's preferred read size, for readers that buffer (0 or an error: no preference).
constexpr kx_uint_t KX_STREAM_GET_BUFFER_SIZE = 11;

// Poll event bits.
constexpr uintptr_t KX_STREAM_POLL_RD = 0x0001;
constexpr uintptr_t KX_STREAM_POLL_WR = 0x0004;

// Seek request: on return `offset` is the new absolute position.
struct kx_stream_seek_t {
    kx_int_t offset;
    int whence; // 0 from the start, 1 from the current position, 2 from the end
};

typedef kx_uint_t (*kx_stream_read_fun_t)(kx_obj_t obj, void *buf, kx_uint_t size, int *errcode);
typedef kx_uint_t (*kx_stream_write_fun_t)(kx_obj_t obj, const void *buf, kx_uint_t size, int *errcode);
typedef kx_uint_t (*kx_stream_ioctl_fun_t)(kx_obj_t obj, kx_uint_t request, uintptr_t arg, int *errcode);

// The protocol record. `name` comes first, as in every protocol record; streams carry 0.
struct kx_stream_p_t {
    uint16_t name;
    kx_stream_read_fun_t read;   // bytes read, 0 at the end, or KX_STREAM_ERROR
    kx_stream_write_fun_t write; // bytes written, or KX_STREAM_ERROR
    kx_stream_ioctl_fun_t ioctl; // 0 or a request-specific value, or KX_STREAM_ERROR
    bool is_text : 1;            // reads give str, else bytes
    bool pyserial_readinto_compatibility : 1;
    bool pyserial_read_compatibility : 1;
    bool pyserial_dont_return_none_compatibility : 1;
};

// Operations a caller of kx_get_stream_raise needs.
constexpr unsigned KX_STREAM_OP_READ = 1;
constexpr unsigned KX_STREAM_OP_WRITE = 2;
constexpr unsigned KX_STREAM_OP_IOCTL = 4;

// Flags of the transfer routine.
constexpr unsigned KX_STREAM_RW_READ = 0;
constexpr unsigned KX_STREAM_RW_ONCE = 1; // return after the first successful partial transfer
constexpr unsigned KX_STREAM_RW_WRITE = 2;

// The stream protocol of obj's type, or null.
const kx_stream_p_t *kx_get_stream(kx_obj_t obj);
// The same, and the operations in `flags` must exist; else OSError "stream operation not
// supported".
const kx_stream_p_t *kx_get_stream_raise(kx_obj_t obj, unsigned flags);

// Moves up to size bytes (see the flags); returns the number moved, *errcode 0 or the errno.
kx_uint_t kx_stream_rw(kx_obj_t obj, void *buf, kx_uint_t size, int *errcode, unsigned flags);
inline kx_uint_t kx_stream_read_exactly(kx_obj_t obj, void *buf, kx_uint_t size, int *errcode) {
    return kx_stream_rw(obj, buf, size, errcode, KX_STREAM_RW_READ);
}
inline kx_uint_t kx_stream_write_exactly(kx_obj_t obj, const void *buf, kx_uint_t size, int *errcode) {
    return kx_stream_rw(obj, const_cast<void *>(buf), size, errcode, KX_STREAM_RW_WRITE);
}
// The Python result of a write: the count as an int, None for EAGAIN; other errors raise.
kx_obj_t kx_stream_write(kx_obj_t obj, const void *buf, size_t len, unsigned flags);
// A print-sink function writing to the stream object in `obj` (as kx_stream_write).
void kx_stream_write_adaptor(void *obj, const char *buf, size_t len);
// Seeks; returns the new position, or KX_STREAM_ERROR with *errcode set.
kx_uint_t kx_stream_seek(kx_obj_t obj, kx_int_t offset, int whence, int *errcode);
// ioctl close; an error raises OSError.
void kx_stream_close(kx_obj_t obj);

// The generic methods, for the locals dictionaries of stream types.
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_stream_read_obj);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_stream_readinto_obj);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_stream_unbuffered_readline_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_stream_unbuffered_readlines_obj);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_stream_write_obj);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_stream_seek_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_stream_tell_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_stream_flush_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_stream_close_obj);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_stream___exit___obj);
// __enter__ of streams: the object itself.
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_identity_obj);
