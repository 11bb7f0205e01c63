// The growable byte buffer.
#include "py/vstr.h"

#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

// Adapts vstr_add_strn to the print callback signature: data is the vstr_t that vstr_init_print
// stored in the printer.
void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

// Ends a request that a caller-supplied buffer cannot meet. Such memory is never reallocated, so
// growth raises RuntimeError, here without a message.
[[noreturn]] void fixed_buffer_full() {
    kx_raise_msg(&kx_type_RuntimeError, nullptr);
}

} // namespace

void vstr_init(vstr_t *vstr, size_t alloc) {
    // A zero request becomes one byte, so buf always starts with a real allocation behind it.
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = static_cast<char *>(m_malloc(alloc));
    vstr->fixed_buf = false;
}

// Starts with len bytes already counted as content but not initialised, so the caller must fill
// them. The extra byte leaves room for a terminator without another allocation.
void vstr_init_len(vstr_t *vstr, size_t len) {
    // len + 1 would wrap to 0 here and yield a tiny buffer with a huge len.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

// The printer keeps a pointer to vstr itself, so vstr must stay at this address for as long as
// print is used.
void vstr_init_print(vstr_t *vstr, size_t alloc, kx_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = static_cast<vstr_t *>(m_malloc(sizeof(vstr_t)));
    vstr_init(vstr, alloc);
    return vstr;
}

// Releases only memory that the vstr allocated; a fixed buffer stays with its owner. The struct
// itself is left for vstr_free or the caller.
void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

// Also frees the struct, so it pairs with vstr_new. Null is accepted.
void vstr_free(vstr_t *vstr) {
    if (vstr) {
        vstr_clear(vstr);
        m_free(vstr);
    }
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    // Relies on len never exceeding alloc; otherwise the subtraction would wrap and report ample
    // room.
    if (size <= vstr->alloc - vstr->len) {
        return;
    }
    if (vstr->fixed_buf) {
        fixed_buffer_full();
    }
    if (size > SIZE_MAX - 24 - vstr->len) {
        m_malloc_fail(SIZE_MAX); // more than the address space holds
    }
    // Rounds the needed size down to a multiple of 8, then adds 24, leaving at least 17 spare
    // bytes so that short appends seldom reallocate. With len 10 and size 10, 20 becomes 16, then
    // 40.
    size_t new_alloc = ((vstr->len + size) & ~static_cast<size_t>(7)) + 24;
    vstr->buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
    vstr->alloc = new_alloc;
}

// Enlarges the allocation by exactly size and returns the start of the new region. Unlike
// vstr_add_len it leaves len alone, and it refuses a fixed buffer even when that has free space.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        fixed_buffer_full();
    }
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr->buf = static_cast<char *>(m_realloc(vstr->buf, vstr->alloc + size));
    char *p = vstr->buf + vstr->alloc;
    vstr->alloc += size;
    return p;
}

// Reserves len bytes at the end and returns where to write them. The pointer holds only until the
// next growth, which may move the buffer.
char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

void vstr_add_byte(vstr_t *vstr, uint8_t byte) {
    *vstr_add_len(vstr, 1) = static_cast<char>(byte);
}

// Appends c encoded as UTF-8 in one to four bytes. For example, 0x20AC takes the three-byte branch
// and becomes E2 82 AC.
void vstr_add_char(vstr_t *vstr, uint32_t c) {
    if (c < 0x80) {
        vstr_add_byte(vstr, static_cast<uint8_t>(c));
    } else if (c < 0x800) {
        char *p = vstr_add_len(vstr, 2);
        p[0] = static_cast<char>(0xC0 | (c >> 6));
        p[1] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        char *p = vstr_add_len(vstr, 3);
        p[0] = static_cast<char>(0xE0 | (c >> 12));
        p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        char *p = vstr_add_len(vstr, 4);
        p[0] = static_cast<char>(0xF0 | (c >> 18));
        p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[3] = static_cast<char>(0x80 | (c & 0x3F));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, std::strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    if (len == 0) {
        return;
    }
    std::memmove(vstr_add_len(vstr, len), str, len);
}

// The terminator is written past the content and not counted in len, so a later append overwrites
// it.
char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

// A position beyond the end is clamped, which turns the insert into an append.
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    size_t len = vstr->len;
    if (byte_pos > len) {
        byte_pos = len;
    }
    // May move the buffer, so the shift below reads vstr->buf afresh, while len still holds the
    // count from before the insert.
    vstr_add_len(vstr, 1);
    std::memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, len - byte_pos);
    vstr->buf[byte_pos] = static_cast<char>(b);
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    vstr_ins_byte(vstr, char_pos, static_cast<uint8_t>(chr));
}

// Cutting more than there is empties the string. The allocation keeps its size.
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut > vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // The cut reaches the end, so there is no tail to move and truncating is enough.
    if (byte_pos + bytes_to_cut >= vstr->len) {
        vstr->len = byte_pos;
        return;
    }
    // Closes the gap by sliding the tail down. Cutting 2 bytes at 1 from "abcdef" moves the 3
    // bytes "def" and leaves "adef".
    std::memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut,
                 vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}
