// The BusDisplay record: a panel with its own controller and frame memory, refreshed over a
// display bus. It lives in the display slot of the registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/displayio/display_core.h"

// The refresh buffer and its mask, in static memory: a refresh needs no heap. A piece of a
// refresh holds at most DISPLAYIO_REFRESH_MAX_PIXELS pixels and fits the buffer.
constexpr size_t DISPLAYIO_REFRESH_BUFFER_WORDS = 512;
constexpr size_t DISPLAYIO_REFRESH_BUFFER_BYTES = DISPLAYIO_REFRESH_BUFFER_WORDS * 4;
constexpr size_t DISPLAYIO_REFRESH_MAX_PIXELS = 4096;

struct busdisplay_busdisplay_obj_t {
    kx_obj_base_t base;
    displayio_display_core_t core;
    displayio_display_bus_t bus;
    digitalio_digitalinout_obj_t backlight_inout; // built in place; its type is None without one
    uint64_t last_refresh_call;                   // milliseconds of the last manual refresh request
    float current_brightness;
    uint16_t brightness_command; // NO_COMMAND: none
    uint16_t native_frames_per_second;
    uint16_t native_ms_per_frame;
    uint8_t write_ram_command;
    bool auto_refresh;
    bool first_manual_refresh;
    bool backlight_on_high;
};

void busdisplay_busdisplay_background(busdisplay_busdisplay_obj_t *self);
void release_busdisplay(busdisplay_busdisplay_obj_t *self);
void reset_busdisplay(busdisplay_busdisplay_obj_t *self);
void busdisplay_busdisplay_collect_ptrs(busdisplay_busdisplay_obj_t *self);
