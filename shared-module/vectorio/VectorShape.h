// The vector shape: what a shape object owns to take part in the display tree. It places the
// shape (x, y in its group's units, one shape unit per display pixel), tracks where it was and
// is on the display, and paints it pixel by pixel through the pixel shader during a refresh.
//
// `current_area` is the shape's area on the display now; `ephemeral_dirty_area` what still has
// to be redrawn where it used to be (empty when nothing).
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"
#include "shared-module/vectorio/__init__.h"

struct vectorio_vector_shape_t {
    kx_obj_base_t base;
    vectorio_ishape_t ishape;
    kx_obj_t pixel_shader; // a Palette or ColorConverter
    int16_t x;
    int16_t y;
    const displayio_buffer_transform_t *absolute_transform;
    displayio_area_t ephemeral_dirty_area;
    displayio_area_t current_area;
    bool current_area_dirty;
    bool hidden;
    bool in_group;
};

// Makes the vector shape of `shape` (a Circle, Rectangle or Polygon) and registers it as the
// shape's listener; TypeError for another shader or shape, ValueError for x or y beyond 16 bits.
kx_obj_t vectorio_vector_shape_make_new(kx_obj_t shape, kx_obj_t pixel_shader, kx_int_t x, kx_int_t y,
                                        vectorio_event_t *on_dirty);

// Python-side operations on a shape's vector shape.
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, kx_int_t x, kx_int_t y);
int16_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, kx_int_t x);
int16_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, kx_int_t y);
void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, kx_obj_t location);
bool common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden);
kx_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self);
void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, kx_obj_t pixel_shader);
void common_hal_vectorio_vector_shape_set_dirty(kx_obj_t self);

// The draw protocol (see shared-module/displayio/draw.h).
bool vectorio_vector_shape_fill_area(kx_obj_t self, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
bool vectorio_vector_shape_get_dirty_area(kx_obj_t self, displayio_area_t *out_area);
void vectorio_vector_shape_update_transform(kx_obj_t self, const displayio_buffer_transform_t *transform);
void vectorio_vector_shape_finish_refresh(kx_obj_t self);
displayio_area_t *vectorio_vector_shape_get_refresh_areas(kx_obj_t self, displayio_area_t *tail);
bool vectorio_vector_shape_set_in_group(kx_obj_t self, bool in_group);
