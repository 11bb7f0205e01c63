// `quillfen_bus_device.spi_device.SPIDevice`: one device on an SPI bus, with its chip select and
// clock settings; a `with` block locks and configures the bus and selects the device.
#pragma once

#include <cstdint>

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct quillfen_bus_device_spidevice_obj_t {
    kx_obj_base_t base;
    kx_obj_t spi;                              // any object with the busio.SPI methods
    digitalio_digitalinout_obj_t *chip_select; // null: none
    uint32_t baudrate;
    uint8_t polarity;
    uint8_t phase;
    bool cs_active_value;
    uint8_t extra_clocks;
};

extern const kx_obj_type_t quillfen_bus_device_spidevice_type;

void common_hal_quillfen_bus_device_spidevice_construct(
    quillfen_bus_device_spidevice_obj_t *self, kx_obj_t spi, digitalio_digitalinout_obj_t *chip_select,
    bool cs_active_value, uint32_t baudrate, uint8_t polarity, uint8_t phase, uint8_t extra_clocks);
// Locks and configures the bus and selects the device; returns the bus.
kx_obj_t common_hal_quillfen_bus_device_spidevice_enter(quillfen_bus_device_spidevice_obj_t *self);
void common_hal_quillfen_bus_device_spidevice_exit(quillfen_bus_device_spidevice_obj_t *self);
