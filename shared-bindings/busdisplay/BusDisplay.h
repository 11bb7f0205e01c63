// busdisplay.BusDisplay: the Python type and its native operations.
#pragma once

#include <cstdint>

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"
#include "shared-module/busdisplay/BusDisplay.h"

extern const kx_obj_type_t busdisplay_busdisplay_type;

// The largest width or height a display of this format can have: one piece of a refresh (a row,
// or the rows that share a byte) must fit the refresh buffer.
uint16_t busdisplay_max_dimension(uint16_t color_depth, bool pixels_in_byte_share_row,
                                  bool SH1107_addressing);

// The arguments are checked by the caller (rotation a multiple of 90, the depth one of 1, 2, 4,
// 8, 16, 24 or 32, sizes within busdisplay_max_dimension).
void common_hal_busdisplay_busdisplay_construct(
    busdisplay_busdisplay_obj_t *self, kx_obj_t bus, uint16_t width, uint16_t height, int16_t colstart,
    int16_t rowstart, uint16_t rotation, uint16_t color_depth, bool grayscale, bool pixels_in_byte_share_row,
    uint8_t bytes_per_cell, bool reverse_pixels_in_byte, bool reverse_bytes_in_word,
    uint8_t set_column_command, uint8_t set_row_command, uint8_t write_ram_command,
    const uint8_t *init_sequence, uint16_t init_sequence_len, const mcu_pin_obj_t *backlight_pin,
    uint16_t brightness_command, float brightness, bool single_byte_bounds, bool data_as_commands,
    bool auto_refresh, uint16_t native_frames_per_second, bool backlight_on_high, bool SH1107_addressing);
// Refreshes now, pacing to target_ms_per_frame unless that is all ones; false when the program is
// too far behind and the frame was skipped. RuntimeError "Below minimum frame rate" when more than
// maximum_ms_per_real_frame passed since the last refresh.
bool common_hal_busdisplay_busdisplay_refresh(busdisplay_busdisplay_obj_t *self, uint32_t target_ms_per_frame,
                                              uint32_t maximum_ms_per_real_frame);
// False when the group is already shown elsewhere.
bool common_hal_busdisplay_busdisplay_set_root_group(busdisplay_busdisplay_obj_t *self,
                                                     displayio_group_t *root_group);
kx_obj_t common_hal_busdisplay_busdisplay_get_root_group(busdisplay_busdisplay_obj_t *self);
void common_hal_busdisplay_busdisplay_set_rotation(busdisplay_busdisplay_obj_t *self, int rotation);
uint16_t common_hal_busdisplay_busdisplay_get_rotation(busdisplay_busdisplay_obj_t *self);
bool common_hal_busdisplay_busdisplay_set_brightness(busdisplay_busdisplay_obj_t *self, float brightness);
float common_hal_busdisplay_busdisplay_get_brightness(busdisplay_busdisplay_obj_t *self);
bool common_hal_busdisplay_busdisplay_get_auto_refresh(busdisplay_busdisplay_obj_t *self);
void common_hal_busdisplay_busdisplay_set_auto_refresh(busdisplay_busdisplay_obj_t *self, bool auto_refresh);
uint16_t common_hal_busdisplay_busdisplay_get_width(busdisplay_busdisplay_obj_t *self);
uint16_t common_hal_busdisplay_busdisplay_get_height(busdisplay_busdisplay_obj_t *self);
kx_obj_t common_hal_busdisplay_busdisplay_get_bus(busdisplay_busdisplay_obj_t *self);
// Paints row y of the tree into a 16-bit buffer of at least the display's width.
void common_hal_busdisplay_busdisplay_fill_row(busdisplay_busdisplay_obj_t *self, uint16_t y,
                                               uint32_t *buffer);
