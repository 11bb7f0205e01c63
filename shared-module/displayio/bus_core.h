// The display bus core: what a display embeds to talk to a command-driven panel controller over
// a display bus (FourWire or I2CDisplayBus), and the helper that addresses a rectangle of the
// controller's memory.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/display_core.h"

enum display_byte_type_t : uint8_t {
    DISPLAY_COMMAND = 0,
    DISPLAY_DATA = 1,
};

enum display_chip_select_behavior_t : uint8_t {
    CHIP_SELECT_UNTOUCHED = 0,
    CHIP_SELECT_TOGGLE_EVERY_BYTE = 1,
};

// No such controller command.
constexpr uint16_t NO_COMMAND = 0x100;

typedef bool (*display_bus_bus_reset)(kx_obj_t bus);
typedef bool (*display_bus_bus_free)(kx_obj_t bus);
typedef bool (*display_bus_begin_transaction)(kx_obj_t bus);
typedef void (*display_bus_send)(kx_obj_t bus, display_byte_type_t byte_type,
                                 display_chip_select_behavior_t chip_select, const uint8_t *data,
                                 uint32_t length);
typedef void (*display_bus_end_transaction)(kx_obj_t bus);
typedef void (*display_bus_collect_ptrs)(kx_obj_t bus);

struct displayio_display_bus_t {
    kx_obj_t bus;
    display_bus_bus_reset bus_reset;
    display_bus_bus_free bus_free;
    display_bus_begin_transaction begin_transaction;
    display_bus_send send;
    display_bus_end_transaction end_transaction;
    void (*flush)(kx_obj_t bus); // absent on these buses
    display_bus_collect_ptrs collect_ptrs;
    uint16_t ram_width;
    uint16_t ram_height;
    int16_t colstart; // where the visible area starts in controller memory
    int16_t rowstart;
    uint16_t column_command;
    uint16_t row_command;
    uint16_t set_current_column_command;
    uint16_t set_current_row_command;
    bool data_as_commands;
    bool always_toggle_chip_select;
    bool SH1107_addressing;
    bool address_little_endian;
};

// ValueError "Unsupported display bus type" for anything but a FourWire or I2CDisplayBus.
void displayio_display_bus_construct(displayio_display_bus_t *self, kx_obj_t bus, uint16_t ram_width,
                                     uint16_t ram_height, int16_t colstart, int16_t rowstart,
                                     uint16_t column_command, uint16_t row_command,
                                     uint16_t set_current_column_command, uint16_t set_current_row_command,
                                     bool data_as_commands, bool always_toggle_chip_select,
                                     bool SH1107_addressing, bool address_little_endian);
bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self);
void displayio_display_bus_end_transaction(displayio_display_bus_t *self);
bool displayio_display_bus_is_free(displayio_display_bus_t *self);
// Points the controller's write window at the area (panel pixels).
void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self,
                                                displayio_display_core_t *display,
                                                const displayio_area_t *area);
void displayio_display_bus_flush(displayio_display_bus_t *self);
void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self);
