// The display bus core: the bus operations of the display's bus kind, and window addressing.
#include "shared-module/displayio/bus_core.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "shared-bindings/fourwire/FourWire.h"
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"

namespace {

template <typename Bus> Bus *bus_of(kx_obj_t bus) {
    return KX_OBJ_TO_PTR<Bus>(bus);
}

// The bus operations, adapted to the display bus core's handle-taking signatures.
#define TW_BUS_OPERATIONS(kind, type)                                                                        \
    bool kind##_reset(kx_obj_t bus) {                                                                        \
        return common_hal_##kind##_##kind##_reset(bus_of<type>(bus));                                        \
    }                                                                                                        \
    bool kind##_bus_free(kx_obj_t bus) {                                                                     \
        return common_hal_##kind##_##kind##_bus_free(bus_of<type>(bus));                                     \
    }                                                                                                        \
    bool kind##_begin(kx_obj_t bus) {                                                                        \
        return common_hal_##kind##_##kind##_begin_transaction(bus_of<type>(bus));                            \
    }                                                                                                        \
    void kind##_send(kx_obj_t bus, display_byte_type_t byte_type,                                            \
                     display_chip_select_behavior_t chip_select, const uint8_t *data, uint32_t length) {     \
        common_hal_##kind##_##kind##_send(bus_of<type>(bus), byte_type, chip_select, data, length);          \
    }                                                                                                        \
    void kind##_end(kx_obj_t bus) {                                                                          \
        common_hal_##kind##_##kind##_end_transaction(bus_of<type>(bus));                                     \
    }                                                                                                        \
    void kind##_collect(kx_obj_t bus) {                                                                      \
        common_hal_##kind##_##kind##_collect_ptrs(bus_of<type>(bus));                                        \
    }

TW_BUS_OPERATIONS(fourwire, fourwire_fourwire_obj_t)
TW_BUS_OPERATIONS(i2cdisplaybus, i2cdisplaybus_i2cdisplaybus_obj_t)

// One coordinate pair as the controller takes it: single bytes for small memories, else
// big-endian 16-bit words (little-endian on request).
uint8_t put_bounds(const displayio_display_bus_t *self, uint16_t ram_size, uint16_t lo, uint16_t hi,
                   uint8_t *out) {
    if (ram_size < 256) {
        out[0] = uint8_t(lo);
        out[1] = uint8_t(hi);
        return 2;
    }
    if (self->address_little_endian) {
        lo = uint16_t((lo << 8) | (lo >> 8));
        hi = uint16_t((hi << 8) | (hi >> 8));
    }
    out[0] = uint8_t(lo >> 8);
    out[1] = uint8_t(lo);
    out[2] = uint8_t(hi >> 8);
    out[3] = uint8_t(hi);
    return 4;
}

// Sends one addressing command with its bounds (and the set-current command after it, if the
// controller has one). SH1107 addressing sends its bounds bytes alone. False when the bus
// refused a transaction.
bool send_window(displayio_display_bus_t *self, uint16_t command, uint16_t set_current_command,
                 const uint8_t *bounds, uint8_t bounds_length, display_chip_select_behavior_t chip_select) {
    if (!displayio_display_bus_begin_transaction(self)) {
        return false;
    }
    uint8_t buffer[5];
    uint8_t length = 0;
    display_byte_type_t type = DISPLAY_DATA;
    if (self->data_as_commands) {
        if (!self->SH1107_addressing) {
            buffer[length++] = uint8_t(command);
        }
        type = DISPLAY_COMMAND;
    } else {
        const uint8_t c = uint8_t(command);
        self->send(self->bus, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, &c, 1);
    }
    for (uint8_t i = 0; i < bounds_length; ++i) {
        buffer[length++] = bounds[i];
    }
    self->send(self->bus, type, chip_select, buffer, length);
    displayio_display_bus_end_transaction(self);
    if (set_current_command != NO_COMMAND) {
        if (!displayio_display_bus_begin_transaction(self)) {
            return false;
        }
        const uint8_t c = uint8_t(set_current_command);
        self->send(self->bus, DISPLAY_COMMAND, chip_select, &c, 1);
        self->send(self->bus, DISPLAY_DATA, chip_select, buffer, length / 2);
        displayio_display_bus_end_transaction(self);
    }
    return true;
}

} // namespace

void displayio_display_bus_construct(displayio_display_bus_t *self, kx_obj_t bus, uint16_t ram_width,
                                     uint16_t ram_height, int16_t colstart, int16_t rowstart,
                                     uint16_t column_command, uint16_t row_command,
                                     uint16_t set_current_column_command, uint16_t set_current_row_command,
                                     bool data_as_commands, bool always_toggle_chip_select,
                                     bool SH1107_addressing, bool address_little_endian) {
    if (kx_obj_is_exact_type(bus, &fourwire_fourwire_type)) {
        self->bus_reset = fourwire_reset;
        self->bus_free = fourwire_bus_free;
        self->begin_transaction = fourwire_begin;
        self->send = fourwire_send;
        self->end_transaction = fourwire_end;
        self->collect_ptrs = fourwire_collect;
    } else if (kx_obj_is_exact_type(bus, &i2cdisplaybus_i2cdisplaybus_type)) {
        self->bus_reset = i2cdisplaybus_reset;
        self->bus_free = i2cdisplaybus_bus_free;
        self->begin_transaction = i2cdisplaybus_begin;
        self->send = i2cdisplaybus_send;
        self->end_transaction = i2cdisplaybus_end;
        self->collect_ptrs = i2cdisplaybus_collect;
    } else {
        kx_raise_ValueError(KX_ERROR_TEXT("Unsupported display bus type"));
    }
    self->bus = bus;
    self->flush = nullptr;
    self->ram_width = ram_width;
    self->ram_height = ram_height;
    self->colstart = colstart;
    self->rowstart = rowstart;
    self->column_command = column_command;
    self->row_command = row_command;
    self->set_current_column_command = set_current_column_command;
    self->set_current_row_command = set_current_row_command;
    self->data_as_commands = data_as_commands;
    self->always_toggle_chip_select = always_toggle_chip_select;
    self->SH1107_addressing = SH1107_addressing;
    self->address_little_endian = address_little_endian;
}

bool displayio_display_bus_begin_transaction(displayio_display_bus_t *self) {
    return self->begin_transaction(self->bus);
}

void displayio_display_bus_end_transaction(displayio_display_bus_t *self) {
    self->end_transaction(self->bus);
}

bool displayio_display_bus_is_free(displayio_display_bus_t *self) {
    return self->bus_free(self->bus);
}

void displayio_display_bus_set_region_to_update(displayio_display_bus_t *self,
                                                displayio_display_core_t *display,
                                                const displayio_area_t *area) {
    uint16_t x1 = uint16_t(area->x1 + self->colstart);
    uint16_t x2 = uint16_t(area->x2 + self->colstart);
    uint16_t y1 = uint16_t(area->y1 + self->rowstart);
    uint16_t y2 = uint16_t(area->y2 + self->rowstart);
    const _displayio_colorspace_t &colorspace = display->colorspace;
    if (colorspace.depth < 8) {
        const uint16_t per_cell = uint16_t((8 / colorspace.depth) * colorspace.bytes_per_cell);
        if (colorspace.pixels_in_byte_share_row) {
            x1 /= per_cell;
            x2 /= per_cell;
        } else {
            y1 /= per_cell;
            y2 /= per_cell;
        }
    }
    x2 -= 1;
    y2 -= 1;
    const display_chip_select_behavior_t chip_select =
        self->data_as_commands || self->always_toggle_chip_select ? CHIP_SELECT_TOGGLE_EVERY_BYTE
                                                                  : CHIP_SELECT_UNTOUCHED;
    uint8_t bounds[4];
    uint8_t length = put_bounds(self, self->ram_width, x1, x2, bounds);
    if (self->SH1107_addressing) {
        bounds[0] = uint8_t(0x10 | ((x1 & 0xFF) >> 4));
        bounds[1] = uint8_t(x1 & 0x0F);
        length = 2;
    }
    if (!send_window(self, self->column_command, self->set_current_column_command, bounds, length,
                     chip_select)) {
        return;
    }
    length = put_bounds(self, self->ram_height, y1, y2, bounds);
    if (self->SH1107_addressing) {
        bounds[0] = uint8_t(0xB0 | (y1 & 0xFF));
        length = 1;
    }
    send_window(self, self->row_command, self->set_current_row_command, bounds, length, chip_select);
}

void displayio_display_bus_flush(displayio_display_bus_t *self) {
    if (self->flush != nullptr) {
        self->flush(self->bus);
    }
}

void displayio_display_bus_collect_ptrs(displayio_display_bus_t *self) {
    self->collect_ptrs(self->bus);
}
