// The FourWire record: a display bus over SPI with data/command, chip-select and reset lines.
// It lives in the display-bus slot; `bus` is the SPI object in use, which after a program run is
// the slot's own copy (`inline_bus`) when the program's object was on its heap.
#pragma once

#include <cstdint>

#include "common-hal/busio/SPI.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct fourwire_fourwire_obj_t {
    kx_obj_base_t base;
    busio_spi_obj_t *bus;
    busio_spi_obj_t inline_bus;
    digitalio_digitalinout_obj_t *command; // null: none (a 3-wire panel, spoken to in 9-bit words)
    digitalio_digitalinout_obj_t *chip_select;
    digitalio_digitalinout_obj_t *reset;
    uint32_t frequency;
    uint8_t polarity;
    uint8_t phase;
    bool own_command; // this bus made the output and frees it
    bool own_chip_select;
    bool own_reset;
};
