// The three shapes: pure functions of a point, with the colour index stored as index + 1 so that
// 0 can mean "not covered".
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_circle_t {
    kx_obj_base_t base;
    uint16_t radius;
    uint16_t color_index;
    vectorio_event_t on_dirty;
    kx_obj_t draw_protocol_instance;
};

struct vectorio_rectangle_t {
    kx_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint16_t color_index;
    vectorio_event_t on_dirty;
    kx_obj_t draw_protocol_instance;
};

struct vectorio_polygon_t {
    kx_obj_base_t base;
    int16_t *points_list; // x0, y0, x1, y1, ... (a pointer-free heap block)
    uint16_t len;         // int16 values: 2 x the points
    uint16_t color_index;
    vectorio_event_t on_dirty;
    kx_obj_t draw_protocol_instance;
};

void common_hal_vectorio_circle_get_area(kx_obj_t circle, displayio_area_t *out_area);
uint32_t common_hal_vectorio_circle_get_pixel(kx_obj_t circle, int16_t x, int16_t y);
void common_hal_vectorio_rectangle_get_area(kx_obj_t rectangle, displayio_area_t *out_area);
uint32_t common_hal_vectorio_rectangle_get_pixel(kx_obj_t rectangle, int16_t x, int16_t y);
void common_hal_vectorio_polygon_get_area(kx_obj_t polygon, displayio_area_t *out_area);
uint32_t common_hal_vectorio_polygon_get_pixel(kx_obj_t polygon, int16_t x, int16_t y);

// Replaces a polygon's points from a list of (x, y) tuples (checked; TypeError / ValueError).
// While the items are checked the polygon has no points.
void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, kx_obj_t points_list);
kx_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self);
