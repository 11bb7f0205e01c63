// displayio.Colorspace: the input formats of ColorConverter.
#pragma once

#include "py/obj.h"

enum displayio_colorspace_t : uint8_t {
    DISPLAYIO_COLORSPACE_RGB888 = 0,
    DISPLAYIO_COLORSPACE_RGB565 = 1,
    DISPLAYIO_COLORSPACE_RGB555 = 2,
    DISPLAYIO_COLORSPACE_RGB565_SWAPPED = 3,
    DISPLAYIO_COLORSPACE_RGB555_SWAPPED = 4,
    DISPLAYIO_COLORSPACE_BGR565 = 5,
    DISPLAYIO_COLORSPACE_BGR555 = 6,
    DISPLAYIO_COLORSPACE_BGR565_SWAPPED = 7,
    DISPLAYIO_COLORSPACE_BGR555_SWAPPED = 8,
    DISPLAYIO_COLORSPACE_L8 = 9,
};

extern const kx_obj_type_t displayio_colorspace_type;
// The member for RGB888, the default input format.
kx_obj_t displayio_colorspace_rgb888();
// The value of a Colorspace member; TypeError naming arg_name for anything else.
displayio_colorspace_t displayio_colorspace_from_obj(kx_obj_t obj, qstr arg_name);
