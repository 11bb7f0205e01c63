// fourwire.FourWire: the Python type and its native operations.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/bus_core.h"
#include "shared-module/fourwire/FourWire.h"

extern const kx_obj_type_t fourwire_fourwire_type;

// The pins are Pin objects or None.
void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi,
                                            kx_obj_t command, kx_obj_t chip_select, kx_obj_t reset,
                                            uint32_t baudrate, uint8_t polarity, uint8_t phase);
void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self);
bool common_hal_fourwire_fourwire_reset(fourwire_fourwire_obj_t *self);
bool common_hal_fourwire_fourwire_bus_free(fourwire_fourwire_obj_t *self);
bool common_hal_fourwire_fourwire_begin_transaction(fourwire_fourwire_obj_t *self);
void common_hal_fourwire_fourwire_send(fourwire_fourwire_obj_t *self, display_byte_type_t byte_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t length);
void common_hal_fourwire_fourwire_end_transaction(fourwire_fourwire_obj_t *self);
void common_hal_fourwire_fourwire_collect_ptrs(fourwire_fourwire_obj_t *self);
// After a program run: an SPI object on the heap is replaced by the slot's copy of it.
void fourwire_fourwire_reset(fourwire_fourwire_obj_t *self);
