// The file reader: the bytes of a file for the lexer, read a buffer at a time through the
// file's stream protocol.
//
// The buffer is small (the stream's preferred size, else 25 bytes): the lexer asks for one byte
// at a time and a larger buffer would only cost heap while a module compiles. A read error
// while the lexer is reading closes the file and raises OSError naming it (a damaged drive then
// says which file failed and why), so a failing file never compiles as a shorter program.
#include "extmod/vfs.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/stream.h"

namespace {

constexpr kx_uint_t kDefaultBufferSize = 25;
constexpr kx_uint_t kMinBufferSize = 9;
constexpr kx_uint_t kMaxBufferSize = 255;

// Invariant: buf[bufpos .. buflen) are the bytes not yet handed out; buflen < bufsize after a
// fill means the file has ended.
struct kx_reader_vfs_t {
    kx_obj_t file;
    qstr filename;
    uint8_t bufsize;
    uint8_t buflen;
    uint8_t bufpos;
    uint8_t buf[];
};

void close_file(kx_reader_vfs_t *reader) {
    const kx_stream_p_t *stream = kx_get_stream(reader->file);
    int error = 0;
    stream->ioctl(reader->file, KX_STREAM_CLOSE, 0, &error); // a second close does nothing
}

// Reads the next chunk; false at the end of the file.
bool fill(kx_reader_vfs_t *reader) {
    int error = 0;
    kx_uint_t got = kx_stream_rw(reader->file, reader->buf, reader->bufsize, &error,
                                 KX_STREAM_RW_READ | KX_STREAM_RW_ONCE);
    if (error != 0) {
        // Closed at once rather than left open until the heap is collected.
        close_file(reader);
        kx_raise_OSError_errno_str(error, KX_OBJ_NEW_QSTR(reader->filename));
    }
    reader->buflen = static_cast<uint8_t>(got);
    reader->bufpos = 0;
    return got != 0;
}

kx_uint_t vfs_readbyte(void *data) {
    auto *reader = static_cast<kx_reader_vfs_t *>(data);
    if (reader->bufpos >= reader->buflen) {
        if (reader->buflen < reader->bufsize || !fill(reader)) {
            return KX_READER_END;
        }
    }
    return reader->buf[reader->bufpos++];
}

void vfs_close(void *data) {
    auto *reader = static_cast<kx_reader_vfs_t *>(data);
    close_file(reader);
    m_free(reader);
}

} // namespace

void kx_reader_new_file(kx_reader_t *reader, qstr filename) {
    kx_obj_t args[2] = {KX_OBJ_NEW_QSTR(filename), KX_OBJ_NEW_QSTR(KX_QSTR_rb)};
    kx_obj_t file = kx_vfs_open(2, args, nullptr);
    const kx_stream_p_t *stream = kx_get_stream_raise(file, KX_STREAM_OP_READ | KX_STREAM_OP_IOCTL);
    int error = 0;
    kx_uint_t size = stream->ioctl(file, KX_STREAM_GET_BUFFER_SIZE, 0, &error);
    if (size == KX_STREAM_ERROR || size == 0) {
        size = kDefaultBufferSize;
    } else if (size < kMinBufferSize) {
        size = kMinBufferSize;
    } else if (size > kMaxBufferSize) {
        size = kMaxBufferSize;
    }
    auto *state = static_cast<kx_reader_vfs_t *>(m_malloc(sizeof(kx_reader_vfs_t) + size));
    state->file = file;
    state->filename = filename;
    state->bufsize = static_cast<uint8_t>(size);
    fill(state);
    reader->data = state;
    reader->readbyte = vfs_readbyte;
    reader->close = vfs_close;
}
