// `busio.SPI`: the SPI buses the device tree has (board.SPI0(), ...).
#pragma once

#include "common-hal/busio/SPI.h"
#include "py/obj.h"

extern const kx_obj_type_t busio_spi_type;
