// Bus displays: the power-up sequence, backlight and brightness, rotation, and refreshing the
// changed parts of the display tree into the controller's memory in pieces of whole rows.
#include <cstring>

#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/busdisplay/BusDisplay.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

namespace {

// Construction sets up the core and the bus, plays the init sequence, then brings up backlight,
// root group and automatic refresh, in that order. Pixels take one path: the background hook or a
// paced manual call enters refresh_display, which walks the core's changed areas, and refresh_area
// paints each piece into static buffers and sends it in a transaction of its own. All displays
// share those buffers, which hold one piece at a time. Each transaction opened here is ended
// before background work runs or a pause begins.
constexpr uint8_t DELAY_FLAG = 0x80;
constexpr uint32_t DEFAULT_PAUSE_MS = 10;
constexpr uint32_t LONG_PAUSE_MS = 500; // a delay byte of 255
// One bit per pixel; the extra word covers a pixel count that is not a multiple of 32.
constexpr size_t REFRESH_MASK_WORDS = DISPLAYIO_REFRESH_MAX_PIXELS / 32 + 1;
constexpr uint32_t SMALL_AREA_WORDS = 128; // an area of at most 512 bytes goes in one piece

uint32_t refresh_buffer[DISPLAYIO_REFRESH_BUFFER_WORDS];
uint32_t refresh_mask[REFRESH_MASK_WORDS];

// The type slot doubles as the marker: NoneType means no pin was claimed, so it must be set before
// the first call and again after the pin is given up.
bool has_backlight(const busdisplay_busdisplay_obj_t *self) {
    return self->backlight_inout.base.type != &kx_type_NoneType;
}

bool keyboard_interrupt_pending() {
    // Compares with the VM's one keyboard-interrupt object, so some other pending exception does
    // not end the wait.
    return KX_STATE_THREAD(kx_pending_exception) == KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception));
}

// Waits until the bus takes a transaction, running background work; RuntimeError "display init
// failed" when Ctrl-C comes first.
void begin_or_raise(busdisplay_busdisplay_obj_t *self) {
    while (!displayio_display_bus_begin_transaction(&self->bus)) {
        if (keyboard_interrupt_pending()) {
            kx_raise_RuntimeError_varg(KX_ERROR_TEXT("%q init failed"), KX_QSTR_display);
        }
        background_callback_run_all();
    }
}

// Each entry is a command byte, a size byte whose top bit announces a delay, the data, and then
// the delay byte if announced. For example 0x36 0x82 a b 120 sends command 0x36 with two data
// bytes, pauses 120 ms and advances i by 2 + 2 + 1 = 5.
void send_init_sequence(busdisplay_busdisplay_obj_t *self, const uint8_t *sequence, uint16_t length) {
    uint16_t i = 0;
    // An entry needs at least its command and size bytes, so a single leftover byte ends the loop.
    while (i + 2 <= length) {
        const uint8_t *command = sequence + i;
        const uint8_t data_size = command[1] & ~DELAY_FLAG;
        const bool delay = (command[1] & DELAY_FLAG) != 0;
        const uint8_t *data = command + 2;
        begin_or_raise(self);
        if (self->bus.data_as_commands) {
            // Masking off the flag leaves a size of at most 127, so command and data fit.
            uint8_t full[1 + 127];
            full[0] = command[0];
            std::memcpy(full + 1, data, data_size);
            self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, full,
                           1u + data_size);
        } else {
            self->bus.send(self->bus.bus, DISPLAY_COMMAND,
                           data_size > 0 ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED, command, 1);
            self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, data, data_size);
        }
        displayio_display_bus_end_transaction(&self->bus);
        uint32_t pause_ms = DEFAULT_PAUSE_MS;
        if (delay) {
            pause_ms = data[data_size];
            if (pause_ms == 255) {
                pause_ms = LONG_PAUSE_MS;
            }
        }
        // The transaction is already closed, so the bus is not held during the pause.
        kx_hal_delay_ms(pause_ms);
        i = uint16_t(i + 2 + data_size + (delay ? 1 : 0));
    }
}

// Paints and sends one area (panel pixels) in pieces of whole rows.
void refresh_area(busdisplay_busdisplay_obj_t *self, const displayio_area_t *area) {
    displayio_area_t clipped;
    if (!displayio_display_core_clip_area(&self->core, area, &clipped)) {
        return;
    }
    const _displayio_colorspace_t &colorspace = self->core.colorspace;
    const uint32_t depth = colorspace.depth;
    const uint32_t height = displayio_area_height(&clipped);
    const uint32_t width = displayio_area_width(&clipped);
    // Pixels in a 32-bit buffer word: 2 at 16 bits, 32 at 1 bit.
    const uint32_t per_word = depth >= 32 ? 1 : 32 / depth;
    // When a byte holds pixels of several rows, those rows must travel together: 8 rows at 1 bit,
    // 4 at 2 bits. Otherwise a row can be sent alone.
    const uint32_t rows_sharing_bytes = depth < 8 && !colorspace.pixels_in_byte_share_row ? 8 / depth : 1;
    uint32_t rows_per_piece;
    if (self->bus.SH1107_addressing) {
        rows_per_piece = 8;
    } else if (displayio_area_size(&clipped) <= per_word * SMALL_AREA_WORDS) {
        rows_per_piece = height;
    } else {
        // At 16 bits a piece aims at 256 pixels, so an area 100 wide goes 2 rows at a time, while
        // one 320 wide gives 0 and is raised to 1.
        rows_per_piece = per_word * SMALL_AREA_WORDS / width;
        if (rows_per_piece == 0) {
            rows_per_piece = 1;
        }
        // Rounds down so that no byte is split between pieces. With 8 rows to a byte and 1-bit
        // pixels, a width of 300 gives 4096 / 300 = 13 rows, cut to 8; a width of 800 gives 5, cut
        // to 0, and the next test lifts it to 8.
        rows_per_piece -= rows_per_piece % rows_sharing_bytes;
        if (rows_per_piece == 0) {
            rows_per_piece = rows_sharing_bytes; // wide panels: the rows that share a byte
        }
    }
    for (uint32_t first_row = 0; first_row < height; first_row += rows_per_piece) {
        // The last piece takes what is left: 20 rows in pieces of 8 go as 8, 8 and 4.
        const uint32_t rows = height - first_row < rows_per_piece ? height - first_row : rows_per_piece;
        const displayio_area_t piece = {clipped.x1, int16_t(clipped.y1 + first_row), clipped.x2,
                                        int16_t(clipped.y1 + first_row + rows), nullptr};
        const uint32_t pixels = width * rows;
        // Words round up because they size the clearing of the buffer, while bytes is the length
        // sent: 101 pixels at 16 bits clear 51 words and send 202 bytes.
        const uint32_t words = (pixels + per_word - 1) / per_word;
        const uint32_t bytes = depth >= 8 ? pixels * (depth / 8) : pixels / (8 / depth);
        if (words > DISPLAYIO_REFRESH_BUFFER_WORDS || pixels > DISPLAYIO_REFRESH_MAX_PIXELS) {
            return; // the construction checks keep pieces inside the buffer
        }
        // Both buffers still hold the previous piece, so the part this piece uses is cleared
        // before painting. For 256 pixels that is 256 / 32 + 1 = 9 mask words.
        std::memset(refresh_mask, 0, (pixels / 32 + 1) * sizeof(uint32_t));
        std::memset(refresh_buffer, 0, words * sizeof(uint32_t));
        displayio_display_core_fill_area(&self->core, &piece, refresh_mask, refresh_buffer);
        // The controller's window has to match the piece before its pixels arrive, so it is set
        // anew for each piece.
        displayio_display_bus_set_region_to_update(&self->bus, &self->core, &piece);
        if (!displayio_display_bus_begin_transaction(&self->bus)) {
            return; // the rest of this area waits for a later refresh
        }
        if (!self->bus.data_as_commands) {
            const uint8_t command = self->write_ram_command;
            self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &command, 1);
        }
        self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED,
                       reinterpret_cast<const uint8_t *>(refresh_buffer), bytes);
        displayio_display_bus_end_transaction(&self->bus);
        // Runs between pieces, with the bus released, so a large area does not hold up background
        // work until its end.
        background_callback_run_all();
    }
    displayio_display_bus_flush(&self->bus);
}

void refresh_display(busdisplay_busdisplay_obj_t *self) {
    // The bus is tested first, so a busy bus never starts a core refresh that would then lack its
    // matching finish. Either refusal returns quietly, and the caller is not told.
    if (!displayio_display_bus_is_free(&self->bus) || !displayio_display_core_start_refresh(&self->core)) {
        return;
    }
    for (const displayio_area_t *area = displayio_display_core_get_refresh_areas(&self->core);
         area != nullptr; area = area->next) {
        refresh_area(self, area);
    }
    displayio_display_core_finish_refresh(&self->core);
}

} // namespace

// Gives the longest row for which the smallest piece refresh_area may use still fits both the word
// buffer and the pixel limit. The rows rule here must stay in step with the one there: 1-bit
// pixels stacked in columns need 8 rows at once, so the limit is an eighth of the pixel capacity.
uint16_t busdisplay_max_dimension(uint16_t color_depth, bool pixels_in_byte_share_row,
                                  bool SH1107_addressing) {
    const uint32_t per_word = color_depth >= 32 ? 1 : 32 / color_depth;
    uint32_t pixels = DISPLAYIO_REFRESH_BUFFER_WORDS * per_word;
    if (pixels > DISPLAYIO_REFRESH_MAX_PIXELS) {
        pixels = DISPLAYIO_REFRESH_MAX_PIXELS;
    }
    uint32_t rows = color_depth < 8 && !pixels_in_byte_share_row ? 8 / color_depth : 1;
    if (SH1107_addressing) {
        rows = 8;
    }
    return uint16_t(pixels / rows);
}

void common_hal_busdisplay_busdisplay_construct(
    busdisplay_busdisplay_obj_t *self, kx_obj_t bus, uint16_t width, uint16_t height, int16_t colstart,
    int16_t rowstart, uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
    uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word,
    uint8_t set_column_command, uint8_t set_row_command, uint8_t write_ram_command,
    const uint8_t *init_sequence, uint16_t init_sequence_len, const mcu_pin_obj_t *backlight_pin,
    uint16_t brightness_command, float brightness, bool single_byte_bounds, bool data_as_commands,
    bool auto_refresh, uint16_t native_frames_per_second, bool backlight_on_high, bool SH1107_addressing) {
    // Starts off so that background work run while waiting for the bus cannot refresh a half-built
    // display, and so that the final set_auto_refresh sees a change and enables the tick.
    self->auto_refresh = false;
    self->current_brightness = -1.0f; // not adjustable until a backlight or command says otherwise
    self->backlight_inout.base.type = &kx_type_NoneType;
    displayio_display_core_construct(&self->core, width, height, rotation, color_depth, grayscale,
                                     pixels_in_byte_share_row, bytes_per_cell, reverse_pixels_in_byte,
                                     reverse_bytes_in_word);
    const uint16_t ram_size = single_byte_bounds ? 255 : 256;
    displayio_display_bus_construct(&self->bus, bus, ram_size, ram_size, colstart, rowstart,
                                    set_column_command, set_row_command, NO_COMMAND, NO_COMMAND,
                                    data_as_commands, false, SH1107_addressing && color_depth == 1, false);
    self->native_frames_per_second = native_frames_per_second;
    // Whole milliseconds, rounded down: 60 frames per second gives 16. The rate must not be 0.
    self->native_ms_per_frame = uint16_t(1000 / native_frames_per_second);
    self->write_ram_command = write_ram_command;
    self->brightness_command = brightness_command;
    self->backlight_on_high = backlight_on_high;
    self->first_manual_refresh = !auto_refresh;
    self->last_refresh_call = 0;
    // May raise on Ctrl-C, before the backlight pin is claimed and before the tick is enabled.
    send_init_sequence(self, init_sequence, init_sequence_len);
    // A pin already in use is passed over without an error, and brightness then depends on the
    // brightness command.
    if (backlight_pin != nullptr && common_hal_mcu_pin_is_free(backlight_pin)) {
        self->backlight_inout.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->backlight_inout, backlight_pin);
        common_hal_digitalio_digitalinout_switch_to_output(&self->backlight_inout, false,
                                                           DRIVE_MODE_PUSH_PULL);
        common_hal_never_reset_pin(backlight_pin);
    }
    common_hal_busdisplay_busdisplay_set_brightness(self, brightness);
    // The splash group goes to this display only if it is not in use elsewhere; otherwise the
    // display starts without a root group set here.
    if (!tarnwell_splash.in_group) {
        common_hal_busdisplay_busdisplay_set_root_group(self, &tarnwell_splash);
    }
    // Comes last because from here on the background hook may paint the display.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, auto_refresh);
}

bool common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self,
                                                     displayio_group_t *root_group) {
    return displayio_display_core_set_root_group(&self->core, root_group);
}

kx_obj_t common_hal_busdisplay_busdisplay_get_root_group(busdisplay_busdisplay_obj_t *self) {
    return self->core.current_group == nullptr ? KX_OBJ_NONE : KX_OBJ_FROM_PTR(self->core.current_group);
}

uint16_t common_hal_busdisplay_busdisplay_get_width(busdisplay_busdisplay_obj_t *self) {
    return displayio_display_core_get_width(&self->core);
}

uint16_t common_hal_busdisplay_busdisplay_get_height(busdisplay_busdisplay_obj_t *self) {
    return displayio_display_core_get_height(&self->core);
}

kx_obj_t common_hal_busdisplay_busdisplay_get_bus(busdisplay_busdisplay_obj_t *self) {
    return self->bus.bus;
}

bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, float brightness) {
    if (!self->backlight_on_high) {
        brightness = 1.0f - brightness;
    }
    if (has_backlight(self)) {
        // A pin is only on or off: after the inversion above, 1.0 drives it high and 0.5 drives it
        // low.
        common_hal_digitalio_digitalinout_set_value(&self->backlight_inout, double(brightness) > 0.99);
        self->current_brightness = brightness;
        return true;
    }
    // The missing command is tested first, so no transaction is left open when this returns false.
    // The recorded brightness then stays unchanged.
    if (self->brightness_command == NO_COMMAND || !displayio_display_bus_begin_transaction(&self->bus)) {
        return false;
    }
    // Scales 0 to 1 onto one byte, rounding down: 0.5 gives 127 and 1.0 gives 255.
    const uint8_t level = uint8_t(uint32_t(brightness * 255));
    const uint8_t command = uint8_t(self->brightness_command);
    if (self->bus.data_as_commands) {
        const uint8_t both[2] = {command, level};
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, both, 2);
    } else {
        self->bus.send(self->bus.bus, DISPLAY_COMMAND, CHIP_SELECT_TOGGLE_EVERY_BYTE, &command, 1);
        self->bus.send(self->bus.bus, DISPLAY_DATA, CHIP_SELECT_UNTOUCHED, &level, 1);
    }
    displayio_display_bus_end_transaction(&self->bus);
    self->current_brightness = brightness;
    return true;
}

float common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self) {
    return self->current_brightness;
}

bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self) {
    return self->auto_refresh;
}

void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh) {
    // Set on every call, even when the mode stays the same, so switching off again lets the next
    // manual refresh through without pacing.
    self->first_manual_refresh = !auto_refresh;
    // The tick is enabled and disabled only on a real change, which keeps the two calls paired
    // however often the same value is set.
    if (auto_refresh != self->auto_refresh) {
        if (auto_refresh) {
            supervisor_enable_tick();
        } else {
            supervisor_disable_tick();
        }
    }
    self->auto_refresh = auto_refresh;
}

uint16_t common_hal_busdisplay_busdisplay_get_rotation(busdisplay_busdisplay_obj_t *self) {
    return self->core.rotation;
}

void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation) {
    const auto transposes = [](int r) {
        // Adding 360 after the first remainder handles negative angles: -90 becomes 270, and 450
        // becomes 90.
        const int turned = ((r % 360) + 360) % 360;
        return turned != 0 && turned != 180;
    };
    // Width and height swap only when exactly one of the old and new angles lies on its side: 0 to
    // 90 swaps, 90 to 270 does not. This needs the old rotation, so it runs before the core is
    // given the new one.
    if (transposes(self->core.rotation) != transposes(rotation)) {
        const uint16_t width = self->core.width;
        self->core.width = self->core.height;
        self->core.height = width;
    }
    displayio_display_core_set_rotation(&self->core, rotation);
    supervisor_stop_terminal();
    // The terminal is started again with the dimensions as they are after the swap.
    supervisor_start_terminal(self->core.width, self->core.height);
    if (self->core.current_group != nullptr) {
        // The groups are handed the new transform here, since the root group itself has not
        // changed.
        displayio_group_update_transform(self->core.current_group, &self->core.transform);
    }
    // Every pixel may now show something else.
    self->core.full_refresh = true;
}

bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                              uint32_t maximum_ms_per_real_frame) {
    // Pacing applies only to manual refreshes after the first, and a target of 0xFFFFFFFF turns it
    // off.
    if (!self->auto_refresh && !self->first_manual_refresh && target_ms_per_frame != 0xFFFFFFFF) {
        const uint64_t now = supervisor_ticks_ms64();
        const uint64_t since_real = now - self->core.last_refresh;
        if (since_real > maximum_ms_per_real_frame) {
            kx_raise_RuntimeError(KX_ERROR_TEXT("Below minimum frame rate"));
        }
        const uint64_t since_call = now - self->last_refresh_call;
        // Stored before the early return, so a call that comes too late is skipped with false and
        // the next one is measured from it.
        self->last_refresh_call = now;
        if (since_call > target_ms_per_frame) {
            return false;
        }
        // Waits for the next multiple of the target after the last real refresh: with a target of
        // 16 ms and 20 ms gone, 16 - 20 % 16 = 12 ms remain.
        const uint64_t wait_until = target_ms_per_frame - since_real % target_ms_per_frame;
        // The remaining time is measured again after each delay, in case one ends early. An
        // interrupt stops the wait, but the refresh below still goes ahead.
        for (uint64_t waited = supervisor_ticks_ms64() - self->last_refresh_call; waited < wait_until;
             waited = supervisor_ticks_ms64() - self->last_refresh_call) {
            kx_hal_delay_ms(uint32_t(wait_until - waited));
            if (kx_hal_is_interrupted()) {
                break;
            }
        }
    }
    // Every call counts as the last one for the pacing of the next, the first one after
    // automatic refresh was switched off included.
    self->last_refresh_call = supervisor_ticks_ms64();
    self->first_manual_refresh = false;
    refresh_display(self);
    // True means that pacing let the call through; refresh_display may still have returned early
    // on a busy bus.
    return true;
}

void common_hal_busdisplay_busdisplay_fill_row(busdisplay_busdisplay_obj_t *self, uint16_t y,
                                               uint32_t *buffer) {
    const displayio_area_t row = {0, int16_t(y), int16_t(self->core.width), int16_t(y + 1), nullptr};
    // A mask of its own leaves the shared refresh_mask alone. The caller's buffer must hold a full
    // row at the display's colour depth, and it is not cleared here.
    uint32_t mask[DISPLAYIO_REFRESH_MAX_PIXELS / 32 + 1] = {};
    displayio_display_core_fill_area(&self->core, &row, mask, buffer);
}

void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self) {
    // The comparison is strict: at 16 ms per frame, a refresh needs more than 16 ms since the last
    // one.
    if (self->auto_refresh && supervisor_ticks_ms64() - self->core.last_refresh > self->native_ms_per_frame) {
        refresh_display(self);
    }
}

void release_busdisplay(busdisplay_busdisplay_obj_t *self) {
    // Goes first, so the tick is given back and the background hook stops refreshing before the
    // core is released.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, false);
    release_display_core(&self->core);
    if (has_backlight(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->backlight_inout);
        // Restores the marker, so a second release does not deinit the pin again.
        self->backlight_inout.base.type = &kx_type_NoneType;
    }
}

void reset_busdisplay(busdisplay_busdisplay_obj_t *self) {
    // Automatic refresh comes back on even if it was off before or the display was constructed
    // without it.
    common_hal_busdisplay_busdisplay_set_auto_refresh(self, true);
    tarnwell_splash.x = 0;
    tarnwell_splash.y = 0;
    supervisor_start_terminal(self->core.width, self->core.height);
    common_hal_busdisplay_busdisplay_set_root_group(self, &tarnwell_splash);
}

// Core and bus each hold references of their own, so both must report them to the garbage
// collector.
void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self) {
    displayio_display_core_collect_ptrs(&self->core);
    displayio_display_bus_collect_ptrs(&self->bus);
}
