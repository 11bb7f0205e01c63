// A character terminal drawn with tile grids: every cell of the scroll area (and of an optional
// one-line status bar) is a tile whose index is a glyph of the font's bitmap.
//
// Scrolling never moves tiles: the scroll area's origin row (its top_left_y) is rotated and the
// row that comes into view is cleared. `cursor_y` is therefore a row of the grid's storage, not
// of the screen; the screen's top row is the origin row. Right after construction the origin is
// row 1, so storage row 0, where the cursor starts, is the bottom line of the screen.
//
// Output understood: printable characters, backspace, tab (four spaces), line feed, carriage
// return, the CSI sequences ESC [ n D (left), ESC [ r ; c H (place), ESC [ 2 J (clear),
// ESC [ K (erase to the end of the line), and the OSC sequence ESC ] 0 ; text ESC \ which writes
// the text into the status bar. Other CSI sequences are consumed without effect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/TileGrid.h"

struct terminalio_terminal_obj_t {
    kx_obj_base_t base;
    kx_obj_t font; // a fontio.BuiltinFont or an lvfontio.OnDiskFont
    uint16_t cursor_x;
    uint16_t cursor_y;
    displayio_tilegrid_t *scroll_area; // null: the terminal is stopped
    displayio_tilegrid_t *status_bar;  // or null
    uint16_t status_x;
    uint16_t status_y;
    uint16_t first_row;
    uint16_t vt_scroll_top;
    uint16_t vt_scroll_end;
    uint16_t osc_command;
    bool in_osc_command;
};

void common_hal_terminalio_terminal_construct(terminalio_terminal_obj_t *self,
                                              displayio_tilegrid_t *scroll_area, kx_obj_t font,
                                              displayio_tilegrid_t *status_bar);
// Draws the UTF-8 text; answers the bytes consumed (all of them).
size_t common_hal_terminalio_terminal_write(terminalio_terminal_obj_t *self, const uint8_t *data, size_t len);
bool common_hal_terminalio_terminal_ready_to_tx(terminalio_terminal_obj_t *self);
uint16_t common_hal_terminalio_terminal_get_cursor_x(terminalio_terminal_obj_t *self);
uint16_t common_hal_terminalio_terminal_get_cursor_y(terminalio_terminal_obj_t *self);
// Fills the status bar with spaces and puts its write position at its start.
void terminalio_terminal_clear_status_bar(terminalio_terminal_obj_t *self);
