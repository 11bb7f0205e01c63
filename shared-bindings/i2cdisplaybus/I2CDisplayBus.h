// i2cdisplaybus.I2CDisplayBus: the Python type and its native operations.
#pragma once

#include <cstdint>

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/i2cdisplaybus/I2CDisplayBus.h"

extern const kx_obj_type_t i2cdisplaybus_i2cdisplaybus_type;

// Resets the panel (with a reset pin) and probes it; ValueError "Unable to find I2C Display at
// <address>" when nothing answers, after emptying the display-bus slot.
void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self,
                                                      busio_i2c_obj_t *i2c, uint16_t device_address,
                                                      const mcu_pin_obj_t *reset);
void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(i2cdisplaybus_i2cdisplaybus_obj_t *self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(i2cdisplaybus_i2cdisplaybus_obj_t *self);
bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(i2cdisplaybus_i2cdisplaybus_obj_t *self);
void common_hal_i2cdisplaybus_i2cdisplaybus_send(i2cdisplaybus_i2cdisplaybus_obj_t *self,
                                                 display_byte_type_t byte_type,
                                                 display_chip_select_behavior_t chip_select,
                                                 const uint8_t *data, uint32_t length);
void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(i2cdisplaybus_i2cdisplaybus_obj_t *self);
void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(i2cdisplaybus_i2cdisplaybus_obj_t *self);
// After a program run: an I2C object on the heap is replaced by the slot's copy of it.
void i2cdisplaybus_i2cdisplaybus_reset(i2cdisplaybus_i2cdisplaybus_obj_t *self);
