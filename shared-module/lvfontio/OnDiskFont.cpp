// Reading LVGL-converter font files and caching their glyphs (see OnDiskFont.h).
//
// Everything read from the file is distrusted: section lengths, table counts, glyph offsets and
// bit widths are checked against the file and against what the cache can hold, so a damaged or
// hostile file gives a clean error (or a glyph that can't be had), never a read or write outside
// the font's own buffers, and every loop over the file ends with the file.
#include "shared-module/lvfontio/OnDiskFont.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr uint32_t kEmptyCell = 0xFFFFFFFF;
constexpr size_t kHeadSize = 35;
constexpr size_t kCmapRecordSize = 16;
constexpr size_t kCmapRangeSize = 20; // what a kept record costs in memory, as documented
constexpr uint32_t kLocaEntriesOffset = 12;
// Bitmaps are at most this wide or high (their Python-side limit).
constexpr uint32_t kMaxBitmapSide = 32767;
// Bit widths wider than this can't describe a glyph of a bitmap that size.
constexpr uint8_t kMaxFieldBits = 16;
constexpr uint8_t kMaxBitsPerPixel = 8;

// ---- Memory ---------------------------------------------------------------------------------

// A block from the font's allocator; null when it can't be had (the caller closes the font and,
// with the garbage-collected heap, raises). Only the bitmap record holds pointers: the tables
// and pixels are blocks the collector doesn't scan.
void *font_alloc(lvfontio_ondiskfont_t *self, size_t size, bool holds_pointers = false) {
    if (!self->use_gc_allocator) {
        return port_malloc(size, false);
    }
    return holds_pointers ? m_malloc_maybe(size) : m_malloc_maybe_without_collect(size);
}

void font_free(lvfontio_ondiskfont_t *self, void *block) {
    if (block == nullptr) {
        return;
    }
    if (self->use_gc_allocator) {
        m_free(block);
    } else {
        port_free(block);
    }
}

// Closes the font after a failed allocation: MemoryError with the garbage-collected heap.
void out_of_memory(lvfontio_ondiskfont_t *self, size_t size) {
    common_hal_lvfontio_ondiskfont_deinit(self);
    if (self->use_gc_allocator) {
        m_malloc_fail(size);
    }
}

// ---- The file -------------------------------------------------------------------------------

bool read_exact(lvfontio_ondiskfont_t *self, void *buf, UINT size) {
    UINT got = 0;
    return f_read(&self->file, buf, size, &got) == FR_OK && got == size;
}

bool seek(lvfontio_ondiskfont_t *self, FSIZE_t position) {
    return position <= f_size(&self->file) && f_lseek(&self->file, position) == FR_OK;
}

uint32_t le16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t le32(const uint8_t *p) {
    return le16(p) | le16(p + 2) << 16;
}

bool read_u16(lvfontio_ondiskfont_t *self, uint32_t *value) {
    uint8_t b[2];
    if (!read_exact(self, b, 2)) {
        return false;
    }
    *value = le16(b);
    return true;
}

bool read_u32(lvfontio_ondiskfont_t *self, uint32_t *value) {
    uint8_t b[4];
    if (!read_exact(self, b, 4)) {
        return false;
    }
    *value = le32(b);
    return true;
}

// ---- Bit reader -----------------------------------------------------------------------------

// Glyph records are bit-packed, most significant bit first, each starting on a byte.
struct BitReader {
    lvfontio_ondiskfont_t *font;
    uint8_t byte = 0;
    uint8_t bits_left = 0; // bits of `byte` not yet read
    uint32_t bytes_read = 0;

    bool read(uint8_t n, uint32_t *out) {
        uint32_t result = 0;
        while (n > 0) {
            if (bits_left == 0) {
                if (!read_exact(font, &byte, 1)) {
                    return false;
                }
                bits_left = 8;
                bytes_read += 1;
            }
            const uint8_t take = n < bits_left ? n : bits_left;
            result = (result << take) | (uint32_t(byte) >> (8 - take));
            byte = uint8_t(uint32_t(byte) << take);
            bits_left = uint8_t(bits_left - take);
            n = uint8_t(n - take);
        }
        *out = result;
        return true;
    }

    // Skips n bits: what remains of the current byte, then whole bytes by seeking.
    bool skip(uint64_t n) {
        if (n <= bits_left) {
            byte = uint8_t(uint32_t(byte) << n);
            bits_left = uint8_t(bits_left - n);
            return true;
        }
        n -= bits_left;
        bits_left = 0;
        const uint64_t whole = n / 8;
        const uint8_t rest = uint8_t(n % 8);
        if (whole > 0) {
            if (!seek(font, f_tell(&font->file) + whole)) {
                return false;
            }
            bytes_read += uint32_t(whole);
        }
        uint32_t unused;
        return rest == 0 || read(rest, &unused);
    }
};

struct GlyphHeader {
    uint32_t advance;
    int32_t x;
    int32_t y;
    uint32_t w;
    uint32_t h;
};

int32_t sign_extend(uint32_t value, uint8_t bits) {
    if (bits == 0 || bits >= 32) {
        return int32_t(value);
    }
    return (value & (uint32_t(1) << (bits - 1))) != 0 ? int32_t(value) - (int32_t(1) << bits)
                                                      : int32_t(value);
}

bool read_glyph_header(BitReader *reader, const lvfontio_header_t &h, GlyphHeader *g) {
    uint32_t x = 0;
    uint32_t y = 0;
    if (!reader->read(h.glyph_advance_bits, &g->advance) || !reader->read(h.glyph_bbox_xy_bits, &x) ||
        !reader->read(h.glyph_bbox_xy_bits, &y) || !reader->read(h.glyph_bbox_wh_bits, &g->w) ||
        !reader->read(h.glyph_bbox_wh_bits, &g->h)) {
        return false;
    }
    // A file that stores no advances (a monospaced font) gives every glyph the head's width.
    if (h.glyph_advance_bits == 0) {
        g->advance = h.default_advance_width;
    }
    g->x = sign_extend(x, h.glyph_bbox_xy_bits);
    g->y = sign_extend(y, h.glyph_bbox_xy_bits);
    return true;
}

// ---- Opening --------------------------------------------------------------------------------

void keep_head(lvfontio_header_t *h, const uint8_t *b) {
    h->font_size = uint16_t(le16(b + 6));
    h->ascent = uint16_t(le16(b + 8));
    h->default_advance_width = uint16_t(le16(b + 22));
    h->index_to_loc_format = b[26];
    h->bits_per_pixel = b[29];
    h->glyph_bbox_xy_bits = b[30];
    h->glyph_bbox_wh_bits = b[31];
    h->glyph_advance_bits = b[32];
    h->glyph_header_bits =
        uint8_t(h->glyph_advance_bits + 2 * (h->glyph_bbox_xy_bits + h->glyph_bbox_wh_bits));
    h->glyph_header_bytes = uint8_t((h->glyph_header_bits + 7) / 8);
}

bool head_is_usable(const lvfontio_header_t &h) {
    return h.font_size > 0 && h.font_size <= kMaxBitmapSide && h.bits_per_pixel >= 1 &&
           h.bits_per_pixel <= kMaxBitsPerPixel && h.glyph_advance_bits <= kMaxFieldBits &&
           h.glyph_bbox_xy_bits <= kMaxFieldBits && h.glyph_bbox_wh_bits <= kMaxFieldBits;
}

// Reads the character-map records of a "cmap" section whose count field has just been read.
// Only as many records as the section and the table's 16-bit count can hold are taken.
bool read_cmap(lvfontio_ondiskfont_t *self, uint32_t section_start, uint32_t section_length, uint32_t count) {
    const uint32_t room = section_length > 12 ? (section_length - 12) / kCmapRecordSize : 0;
    if (count > room) {
        count = room;
    }
    if (count > 0xFFFF) {
        count = 0xFFFF;
    }
    font_free(self, self->cmap_ranges);
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    if (count == 0) {
        return true;
    }
    const size_t size = size_t(count) * kCmapRangeSize;
    auto *ranges = static_cast<lvfontio_cmap_range_t *>(font_alloc(self, size));
    if (ranges == nullptr) {
        out_of_memory(self, size);
        return false;
    }
    std::memset(ranges, 0, count * sizeof(lvfontio_cmap_range_t));
    self->cmap_ranges = ranges;
    self->cmap_range_count = uint16_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t r[kCmapRecordSize];
        if (!read_exact(self, r, sizeof r)) {
            break;
        }
        const uint8_t format = r[14];
        if (format != 0 && format != 2 && format != 3) {
            continue; // an empty slot: matches nothing
        }
        lvfontio_cmap_range_t &range = ranges[i];
        range.range_start = le32(r + 4);
        range.range_end = range.range_start + le16(r + 8);
        if (range.range_end < range.range_start) {
            range.range_end = 0xFFFFFFFF;
        }
        range.glyph_offset = uint16_t(le16(r + 10));
        range.entries_count = uint16_t(le16(r + 12));
        range.format_type = format;
        range.data_offset = section_start + le32(r);
    }
    return true;
}

// The cell width and the number of cells the glyphs need, from the advances of the glyph
// records (at most two distinct widths are told apart). The scan ends at the end of the file,
// at a record it can't read, or at a record that takes no bytes at all.
uint32_t scan_cell_width(lvfontio_ondiskfont_t *self) {
    uint32_t width_a = self->header.default_advance_width;
    uint32_t width_b = 0;
    uint32_t count_a = 0;
    uint32_t count_b = 0;
    const bool head_width = width_a != 0;
    if (seek(self, FSIZE_t(self->glyf_table_offset) + 8)) {
        const uint64_t pixel_bits = self->header.bits_per_pixel;
        for (uint32_t i = 0; i + 1 < self->max_cid; ++i) {
            BitReader reader{self};
            GlyphHeader g;
            if (!read_glyph_header(&reader, self->header, &g) ||
                !reader.skip(uint64_t(g.w) * g.h * pixel_bits) || reader.bytes_read == 0) {
                break;
            }
            const uint32_t a = g.advance;
            if (a == 0) {
                continue;
            }
            if (a == width_a) {
                count_a += 1;
            } else if (a == width_b) {
                count_b += 1;
            } else if (count_a == 0) {
                width_a = a;
                count_a = 1;
            } else if (count_b == 0) {
                width_b = a;
                count_b = 1;
            } else {
                break;
            }
        }
    }
    uint32_t slots;
    if (head_width) {
        slots = count_a + count_b;
    } else if (count_b == 0) {
        self->header.default_advance_width = uint16_t(width_a);
        slots = count_a;
    } else {
        const bool a_wide = width_a > width_b;
        const uint32_t wide = a_wide ? width_a : width_b;
        self->header.default_advance_width = uint16_t(wide / 2);
        slots = (a_wide ? count_b : count_a) + 2 * (a_wide ? count_a : count_b);
    }
    if (self->header.default_advance_width == 0) {
        self->header.default_advance_width = 1;
    }
    return slots == 0 ? 1 : slots;
}

enum class Walk { ok, incomplete, out_of_memory };

// Walks the sections from the start of the file, keeping the four it reads.
Walk walk_sections(lvfontio_ondiskfont_t *self) {
    constexpr unsigned kHead = 1, kCmap = 2, kLoca = 4, kGlyf = 8, kAll = 15;
    unsigned seen = 0;
    uint32_t start = 0;
    while (seen != kAll) {
        uint32_t length = 0;
        uint8_t tag[4];
        // A section holds at least its own length and tag.
        if (!seek(self, start) || !read_u32(self, &length) || length < 8 || !read_exact(self, tag, 4)) {
            break;
        }
        if (std::memcmp(tag, "head", 4) == 0) {
            uint8_t head[kHeadSize];
            if (!read_exact(self, head, sizeof head)) {
                break;
            }
            keep_head(&self->header, head);
            seen |= kHead;
        } else if (std::memcmp(tag, "cmap", 4) == 0) {
            uint32_t count = 0;
            if (!read_u32(self, &count)) {
                break;
            }
            if (!read_cmap(self, start, length, count)) {
                return Walk::out_of_memory;
            }
            seen |= kCmap;
        } else if (std::memcmp(tag, "loca", 4) == 0) {
            if (!read_u32(self, &self->max_cid)) {
                break;
            }
            self->loca_table_offset = start + kLocaEntriesOffset;
            seen |= kLoca;
        } else if (std::memcmp(tag, "glyf", 4) == 0) {
            self->glyf_table_offset = start;
            seen |= kGlyf;
        }
        if (uint64_t(start) + length > f_size(&self->file)) {
            break;
        }
        start += length;
    }
    return seen == kAll ? Walk::ok : Walk::incomplete;
}

// Bits per value of the cache bitmap: 2 to the bits per pixel (2, 4, 8, 16 for 1- to 4-bit
// fonts); deeper fonts, whose pixels need no more than 8 bits, are kept in 16 bits.
uint8_t cache_bits_per_value(uint8_t bits_per_pixel) {
    return bits_per_pixel <= 4 ? uint8_t(1u << bits_per_pixel) : 16;
}

// Allocates the cell tables and the cache bitmap for `cells` cells; false when memory ran out
// (the font is then closed).
bool allocate_cache(lvfontio_ondiskfont_t *self, uint32_t cells) {
    const uint32_t width = self->header.default_advance_width;
    self->max_glyphs = uint16_t(cells);
    self->half_width_px = uint8_t(width);

    size_t size = size_t(cells) * sizeof(uint32_t);
    self->codepoints = static_cast<uint32_t *>(font_alloc(self, size));
    if (self->codepoints == nullptr) {
        out_of_memory(self, size);
        return false;
    }
    for (uint32_t i = 0; i < cells; ++i) {
        self->codepoints[i] = kEmptyCell;
    }
    size = size_t(cells) * sizeof(uint16_t);
    self->reference_counts = static_cast<uint16_t *>(font_alloc(self, size));
    if (self->reference_counts == nullptr) {
        out_of_memory(self, size);
        return false;
    }
    std::memset(self->reference_counts, 0, size);

    const uint8_t bits = cache_bits_per_value(self->header.bits_per_pixel);
    const uint32_t bitmap_width = cells * width;
    const size_t words = size_t(self->header.font_size) * ((size_t(bitmap_width) * bits + 31) / 32);
    size = words * sizeof(uint32_t);
    auto *data = static_cast<uint32_t *>(font_alloc(self, size));
    if (data == nullptr) {
        out_of_memory(self, size);
        return false;
    }
    std::memset(data, 0, size);
    auto *bitmap = static_cast<displayio_bitmap_t *>(font_alloc(self, sizeof(displayio_bitmap_t), true));
    if (bitmap == nullptr) {
        font_free(self, data);
        out_of_memory(self, sizeof(displayio_bitmap_t));
        return false;
    }
    std::memset(bitmap, 0, sizeof *bitmap);
    bitmap->base.type = &displayio_bitmap_type;
    common_hal_displayio_bitmap_construct_from_buffer(bitmap, bitmap_width, self->header.font_size, bits,
                                                      data, false);
    self->bitmap = bitmap;
    return true;
}

// ---- Glyphs ---------------------------------------------------------------------------------

bool cell_free(const lvfontio_ondiskfont_t *self, uint32_t cell) {
    return self->reference_counts[cell] == 0;
}

// Whether the cell is half of a full-width pair whose other half is referenced.
bool in_referenced_pair(const lvfontio_ondiskfont_t *self, uint32_t cell) {
    const uint32_t cp = self->codepoints[cell];
    if (cp == kEmptyCell) {
        return false;
    }
    if (cell > 0 && self->codepoints[cell - 1] == cp && self->reference_counts[cell - 1] > 0) {
        return true;
    }
    return cell + 1 < self->max_glyphs && self->codepoints[cell + 1] == cp &&
           self->reference_counts[cell + 1] > 0;
}

// A cached code point: its first cell with references added, or -1.
int32_t find_cached(lvfontio_ondiskfont_t *self, uint32_t codepoint, bool *is_full_width) {
    const uint32_t cells = self->max_glyphs;
    const uint32_t start = codepoint % cells;
    for (uint32_t k = 0; k < cells; ++k) {
        uint32_t cell = (start + k) % cells;
        if (self->codepoints[cell] != codepoint) {
            continue;
        }
        if (cell > 0 && self->codepoints[cell - 1] == codepoint) {
            cell -= 1;
        }
        self->reference_counts[cell] += 1;
        const uint32_t next = (cell + 1) % cells;
        const bool full = next != cell && self->codepoints[next] == codepoint;
        if (full) {
            self->reference_counts[next] += 1;
        }
        if (is_full_width != nullptr) {
            *is_full_width = full;
        }
        return int32_t(cell);
    }
    return -1;
}

// The glyph id of a code point from the character map, or -1.
int64_t glyph_id(lvfontio_ondiskfont_t *self, uint32_t codepoint) {
    for (uint16_t i = 0; i < self->cmap_range_count; ++i) {
        const lvfontio_cmap_range_t &r = self->cmap_ranges[i];
        if (codepoint < r.range_start || codepoint >= r.range_end) {
            continue;
        }
        const uint32_t offset = codepoint - r.range_start;
        if (r.format_type == 2) {
            return uint16_t(r.glyph_offset + offset);
        }
        if (r.format_type == 3) {
            if (!seek(self, r.data_offset)) {
                return -1;
            }
            for (uint32_t k = 0; k < r.entries_count; ++k) {
                uint32_t value = 0;
                if (!read_u16(self, &value)) {
                    return -1;
                }
                if (value == (offset & 0xFFFF)) {
                    return int64_t(r.glyph_offset) + k;
                }
            }
            return -1;
        }
        // Format 0: one byte per code point.
        uint8_t b = 0;
        if (offset >= r.entries_count || !seek(self, FSIZE_t(r.data_offset) + offset) ||
            !read_exact(self, &b, 1)) {
            return -1;
        }
        return int64_t(r.glyph_offset) + b;
    }
    return -1;
}

// The first free cell for a glyph in probe order (empty cells first, then unreferenced ones
// outside referenced pairs), or -1. A cell taken from an unreferenced pair leaves its partner
// empty, so the old glyph is never found half-drawn.
int32_t choose_half_cell(lvfontio_ondiskfont_t *self, uint32_t codepoint) {
    const uint32_t cells = self->max_glyphs;
    const uint32_t start = codepoint % cells;
    for (uint32_t k = 0; k < cells; ++k) {
        const uint32_t cell = (start + k) % cells;
        if (self->codepoints[cell] == kEmptyCell && cell_free(self, cell)) {
            return int32_t(cell);
        }
    }
    for (uint32_t k = 0; k < cells; ++k) {
        const uint32_t cell = (start + k) % cells;
        if (!cell_free(self, cell) || in_referenced_pair(self, cell)) {
            continue;
        }
        const uint32_t cp = self->codepoints[cell];
        if (cell > 0 && self->codepoints[cell - 1] == cp) {
            self->codepoints[cell - 1] = kEmptyCell;
        }
        if (cell + 1 < cells && self->codepoints[cell + 1] == cp) {
            self->codepoints[cell + 1] = kEmptyCell;
        }
        return int32_t(cell);
    }
    return -1;
}

// Two adjacent empty, unreferenced cells (no wrap-around, no eviction), or -1.
int32_t choose_full_cells(lvfontio_ondiskfont_t *self) {
    for (uint32_t k = 0; k + 1 < self->max_glyphs; ++k) {
        if (self->codepoints[k] == kEmptyCell && cell_free(self, k) &&
            self->codepoints[k + 1] == kEmptyCell && cell_free(self, k + 1)) {
            return int32_t(k);
        }
    }
    return -1;
}

void clear_cells(lvfontio_ondiskfont_t *self, uint32_t cell, uint32_t count) {
    const uint32_t width = self->header.default_advance_width;
    for (uint32_t y = 0; y < self->header.font_size; ++y) {
        for (uint32_t x = cell * width; x < (cell + count) * width; ++x) {
            displayio_bitmap_write_pixel(self->bitmap, int16_t(x), int16_t(y), 0);
        }
    }
}

// Draws the glyph's pixels (the reader is at them) into the cache; false on a read failure.
bool draw_glyph(lvfontio_ondiskfont_t *self, BitReader *reader, const GlyphHeader &g, uint32_t cell) {
    const int32_t limit_x = int32_t(self->max_glyphs) * self->header.default_advance_width;
    const int32_t font_size = self->header.font_size;
    const uint16_t x0 = uint16_t(cell * self->header.default_advance_width + uint32_t(g.x));
    int32_t y = int32_t(self->header.ascent) - int32_t(g.h) - g.y;
    for (uint32_t row = 0; row < g.h; ++row, ++y) {
        uint16_t x = x0;
        for (uint32_t column = 0; column < g.w; ++column, ++x) {
            uint32_t value = 0;
            if (!reader->read(self->header.bits_per_pixel, &value)) {
                return false;
            }
            const int16_t sx = int16_t(x);
            if (sx >= 0 && sx < limit_x && y >= 0 && y < font_size) {
                displayio_bitmap_write_pixel(self->bitmap, sx, int16_t(y), value);
            }
        }
    }
    return true;
}

} // namespace

void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path,
                                              uint16_t max_glyphs, bool use_gc_allocator) {
    // The terminal's font (supervisor heap) is always on the internal drive: it outlives the
    // program's mounts.
    FATFS *fs = nullptr;
    const char *path = file_path;
    if (use_gc_allocator) {
        fs_user_mount_t *vfs = filesystem_for_path(file_path, &path);
        if (vfs != nullptr && kx_obj_is_exact_type(KX_OBJ_FROM_PTR(vfs), &kx_fat_vfs_type)) {
            fs = &vfs->fatfs;
        }
    } else if (filesystem_present()) {
        fs = filesystem_tarnkit();
    }
    lvfontio_ondiskfont_open(self, fs, path, max_glyphs, use_gc_allocator);
    self->file_path = file_path;
}

void lvfontio_ondiskfont_open(lvfontio_ondiskfont_t *self, FATFS *fs, const char *path, uint16_t max_glyphs,
                              bool use_gc_allocator) {
    self->bitmap = nullptr;
    self->file_path = path;
    self->codepoints = nullptr;
    self->reference_counts = nullptr;
    self->max_glyphs = max_glyphs;
    self->use_gc_allocator = use_gc_allocator;
    self->half_width_px = 0;
    self->file_is_open = false;
    std::memset(&self->header, 0, sizeof self->header);
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    self->loca_table_offset = 0;
    self->glyf_table_offset = 0;
    self->max_cid = 0;
    if (fs == nullptr || f_open(fs, &self->file, path, FA_READ) != FR_OK) {
        if (use_gc_allocator) {
            kx_raise_ValueError(KX_ERROR_TEXT("File not found"));
        }
        return;
    }
    self->file_is_open = true;

    const Walk walk = walk_sections(self);
    if (walk == Walk::out_of_memory) {
        return; // closed (or raised) already
    }
    if (walk != Walk::ok || !head_is_usable(self->header)) {
        common_hal_lvfontio_ondiskfont_deinit(self);
        if (use_gc_allocator) {
            kx_arg_error_invalid(KX_QSTR_file);
        }
        return;
    }
    uint32_t cells = scan_cell_width(self);
    // A cache has at least one cell (a count of 0 is taken as 1).
    if (max_glyphs < cells) {
        cells = max_glyphs > 0 ? max_glyphs : 1;
    }
    // The cache bitmap must stay within a bitmap's width.
    const uint32_t most = kMaxBitmapSide / self->header.default_advance_width;
    if (cells > most) {
        cells = most;
    }
    if (cells == 0) {
        common_hal_lvfontio_ondiskfont_deinit(self);
        if (use_gc_allocator) {
            kx_arg_error_invalid(KX_QSTR_file);
        }
        return;
    }
    allocate_cache(self, cells);
}

void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self) {
    if (!self->file_is_open) {
        return;
    }
    if (self->bitmap != nullptr) {
        uint32_t *data = self->bitmap->data;
        common_hal_displayio_bitmap_deinit(self->bitmap);
        font_free(self, data);
        // A Python bitmap may still be referred to; the terminal's is ours alone.
        if (!self->use_gc_allocator) {
            port_free(self->bitmap);
            self->bitmap = nullptr;
        }
    }
    font_free(self, self->codepoints);
    self->codepoints = nullptr;
    font_free(self, self->reference_counts);
    self->reference_counts = nullptr;
    font_free(self, self->cmap_ranges);
    self->cmap_ranges = nullptr;
    self->cmap_range_count = 0;
    f_close(&self->file);
    self->file_is_open = false;
}

bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self) {
    return !self->file_is_open;
}

kx_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self) {
    return self->bitmap != nullptr ? KX_OBJ_FROM_PTR(self->bitmap) : KX_OBJ_NONE;
}

kx_obj_t common_hal_lvfontio_ondiskfont_get_bounding_box(const lvfontio_ondiskfont_t *self) {
    kx_obj_t size[2] = {KX_OBJ_NEW_SMALL_INT(self->header.default_advance_width),
                        KX_OBJ_NEW_SMALL_INT(self->header.font_size)};
    return kx_obj_new_tuple(2, size);
}

void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width,
                                                   uint16_t *height) {
    if (width != nullptr) {
        *width = self->header.default_advance_width;
    }
    if (height != nullptr) {
        *height = self->header.font_size;
    }
}

int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width) {
    if (is_full_width != nullptr) {
        *is_full_width = false;
    }
    if (self->codepoints == nullptr || self->max_glyphs == 0) {
        return -1;
    }
    const int32_t cached = find_cached(self, codepoint, is_full_width);
    if (cached >= 0) {
        return int16_t(cached);
    }
    if (!self->file_is_open) {
        return -1;
    }
    const int64_t id = glyph_id(self, codepoint);
    if (id < 0 || uint64_t(id) >= self->max_cid) {
        return -1;
    }
    const bool wide_offsets = self->header.index_to_loc_format == 1;
    uint32_t entry = 0;
    const FSIZE_t entry_at = FSIZE_t(self->loca_table_offset) + FSIZE_t(id) * (wide_offsets ? 4 : 2);
    if (!seek(self, entry_at) || !(wide_offsets ? read_u32(self, &entry) : read_u16(self, &entry)) ||
        !seek(self, FSIZE_t(self->glyf_table_offset) + entry)) {
        return -1;
    }
    BitReader reader{self};
    GlyphHeader g;
    if (!read_glyph_header(&reader, self->header, &g)) {
        return -1;
    }
    const bool full = g.advance > self->half_width_px;
    const int32_t cell = full ? choose_full_cells(self) : choose_half_cell(self, codepoint);
    if (cell < 0) {
        return -1;
    }
    const uint32_t span = full && uint32_t(cell) + 1 < self->max_glyphs ? 2 : 1;
    for (uint32_t k = 0; k < span; ++k) {
        self->codepoints[cell + k] = codepoint;
        self->reference_counts[cell + k] = 1;
    }
    clear_cells(self, uint32_t(cell), span);
    if (!draw_glyph(self, &reader, g, uint32_t(cell))) {
        // The caller gets no cell to release: the cells go back empty.
        for (uint32_t k = 0; k < span; ++k) {
            self->codepoints[cell + k] = kEmptyCell;
            self->reference_counts[cell + k] = 0;
        }
        return -1;
    }
    if (is_full_width != nullptr) {
        *is_full_width = full;
    }
    return int16_t(cell);
}

void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t cell) {
    if (self->reference_counts == nullptr || cell >= self->max_glyphs) {
        return;
    }
    if (self->reference_counts[cell] > 0) {
        self->reference_counts[cell] -= 1;
    }
}
