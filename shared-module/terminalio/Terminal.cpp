// The terminal engine: decoding the text, placing glyph tiles, escape sequences and scrolling
// (see Terminal.h).
#include "shared-module/terminalio/Terminal.h"

#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"

namespace {

constexpr uint32_t kEsc = 0x1B;
constexpr uint32_t kNoCodepoint = 0xFFFFFFFF;
// A CSI sequence's parameters all lie within this many bytes after the ESC.
constexpr size_t kCsiScanLimit = 12;
constexpr size_t kMaxParameterDigits = 5;

lvfontio_ondiskfont_t *ondisk_font(terminalio_terminal_obj_t *self) {
    if (kx_obj_is_exact_type(self->font, &lvfontio_ondiskfont_type)) {
        return KX_OBJ_TO_PTR<lvfontio_ondiskfont_t>(self->font);
    }
    return nullptr;
}

// The tile of a code point's glyph, or -1 for none. An on-disk font caches the glyph and counts
// one reference for the cell (two for a full-width glyph, which takes the tile and the next).
int32_t glyph_tile(terminalio_terminal_obj_t *self, uint32_t codepoint, bool *full_width) {
    *full_width = false;
    if (lvfontio_ondiskfont_t *font = ondisk_font(self)) {
        const int16_t cell = common_hal_lvfontio_ondiskfont_cache_glyph(font, codepoint, full_width);
        return cell < 0 ? -1 : cell;
    }
    const uint8_t index =
        fontio_builtinfont_get_glyph_index(KX_OBJ_TO_PTR<const fontio_builtinfont_t>(self->font), codepoint);
    return index == FONTIO_NO_GLYPH ? -1 : index;
}

void release_tile(terminalio_terminal_obj_t *self, displayio_tilegrid_t *grid, uint16_t x, uint16_t y) {
    if (lvfontio_ondiskfont_t *font = ondisk_font(self)) {
        common_hal_lvfontio_ondiskfont_release_glyph(font,
                                                     common_hal_displayio_tilegrid_get_tile(grid, x, y));
    }
}

// Gives back the references a looked-up glyph took, when it is not drawn after all.
void give_back(terminalio_terminal_obj_t *self, int32_t tile, bool full_width) {
    if (lvfontio_ondiskfont_t *font = ondisk_font(self)) {
        common_hal_lvfontio_ondiskfont_release_glyph(font, uint32_t(tile));
        if (full_width) {
            common_hal_lvfontio_ondiskfont_release_glyph(font, uint32_t(tile + 1));
        }
    }
}

// Stores a tile, releasing the glyph it replaces when asked. A tile the grid's bitmap doesn't
// have (a grid over another bitmap than the font's) is not drawn.
void put_tile(terminalio_terminal_obj_t *self, displayio_tilegrid_t *grid, uint16_t x, uint16_t y,
              int32_t tile, bool release_glyphs) {
    if (release_glyphs) {
        release_tile(self, grid, x, y);
    }
    if (tile >= 0 && tile < grid->tiles_in_bitmap) {
        common_hal_displayio_tilegrid_set_tile(grid, x, y, uint16_t(tile));
    }
}

// Spaces in row y from column x to the end of the row; the cursor doesn't move.
void clear_row(terminalio_terminal_obj_t *self, displayio_tilegrid_t *grid, uint16_t x, uint16_t y,
               bool release_glyphs) {
    for (; x < grid->width_in_tiles; ++x) {
        bool full_width;
        put_tile(self, grid, x, y, glyph_tile(self, ' ', &full_width), release_glyphs);
    }
}

void clear_area(terminalio_terminal_obj_t *self, displayio_tilegrid_t *grid, bool release_glyphs) {
    for (uint16_t y = 0; y < grid->height_in_tiles; ++y) {
        clear_row(self, grid, 0, y, release_glyphs);
    }
}

// A column past the width moves to the next row; in the scroll area a row past the height wraps
// to the top of the storage. The status bar's row is not wrapped: text beyond its end is lost.
void wrap(displayio_tilegrid_t *grid, uint16_t *x, uint16_t *y, bool rows_wrap) {
    if (*x >= grid->width_in_tiles) {
        *y = uint16_t(*y + *x / grid->width_in_tiles);
        *x = uint16_t(*x % grid->width_in_tiles);
    }
    if (rows_wrap && *y >= grid->height_in_tiles) {
        *y = uint16_t(*y % grid->height_in_tiles);
    }
}

void follow_cursor(terminalio_terminal_obj_t *self, uint16_t old_row);

void set_tile(terminalio_terminal_obj_t *self, bool status_bar, uint32_t character, bool release_glyphs) {
    displayio_tilegrid_t *grid = status_bar ? self->status_bar : self->scroll_area;
    uint16_t *x = status_bar ? &self->status_x : &self->cursor_x;
    uint16_t *y = status_bar ? &self->status_y : &self->cursor_y;
    if (*y >= grid->height_in_tiles) {
        return;
    }
    // The cell's old glyph is released before the new one is looked up, so that a cache with
    // no other free cell can take the new glyph there.
    if (release_glyphs) {
        release_tile(self, grid, *x, *y);
    }
    bool full_width = false;
    const int32_t tile = glyph_tile(self, character, &full_width);
    if (tile < 0) {
        return;
    }
    if (full_width && *x == grid->width_in_tiles - 1) {
        bool unused;
        put_tile(self, grid, *x, *y, glyph_tile(self, ' ', &unused), false);
        const uint16_t row = *y;
        *x += 1;
        if (status_bar) {
            wrap(grid, x, y, false);
        } else {
            // The glyph goes on the next line: scroll first when that line comes into view.
            follow_cursor(self, row);
        }
        if (*y >= grid->height_in_tiles) {
            // No room left in the status bar.
            give_back(self, tile, full_width);
            return;
        }
        if (release_glyphs) {
            release_tile(self, grid, *x, *y);
        }
    }
    put_tile(self, grid, *x, *y, tile, false);
    *x += 1;
    wrap(grid, x, y, !status_bar);
    if (full_width) {
        if (*y >= grid->height_in_tiles) {
            give_back(self, tile + 1, false);
            return;
        }
        put_tile(self, grid, *x, *y, tile + 1, release_glyphs);
        *x += 1;
        wrap(grid, x, y, !status_bar);
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding

// The code point starting at data[i] and its length. Bytes that don't start a well-formed
// character count as one byte with no code point.
uint32_t decode_utf8(const uint8_t *data, size_t len, size_t i, size_t *size) {
    const uint8_t lead = data[i];
    *size = 1;
    if (lead < 0x80) {
        return lead;
    }
    size_t extra;
    uint32_t c;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        return kNoCodepoint;
    }
    if (len - i <= extra) {
        return kNoCodepoint;
    }
    for (size_t k = 1; k <= extra; ++k) {
        if ((data[i + k] & 0xC0) != 0x80) {
            return kNoCodepoint;
        }
        c = (c << 6) | (data[i + k] & 0x3F);
    }
    *size = extra + 1;
    return c;
}

bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

// Reads up to five decimal digits at data[*j] (not beyond `limit`) into *value (0 when none).
// False when five digits were read: such a parameter has no final character.
bool read_parameter(const uint8_t *data, size_t limit, size_t *j, uint16_t *value) {
    uint32_t v = 0;
    size_t digits = 0;
    while (*j < limit && is_digit(data[*j]) && digits < kMaxParameterDigits) {
        v = v * 10 + (data[*j] - '0');
        *j += 1;
        digits += 1;
    }
    *value = uint16_t(v > 0xFFFF ? 0xFFFF : v);
    return digits < kMaxParameterDigits;
}

// The number of bytes an escape sequence at data[i] (the ESC) takes: 1 when only the ESC itself
// is consumed.
size_t escape_sequence(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len, size_t i) {
    if (i + 1 >= len) {
        return 1;
    }
    const uint8_t kind = data[i + 1];
    size_t j = i + 2;
    const bool private_mode = kind == '[' && j < len && data[j] == '?';
    if (private_mode) {
        j += 1;
    }
    uint16_t p1 = 0;
    if (!read_parameter(data, len, &j, &p1) || j >= len) {
        return 1;
    }
    if (kind == ']') {
        if (data[j] != ';') {
            return 1;
        }
        self->in_osc_command = true;
        self->osc_command = p1;
        return j + 1 - i;
    }
    if (kind != '[') {
        return 1;
    }
    uint16_t p2 = 0;
    const size_t limit = len < i + kCsiScanLimit + 1 ? len : i + kCsiScanLimit + 1;
    for (int extra = 0; extra < 2 && j < limit && data[j] == ';'; ++extra) {
        j += 1;
        uint16_t p = 0;
        if (!read_parameter(data, limit, &j, &p)) {
            return 1;
        }
        if (extra == 0) {
            p2 = p;
        }
    }
    if (j >= limit) {
        return 1;
    }
    const uint8_t final = data[j];
    displayio_tilegrid_t *grid = self->scroll_area;
    if (private_mode) {
        // Cursor visibility and other private modes: nothing to do here.
    } else if (final == 'D') {
        self->cursor_x = p1 > self->cursor_x ? 0 : uint16_t(self->cursor_x - p1);
    } else if (final == 'H') {
        uint16_t row = p1 == 0 ? 1 : p1;
        uint16_t column = p2 == 0 ? 1 : p2;
        if (row > grid->height_in_tiles) {
            row = grid->height_in_tiles;
        }
        if (column > grid->width_in_tiles) {
            column = grid->width_in_tiles;
        }
        self->cursor_x = uint16_t(column - 1);
        self->cursor_y = uint16_t((grid->top_left_y + row - 1) % grid->height_in_tiles);
    } else if (final == 'J') {
        if (p1 == 2) {
            common_hal_displayio_tilegrid_set_top_left(grid, 0, 0);
            self->cursor_x = 0;
            self->cursor_y = 0;
            clear_area(self, grid, true);
        }
    } else if (final == 'K') {
        clear_row(self, grid, self->cursor_x, self->cursor_y, true);
    }
    return j + 1 - i;
}

// After the cursor moved: wrap it, and scroll when it left the bottom of the scroll region.
void follow_cursor(terminalio_terminal_obj_t *self, uint16_t old_row) {
    displayio_tilegrid_t *grid = self->scroll_area;
    wrap(grid, &self->cursor_x, &self->cursor_y, true);
    if (self->cursor_y == old_row) {
        return;
    }
    const uint16_t height = grid->height_in_tiles;
    const uint16_t row = self->cursor_y;
    if ((row + height - 1) % height != (grid->top_left_y + self->vt_scroll_end) % height) {
        return;
    }
    if (self->vt_scroll_top == 0 && self->vt_scroll_end == height - 1) {
        common_hal_displayio_tilegrid_set_top_left(grid, 0, uint16_t((row + 1) % height));
    }
    self->cursor_x = 0;
    clear_row(self, grid, 0, row, true);
}

void write_status(terminalio_terminal_obj_t *self, uint32_t codepoint) {
    if (self->osc_command != 0 || self->status_bar == nullptr ||
        self->status_y >= self->status_bar->height_in_tiles) {
        return;
    }
    if (self->status_x == 0 && self->status_y == 0) {
        clear_area(self, self->status_bar, true);
    }
    set_tile(self, true, codepoint, true);
}

} // namespace

void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self,
                                              displayio_tilegrid_t *scroll_area, kx_obj_t font,
                                              displayio_tilegrid_t *status_bar) {
    self->font = font;
    self->scroll_area = scroll_area;
    self->status_bar = status_bar;
    self->cursor_x = 0;
    self->cursor_y = 0;
    self->status_x = 0;
    self->status_y = 0;
    self->first_row = 0;
    self->vt_scroll_top = 0;
    self->vt_scroll_end = uint16_t(scroll_area->height_in_tiles - 1);
    self->osc_command = 0;
    self->in_osc_command = false;
    clear_area(self, scroll_area, false);
    if (status_bar != nullptr) {
        clear_area(self, status_bar, false);
    }
    common_hal_displayio_tilegrid_set_top_left(scroll_area, 0, 1);
}

size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data,
                                            size_t len) {
    if (self->scroll_area == nullptr) {
        return len;
    }
    size_t i = 0;
    while (i < len) {
        size_t size = 1;
        const uint32_t c = decode_utf8(data, len, i, &size);
        const uint16_t old_row = self->cursor_y;
        if (self->in_osc_command) {
            if (c == kEsc && i + 1 < len && data[i + 1] == '\\') {
                self->in_osc_command = false;
                self->status_x = 0;
                self->status_y = 0;
                size = 2;
            } else if (c != kNoCodepoint) {
                write_status(self, c);
            }
        } else if (c == kNoCodepoint) {
            // Not text: nothing to draw.
        } else if (c >= 32) {
            set_tile(self, false, c, true);
        } else if (c == '\b') {
            if (self->cursor_x > 0) {
                self->cursor_x -= 1;
            }
        } else if (c == '\t') {
            for (int k = 0; k < 4; ++k) {
                const uint16_t row = self->cursor_y;
                set_tile(self, false, ' ', true);
                follow_cursor(self, row);
            }
        } else if (c == '\n') {
            self->cursor_y += 1;
        } else if (c == '\r') {
            self->cursor_x = 0;
        } else if (c == kEsc) {
            size = escape_sequence(self, data, len, i);
            // A position set by a sequence is where the cursor stays: no scrolling.
            i += size;
            continue;
        }
        follow_cursor(self, old_row);
        i += size;
    }
    return len;
}

bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self) {
    return self->scroll_area != nullptr;
}

uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self) {
    return self->cursor_x;
}

uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self) {
    return self->cursor_y;
}

void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self) {
    if (self->status_bar == nullptr || self->scroll_area == nullptr) {
        return;
    }
    clear_area(self, self->status_bar, true);
    self->status_x = 0;
    self->status_y = 0;
}
