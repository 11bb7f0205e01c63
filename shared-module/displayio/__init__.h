// The display registry: one display slot and one display-bus slot in static memory, outside the
// garbage-collected heap, so that a display made by a program outlives the program's heap.
//
// A slot's first word is the type of the object in it; it is empty when that is null or the
// None type. Display objects are built in place in their slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/busdisplay/BusDisplay.h"
#include "shared-module/fourwire/FourWire.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

union primary_display_t {
    kx_obj_base_t base;
    busdisplay_busdisplay_obj_t display;
};

union primary_display_bus_t {
    kx_obj_base_t base;
    fourwire_fourwire_obj_t fourwire;
    i2cdisplaybus_i2cdisplaybus_obj_t i2cdisplay_bus;
};

extern primary_display_t displays[1];
extern primary_display_bus_t display_buses[1];

// A cleared slot marked None, or null when the slot is taken.
primary_display_t *allocate_display();
primary_display_t *allocate_display_or_raise();
primary_display_bus_t *allocate_display_bus();
primary_display_bus_t *allocate_display_bus_or_raise();

kx_obj_t common_hal_displayio_get_primary_display();
void common_hal_displayio_set_primary_display(kx_obj_t display);
// At every program start: the display in the slot, if any, becomes the primary display.
void common_hal_displayio_auto_primary_display();
void common_hal_displayio_release_displays();
// After every program run: moves heap objects a display still uses into its slot.
void reset_displays();
// From the background tick: lets the display refresh when it is due.
void displayio_background();
// When the board is about to stop right after a program: a display that refreshes by itself
// sends now the changes it would have sent at its next frame. Errors are dropped.
void displayio_refresh_before_stop();
// The collector's roots: what the slots point at.
void displayio_gc_collect();
