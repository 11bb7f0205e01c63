// The memory reader: hands out the bytes of a text held in memory.
#include "py/reader.h"

#include "py/misc.h"

namespace {

// Once cur reaches end it stays there, so further calls keep returning KX_READER_END.
kx_uint_t mem_readbyte(void *data) {
    auto *reader = static_cast<kx_reader_mem_t *>(data);
    if (reader->cur < reader->end) {
        return *reader->cur++;
    }
    return KX_READER_END;
}

void mem_close(void *data) {
    auto *reader = static_cast<kx_reader_mem_t *>(data);
    // The text must go before the record, because free_len and beg are read from it.
    if (reader->free_len != KX_READER_MEM_BORROWED && reader->free_len != KX_READER_MEM_ROM) {
        m_free(const_cast<uint8_t *>(reader->beg));
    }
    m_free(reader);
}

} // namespace

void kx_reader_new_mem(kx_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    // The only step that can raise: on MemoryError, reader is still unset and buf has not been
    // freed.
    auto *state = static_cast<kx_reader_mem_t *>(m_malloc(sizeof(kx_reader_mem_t)));
    state->free_len = free_len;
    state->beg = buf;
    state->cur = buf;
    state->end = buf + len;
    reader->data = state;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}
