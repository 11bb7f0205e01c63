// The generic stream methods over the stream protocol (see py/stream.h).
//
// Reads build their result in a vstr_t and hand its buffer to the new str or bytes, so a read
// allocates once per result plus any growth. Text streams count characters, not bytes, in
// read(n); they are read in whole UTF-8 sequences without ever reading past the n-th character,
// because a stream has no buffer to push bytes back into.
//
// The three pyserial flags of the protocol give serial ports the behaviour programs written for
// desktop serial libraries expect: read() without a size reads one byte, readinto returns after
// the first partial transfer, and "no data now" gives an empty result instead of None.
#include "py/stream.h"

#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vstr.h"

namespace {

constexpr size_t kReadAllChunk = 256;
constexpr size_t kReadlineInitial = 16;

// The length of a UTF-8 sequence from its first byte; 5 for a byte that can't start one.
size_t utf8_sequence_length(uint8_t b) {
    if ((b & 0x80) == 0) {
        return 1;
    }
    if ((b & 0xe0) == 0xc0) {
        return 2;
    }
    if ((b & 0xf0) == 0xe0) {
        return 3;
    }
    if ((b & 0xf8) == 0xf0) {
        return 4;
    }
    return 5;
}

kx_obj_t result_from_vstr(const kx_stream_p_t *stream, vstr_t *vstr) {
    if (stream->is_text) {
        return kx_obj_new_str_from_vstr(vstr);
    }
    return kx_obj_new_bytes_from_vstr(vstr);
}

kx_obj_t empty_result(const kx_stream_p_t *stream) {
    return stream->is_text ? KX_OBJ_EMPTY_STR : KX_OBJ_EMPTY_BYTES;
}

// What a read that got EAGAIN before any data answers.
kx_obj_t nothing_available(const kx_stream_p_t *stream) {
    return stream->pyserial_dont_return_none_compatibility ? empty_result(stream) : KX_OBJ_NONE;
}

kx_obj_t read_all(kx_obj_t self, const kx_stream_p_t *stream) {
    vstr_t vstr;
    vstr_init(&vstr, kReadAllChunk);
    char *p = vstr.buf;
    size_t space = kReadAllChunk;
    size_t total = 0;
    for (;;) {
        int error = 0;
        kx_uint_t got = stream->read(self, p, space, &error);
        if (got == KX_STREAM_ERROR) {
            if (error == KX_EAGAIN) {
                if (total == 0) {
                    vstr_clear(&vstr);
                    return nothing_available(stream);
                }
                break;
            }
            kx_raise_OSError(error);
        }
        if (got == 0) {
            break;
        }
        total += got;
        if (got < space) {
            space -= got;
            p += got;
        } else {
            p = vstr_extend(&vstr, kReadAllChunk);
            space = kReadAllChunk;
        }
    }
    vstr.len = total;
    return result_from_vstr(stream, &vstr);
}

// read(n) on a text stream: n characters, reading only whole UTF-8 sequences.
kx_obj_t read_text_chars(kx_obj_t self, size_t n) {
    vstr_t vstr;
    vstr_init(&vstr, n);
    size_t remaining = n;
    size_t more = n;
    size_t scanned = 0; // bytes of vstr already counted as whole characters
    while (more > 0) {
        char *p = vstr_add_len(&vstr, more);
        int error = 0;
        kx_uint_t got = kx_stream_read_exactly(self, p, more, &error);
        if (error != 0) {
            vstr_cut_tail_bytes(&vstr, more);
            if (error == KX_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return KX_OBJ_NONE;
                }
                break;
            }
            kx_raise_OSError(error);
        }
        if (got < more) {
            vstr_cut_tail_bytes(&vstr, more - got);
            if (got == 0) {
                break;
            }
        }
        more = 0;
        while (scanned < vstr.len) {
            size_t len = utf8_sequence_length(static_cast<uint8_t>(vstr.buf[scanned]));
            if (scanned + len > vstr.len) {
                // The last character is incomplete: its missing bytes and the characters after it.
                more = scanned + len - vstr.len + remaining - 1;
                break;
            }
            scanned += len;
            remaining--;
            more = remaining;
        }
    }
    return kx_obj_new_str_from_vstr(&vstr);
}

kx_obj_t read_bytes(kx_obj_t self, const kx_stream_p_t *stream, size_t n) {
    vstr_t vstr;
    vstr_init_len(&vstr, n);
    int error = 0;
    kx_uint_t got = kx_stream_read_exactly(self, vstr.buf, n, &error);
    if (error != 0) {
        vstr_clear(&vstr);
        if (error == KX_EAGAIN) {
            return nothing_available(stream);
        }
        kx_raise_OSError(error);
    }
    vstr.len = got;
    return kx_obj_new_bytes_from_vstr(&vstr);
}

// An optional size argument: absent, None or negative read as -1.
kx_int_t size_arg(size_t n_args, const kx_obj_t *args, size_t index) {
    if (n_args <= index || args[index] == KX_OBJ_NONE) {
        return -1;
    }
    kx_int_t n = kx_obj_get_int(args[index]);
    return n < 0 ? -1 : n;
}

kx_obj_t stream_read(size_t n_args, const kx_obj_t *args) {
    const kx_stream_p_t *stream = kx_get_stream_raise(args[0], KX_STREAM_OP_READ);
    kx_int_t n = size_arg(n_args, args, 1);
    if (n < 0) {
        if (!stream->pyserial_read_compatibility) {
            return read_all(args[0], stream);
        }
        n = 1;
    }
    if (n == 0) {
        return empty_result(stream);
    }
    if (stream->is_text) {
        return read_text_chars(args[0], static_cast<size_t>(n));
    }
    return read_bytes(args[0], stream, static_cast<size_t>(n));
}

// The (buffer + off, count) of readinto(buf[, n]) / readinto(buf, off, n) and the same forms
// of write: off is clamped to the buffer and the count is min(length - off, n), compared
// unsigned so that a missing or -1 n means everything.
struct buffer_window_t {
    uint8_t *data;
    size_t len;
};

buffer_window_t buffer_window(size_t n_args, const kx_obj_t *args, unsigned access) {
    kx_buffer_info_t info;
    kx_get_buffer(args[1], &info, access | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t off = 0;
    size_t max_len = SIZE_MAX;
    if (n_args == 3) {
        max_len = static_cast<size_t>(kx_obj_get_int_truncated(args[2]));
    } else if (n_args == 4) {
        off = static_cast<size_t>(kx_obj_get_int_truncated(args[2]));
        max_len = static_cast<size_t>(kx_obj_get_int_truncated(args[3]));
        if (off > info.len) {
            off = info.len;
        }
    }
    size_t len = info.len - off;
    return {static_cast<uint8_t *>(info.buf) + off, len < max_len ? len : max_len};
}

kx_obj_t stream_readinto(size_t n_args, const kx_obj_t *args) {
    const kx_stream_p_t *stream = kx_get_stream_raise(args[0], KX_STREAM_OP_READ);
    buffer_window_t window = buffer_window(n_args, args, KX_BUFFER_WRITE);
    unsigned flags = KX_STREAM_RW_READ;
    if (stream->pyserial_readinto_compatibility) {
        flags |= KX_STREAM_RW_ONCE;
    }
    int error = 0;
    kx_uint_t got = kx_stream_rw(args[0], window.data, window.len, &error, flags);
    if (error != 0) {
        if (error == KX_EAGAIN) {
            return stream->pyserial_dont_return_none_compatibility ? KX_OBJ_NEW_SMALL_INT(0) : KX_OBJ_NONE;
        }
        kx_raise_OSError(error);
    }
    return kx_obj_new_int_from_uint(got);
}

kx_obj_t stream_write_method(size_t n_args, const kx_obj_t *args) {
    kx_get_stream_raise(args[0], KX_STREAM_OP_WRITE);
    buffer_window_t window = buffer_window(n_args, args, KX_BUFFER_READ);
    return kx_stream_write(args[0], window.data, window.len, KX_STREAM_RW_WRITE);
}

kx_obj_t stream_readline(size_t n_args, const kx_obj_t *args) {
    const kx_stream_p_t *stream = kx_get_stream_raise(args[0], KX_STREAM_OP_READ);
    kx_int_t limit = size_arg(n_args, args, 1);
    vstr_t vstr;
    vstr_init(&vstr, limit >= 0 ? static_cast<size_t>(limit) : kReadlineInitial);
    while (limit < 0 || limit-- > 0) {
        // Room first: a byte read and then lost to a failed allocation would be lost for good.
        char *p = vstr_add_len(&vstr, 1);
        int error = 0;
        kx_uint_t got = stream->read(args[0], p, 1, &error);
        if (got == KX_STREAM_ERROR) {
            if (error != KX_EAGAIN) {
                kx_raise_OSError(error);
            }
            if (vstr.len == 1) {
                vstr_clear(&vstr);
                return nothing_available(stream);
            }
            got = 0;
        }
        if (got == 0) {
            vstr_cut_tail_bytes(&vstr, 1);
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return result_from_vstr(stream, &vstr);
}

kx_obj_t stream_readlines(kx_obj_t self) {
    kx_obj_t lines = kx_obj_new_list(0, nullptr);
    for (;;) {
        kx_obj_t line = stream_readline(1, &self);
        if (line == KX_OBJ_NONE || !kx_obj_is_true(line)) {
            break;
        }
        kx_obj_list_append(lines, line);
    }
    return lines;
}

kx_obj_t stream_seek(size_t n_args, const kx_obj_t *args) {
    kx_int_t offset = kx_obj_get_int(args[1]);
    int whence = n_args > 2 ? static_cast<int>(kx_obj_get_int(args[2])) : 0;
    // Positions before the start of a stream don't exist.
    if (whence == 0 && offset < 0) {
        kx_raise_OSError(KX_EINVAL);
    }
    int error = 0;
    kx_uint_t pos = kx_stream_seek(args[0], offset, whence, &error);
    if (pos == KX_STREAM_ERROR) {
        kx_raise_OSError(error);
    }
    return kx_obj_new_int_from_uint(pos);
}

kx_obj_t stream_tell(kx_obj_t self) {
    kx_obj_t args[3] = {self, KX_OBJ_NEW_SMALL_INT(0), KX_OBJ_NEW_SMALL_INT(1)};
    return stream_seek(3, args);
}

kx_obj_t stream_ioctl_request(kx_obj_t self, kx_uint_t request) {
    const kx_stream_p_t *stream = kx_get_stream_raise(self, KX_STREAM_OP_IOCTL);
    int error = 0;
    if (stream->ioctl(self, request, 0, &error) == KX_STREAM_ERROR) {
        kx_raise_OSError(error);
    }
    return KX_OBJ_NONE;
}

kx_obj_t stream_flush(kx_obj_t self) {
    return stream_ioctl_request(self, KX_STREAM_FLUSH);
}

kx_obj_t stream_close(kx_obj_t self) {
    return stream_ioctl_request(self, KX_STREAM_CLOSE);
}

kx_obj_t stream___exit__(size_t n_args, const kx_obj_t *args) {
    return stream_close(args[0]);
}

} // namespace

KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_stream_read_obj, 1, 2, stream_read);
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_stream_readinto_obj, 2, 4, stream_readinto);
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_stream_unbuffered_readline_obj, 1, 2, stream_readline);
KX_DEFINE_CONST_FUN_OBJ_1(kx_stream_unbuffered_readlines_obj, stream_readlines);
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_stream_write_obj, 2, 4, stream_write_method);
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_stream_seek_obj, 2, 3, stream_seek);
KX_DEFINE_CONST_FUN_OBJ_1(kx_stream_tell_obj, stream_tell);
KX_DEFINE_CONST_FUN_OBJ_1(kx_stream_flush_obj, stream_flush);
KX_DEFINE_CONST_FUN_OBJ_1(kx_stream_close_obj, stream_close);
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_stream___exit___obj, 1, 4, stream___exit__);
KX_DEFINE_CONST_FUN_OBJ_1(kx_identity_obj, kx_identity);

const kx_stream_p_t *kx_get_stream(kx_obj_t obj) {
    return static_cast<const kx_stream_p_t *>(kx_proto_get(KX_QSTRnull, obj));
}

const kx_stream_p_t *kx_get_stream_raise(kx_obj_t obj, unsigned flags) {
    const kx_stream_p_t *stream = kx_get_stream(obj);
    if (stream == nullptr || ((flags & KX_STREAM_OP_READ) && stream->read == nullptr) ||
        ((flags & KX_STREAM_OP_WRITE) && stream->write == nullptr) ||
        ((flags & KX_STREAM_OP_IOCTL) && stream->ioctl == nullptr)) {
        kx_raise_OSError_msg(KX_ERROR_TEXT("stream operation not supported"));
    }
    return stream;
}

kx_uint_t kx_stream_rw(kx_obj_t obj, void *buf, kx_uint_t size, int *errcode, unsigned flags) {
    const kx_stream_p_t *stream =
        kx_get_stream_raise(obj, (flags & KX_STREAM_RW_WRITE) ? KX_STREAM_OP_WRITE : KX_STREAM_OP_READ);
    auto *at = static_cast<uint8_t *>(buf);
    kx_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        kx_uint_t n = (flags & KX_STREAM_RW_WRITE) ? stream->write(obj, at, size, errcode)
                                                   : stream->read(obj, at, size, errcode);
        if (n == 0) {
            break;
        }
        if (n == KX_STREAM_ERROR) {
            // "No more data now" after some data is a short transfer, not a failure.
            if (*errcode == KX_EAGAIN && done > 0) {
                *errcode = 0;
            }
            break;
        }
        done += n;
        at += n;
        size -= n;
        if (flags & KX_STREAM_RW_ONCE) {
            break;
        }
    }
    return done;
}

kx_obj_t kx_stream_write(kx_obj_t obj, const void *buf, size_t len, unsigned flags) {
    int error = 0;
    kx_uint_t written = kx_stream_rw(obj, const_cast<void *>(buf), len, &error, flags);
    if (error != 0) {
        if (error == KX_EAGAIN) {
            return KX_OBJ_NONE;
        }
        kx_raise_OSError(error);
    }
    return kx_obj_new_int_from_uint(written);
}

void kx_stream_write_adaptor(void *obj, const char *buf, size_t len) {
    kx_stream_write(reinterpret_cast<kx_obj_t>(obj), buf, len, KX_STREAM_RW_WRITE);
}

kx_uint_t kx_stream_seek(kx_obj_t obj, kx_int_t offset, int whence, int *errcode) {
    const kx_stream_p_t *stream = kx_get_stream_raise(obj, KX_STREAM_OP_IOCTL);
    kx_stream_seek_t request = {offset, whence};
    *errcode = 0;
    if (stream->ioctl(obj, KX_STREAM_SEEK, reinterpret_cast<uintptr_t>(&request), errcode) ==
        KX_STREAM_ERROR) {
        return KX_STREAM_ERROR;
    }
    return static_cast<kx_uint_t>(request.offset);
}

void kx_stream_close(kx_obj_t obj) {
    stream_close(obj);
}
