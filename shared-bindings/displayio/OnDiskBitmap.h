// displayio.OnDiskBitmap: the Python type and its native operations.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/OnDiskBitmap.h"

extern const kx_obj_type_t displayio_ondiskbitmap_type;

// Reads the BMP header and colour table of an open binary file of the FAT filesystem.
void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, kx_obj_t file);
// The pixel at (x, y); 0 outside the image or when the file can't be read.
uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y);
uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self);
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self);
kx_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self);
