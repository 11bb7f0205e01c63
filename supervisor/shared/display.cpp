// The splash group and the on-screen terminal.
//
// The splash lives in static memory, outside the garbage-collected heap, so it survives every
// program run and can be a display's root between runs. Its member list is static too and
// read-only: programs can show it (displayio.TARNWELL_TERMINAL) but not change it. Its members
// are, back to front, the terminal's text area, the logo and the status line. The two text grids
// are static records whose tile maps share one supervisor-heap block (`tilegrid_tiles`), which
// exists exactly while the terminal is started; the on-disk console font, when there is one,
// lives in the supervisor heap too, so the console keeps working across program runs.
#include "supervisor/shared/display.h"

#include <cstring>

#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"
#include "shared-bindings/terminalio/Terminal.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

namespace {

constexpr char kDefaultFontPath[] = "/fonts/terminal.lvfontbin";
constexpr size_t kFontPathSize = 128;
constexpr uint16_t kLogoSize = 12;
// Below this many columns at scale 2, the terminal uses scale 1.
constexpr uint16_t kMinColumnsForScale2 = 121;
constexpr uint32_t kTextColor = 0xFFFFFF;
constexpr uint32_t kBackgroundColor = 0x000000;

displayio_tilegrid_t make_grid() {
    displayio_tilegrid_t grid = {};
    grid.base.type = &displayio_tilegrid_type;
    grid.pixel_shader = KX_OBJ_NONE;
    grid.bitmap = KX_OBJ_NONE;
    grid.previous_area = {-1, -1, -1, -1, nullptr};
    grid.in_group = true;
    grid.absolute_transform = &tarnwell_splash.absolute_transform;
    return grid;
}

// ---- The logo: a 12 x 12 wisp, 1 bit per pixel, first pixel in the top bit ------------------

// Row bit 11 is the row's first pixel.
const uint32_t wisp_rows[kLogoSize] = {0x060, 0x0E0, 0x1E8, 0x3E4, 0x3C4, 0x78C,
                                       0x774, 0x6D4, 0x6C6, 0x35C, 0x1F8, 0x060};

// Each row's 12 pixels in the top bits of the row's first byte pair.
uint32_t wisp_data[kLogoSize];

displayio_bitmap_t wisp_bitmap = {{&displayio_bitmap_type}, kLogoSize, kLogoSize, wisp_data, 1, 1, 3, 7,
                                  {0, 0, 0, 0, nullptr},    1,         true,      false};

_displayio_color_t wisp_colors[2];
displayio_palette_t wisp_palette = {{&displayio_palette_type}, wisp_colors, 2, false, false};

_displayio_color_t text_colors_mono[2];
displayio_palette_t text_palette = {{&displayio_palette_type}, text_colors_mono, 2, false, false};
// Grey levels for an on-disk font deeper than 1 bit (supervisor heap), or null.
_displayio_color_t *text_colors_grey = nullptr;

void set_color(_displayio_color_t *c, uint32_t rgb, bool transparent) {
    *c = {};
    c->rgb888 = rgb;
    c->transparent = transparent;
}

void prepare_logo() {
    for (uint16_t y = 0; y < kLogoSize; ++y) {
        // Row bits 11..0 are pixels 0..11: the first pixel goes to bit 7 of byte 0.
        const uint32_t bits = wisp_rows[y] << 4;
        wisp_data[y] = (bits >> 8) | ((bits & 0xFF) << 8);
    }
    set_color(&wisp_colors[0], kBackgroundColor, true);
    set_color(&wisp_colors[1], 0x5FD7FF, false);
    wisp_palette.needs_refresh = true;
}

// The palette for the font's pixel values: black to white over 2^bits_per_pixel levels.
kx_obj_t text_shader(uint8_t bits_per_pixel) {
    port_free(text_colors_grey);
    text_colors_grey = nullptr;
    set_color(&text_colors_mono[0], kBackgroundColor, false);
    set_color(&text_colors_mono[1], kTextColor, false);
    text_palette.colors = text_colors_mono;
    text_palette.color_count = 2;
    if (bits_per_pixel > 1) {
        const uint32_t levels = uint32_t(1) << bits_per_pixel;
        text_colors_grey =
            static_cast<_displayio_color_t *>(port_malloc(levels * sizeof(_displayio_color_t), false));
        if (text_colors_grey != nullptr) {
            for (uint32_t i = 0; i < levels; ++i) {
                const uint32_t v = i * 255 / (levels - 1);
                set_color(&text_colors_grey[i], v << 16 | v << 8 | v, false);
            }
            text_palette.colors = text_colors_grey;
            text_palette.color_count = levels;
        }
    }
    text_palette.needs_refresh = true;
    return KX_OBJ_FROM_PTR(&text_palette);
}

// ---- The records -----------------------------------------------------------------------------

displayio_tilegrid_t supervisor_terminal_scroll_area_text_grid = make_grid();
displayio_tilegrid_t supervisor_terminal_status_bar_text_grid = make_grid();
displayio_tilegrid_t supervisor_wisp_sprite = make_grid();

kx_obj_t splash_items[3] = {
    KX_OBJ_FROM_PTR(&supervisor_terminal_scroll_area_text_grid),
    KX_OBJ_FROM_PTR(&supervisor_wisp_sprite),
    KX_OBJ_FROM_PTR(&supervisor_terminal_status_bar_text_grid),
};
kx_obj_list_t splash_members = {{&kx_type_list}, 3, 3, splash_items};

uint8_t *tilegrid_tiles = nullptr;
lvfontio_ondiskfont_t *lvfont = nullptr;
char custom_font_path[kFontPathSize];

bool file_exists(FATFS *fs, const char *path) {
    FILINFO info;
    return f_stat(fs, path, &info) == FR_OK && (info.fattrib & AM_DIR) == 0;
}

// The console font's file on the internal drive, or null.
const char *font_path() {
    FATFS *fs = filesystem_present() ? filesystem_tarnkit() : nullptr;
    if (fs == nullptr) {
        return nullptr;
    }
    if (settings_get_str("TARNKIT_TERMINAL_FONT", custom_font_path, sizeof custom_font_path) != SETTINGS_OK ||
        !file_exists(fs, custom_font_path)) {
        std::strcpy(custom_font_path, kDefaultFontPath);
    }
    return file_exists(fs, custom_font_path) ? custom_font_path : nullptr;
}

// The cell size of the font file, or false when it isn't a usable font.
bool probe_font(const char *path, uint16_t *width, uint16_t *height) {
    lvfontio_ondiskfont_t probe;
    probe.base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(&probe, path, 1, false);
    if (common_hal_lvfontio_ondiskfont_deinited(&probe)) {
        return false;
    }
    common_hal_lvfontio_ondiskfont_get_dimensions(&probe, width, height);
    common_hal_lvfontio_ondiskfont_deinit(&probe);
    return *width > 0 && *height > 0;
}

// The on-disk font with a cache of `cells` glyphs in the supervisor heap, or null.
lvfontio_ondiskfont_t *open_font(const char *path, uint16_t cells) {
    if (lvfont != nullptr) {
        common_hal_lvfontio_ondiskfont_deinit(lvfont);
        port_free(lvfont);
        lvfont = nullptr;
    }
    auto *font = static_cast<lvfontio_ondiskfont_t *>(port_malloc(sizeof(lvfontio_ondiskfont_t), false));
    if (font == nullptr) {
        return nullptr;
    }
    font->base.type = &lvfontio_ondiskfont_type;
    common_hal_lvfontio_ondiskfont_construct(font, path, cells, false);
    if (common_hal_lvfontio_ondiskfont_deinited(font)) {
        port_free(font);
        return nullptr;
    }
    lvfont = font;
    return font;
}

// Places a text grid: its size, its tiles in the shared block, the font bitmap as its source.
void set_up_grid(displayio_tilegrid_t *grid, uint16_t width, uint16_t height, uint16_t glyph_w,
                 uint16_t glyph_h, int16_t x, int16_t y, uint8_t *tiles, kx_obj_t bitmap,
                 uint16_t tiles_in_bitmap, kx_obj_t shader) {
    grid->bitmap = bitmap;
    grid->pixel_shader = shader;
    grid->bitmap_width_in_tiles = tiles_in_bitmap;
    grid->tiles_in_bitmap = tiles_in_bitmap;
    grid->width_in_tiles = width;
    grid->height_in_tiles = height;
    grid->tile_width = glyph_w;
    grid->tile_height = glyph_h;
    grid->pixel_width = uint16_t(width * glyph_w);
    grid->pixel_height = uint16_t(height * glyph_h);
    grid->top_left_x = 0;
    grid->top_left_y = 0;
    grid->inline_tiles = false;
    grid->tiles = tiles;
    grid->x = x;
    grid->y = y;
    grid->full_change = true;
    displayio_tilegrid_update_transform(grid, &tarnwell_splash.absolute_transform);
}

// Sets the splash's scale (read-only to programs) and places its members anew.
void set_splash_scale(uint16_t scale) {
    displayio_buffer_transform_t &t = tarnwell_splash.absolute_transform;
    const uint16_t old = tarnwell_splash.scale;
    t.dx = int8_t(scale * (t.dx / old));
    t.dy = int8_t(scale * (t.dy / old));
    t.scale = uint8_t(scale * (t.scale / old));
    tarnwell_splash.scale = scale;
}

// The terminal's size in cells and its scale: scale 2 unless fewer than 121 columns would fit,
// or the scale setting; at least one column and two rows (the status line and one of text).
struct Layout {
    uint16_t scale;
    uint16_t columns;
    uint16_t rows;
};

Layout layout_for(uint16_t width_px, uint16_t height_px, uint16_t glyph_w, uint16_t glyph_h) {
    Layout l;
    l.scale = width_px / glyph_w < kMinColumnsForScale2 ? 1 : 2;
    kx_int_t setting = 0;
    if (settings_get_int("TARNKIT_TERMINAL_SCALE", &setting) == SETTINGS_OK && setting >= 1 &&
        setting <= 127) {
        l.scale = uint16_t(setting);
    }
    l.columns = uint16_t(width_px / (l.scale * glyph_w));
    l.rows = uint16_t(height_px / (l.scale * glyph_h));
    if (l.columns < 1) {
        l.columns = 1;
    }
    if (l.rows < 2) {
        l.rows = 2;
    }
    return l;
}

} // namespace

displayio_group_t tarnwell_splash = {
    .base = {&displayio_group_type},
    .members = &splash_members,
    .absolute_transform = {0, 0, 2, 2, 2, 0, 0, false, false, false},
    .dirty_area = {0, 0, 0, 0, nullptr},
    .x = 0,
    .y = 0,
    .scale = 2,
    .item_removed = false,
    .in_group = false,
    .hidden = false,
    .hidden_by_parent = false,
    .readonly = true,
};

terminalio_terminal_obj_t supervisor_terminal = {
    {&terminalio_terminal_type}, KX_OBJ_NONE, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, false};

void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) {
    if (tilegrid_tiles != nullptr) {
        return;
    }
    uint16_t glyph_w = supervisor_terminal_font.width;
    uint16_t glyph_h = supervisor_terminal_font.height;
    const char *path = font_path();
    if (path != nullptr && !probe_font(path, &glyph_w, &glyph_h)) {
        path = nullptr;
        glyph_w = supervisor_terminal_font.width;
        glyph_h = supervisor_terminal_font.height;
    }
    Layout layout = layout_for(width_px, height_px, glyph_w, glyph_h);

    kx_obj_t font = KX_OBJ_FROM_PTR(const_cast<fontio_builtinfont_t *>(&supervisor_terminal_font));
    kx_obj_t bitmap = KX_OBJ_FROM_PTR(&supervisor_terminal_font_bitmap);
    uint8_t bits_per_pixel = 1;
    if (path != nullptr) {
        const uint32_t cells = uint32_t(layout.columns) * layout.rows;
        if (lvfontio_ondiskfont_t *disk_font = open_font(path, uint16_t(cells > 0xFFFF ? 0xFFFF : cells))) {
            font = KX_OBJ_FROM_PTR(disk_font);
            bitmap = common_hal_lvfontio_ondiskfont_get_bitmap(disk_font);
            bits_per_pixel = disk_font->header.bits_per_pixel;
        } else {
            // The font couldn't be had after all: lay the terminal out for the built-in one.
            glyph_w = supervisor_terminal_font.width;
            glyph_h = supervisor_terminal_font.height;
            layout = layout_for(width_px, height_px, glyph_w, glyph_h);
        }
    }
    const uint16_t columns = layout.columns;
    const uint16_t rows = layout.rows;
    const int32_t logical_w = width_px / layout.scale;
    const int32_t logical_h = height_px / layout.scale;
    set_splash_scale(layout.scale);

    const auto *font_bitmap = KX_OBJ_TO_PTR<displayio_bitmap_t>(bitmap);
    const uint16_t tiles_in_bitmap = uint16_t(font_bitmap->width / glyph_w);

    // The tile map entries are as wide as the grids store them.
    const size_t entry_size = tiles_in_bitmap >= 256 ? 2 : 1;
    const size_t entries = size_t(columns) * rows;
    tilegrid_tiles = static_cast<uint8_t *>(port_malloc(entries * entry_size, false));
    if (tilegrid_tiles == nullptr) {
        return;
    }
    kx_obj_t shader = text_shader(bits_per_pixel);

    int32_t status_width = (logical_w - (kLogoSize + 1)) / glyph_w;
    if (status_width < 1) {
        status_width = 1;
    }
    const int32_t status_pixels = status_width * glyph_w;
    set_up_grid(&supervisor_terminal_status_bar_text_grid, uint16_t(status_width), 1, glyph_w, glyph_h,
                int16_t(logical_w - status_pixels), int16_t(kLogoSize - glyph_h), tilegrid_tiles, bitmap,
                tiles_in_bitmap, shader);
    // The status line may be wider than the text area on a narrow display: it gets the block's
    // first row only as far as that row goes.
    if (status_width > columns) {
        supervisor_terminal_status_bar_text_grid.width_in_tiles = columns;
        supervisor_terminal_status_bar_text_grid.pixel_width = uint16_t(columns * glyph_w);
        displayio_tilegrid_update_transform(&supervisor_terminal_status_bar_text_grid,
                                            &tarnwell_splash.absolute_transform);
    }
    set_up_grid(&supervisor_terminal_scroll_area_text_grid, columns, uint16_t(rows - 1), glyph_w, glyph_h,
                int16_t(logical_w - columns * glyph_w), int16_t(logical_h - (rows - 1) * glyph_h),
                tilegrid_tiles + columns * entry_size, bitmap, tiles_in_bitmap, shader);

    prepare_logo();
    displayio_tilegrid_t &logo = supervisor_wisp_sprite;
    logo.bitmap = KX_OBJ_FROM_PTR(&wisp_bitmap);
    logo.pixel_shader = KX_OBJ_FROM_PTR(&wisp_palette);
    logo.bitmap_width_in_tiles = 1;
    logo.tiles_in_bitmap = 1;
    logo.width_in_tiles = 1;
    logo.height_in_tiles = 1;
    logo.tile_width = kLogoSize;
    logo.tile_height = kLogoSize;
    logo.pixel_width = kLogoSize;
    logo.pixel_height = kLogoSize;
    logo.inline_tiles = true;
    logo.tiles = nullptr; // the one inline entry: tile 0
    logo.full_change = true;
    displayio_tilegrid_update_transform(&logo, &tarnwell_splash.absolute_transform);

    common_hal_terminalio_terminal_construct(&supervisor_terminal, &supervisor_terminal_scroll_area_text_grid,
                                             font, &supervisor_terminal_status_bar_text_grid);
}

void supervisor_stop_terminal() {
    if (tilegrid_tiles == nullptr) {
        return;
    }
    port_free(tilegrid_tiles);
    tilegrid_tiles = nullptr;
    supervisor_terminal_scroll_area_text_grid.tiles = nullptr;
    supervisor_terminal_status_bar_text_grid.tiles = nullptr;
    supervisor_terminal.scroll_area = nullptr;
    supervisor_terminal.status_bar = nullptr;
}

bool supervisor_terminal_started() {
    return tilegrid_tiles != nullptr;
}

void supervisor_terminal_write(const char *text, size_t length) {
    common_hal_terminalio_terminal_write(&supervisor_terminal, reinterpret_cast<const uint8_t *>(text),
                                         length);
}
