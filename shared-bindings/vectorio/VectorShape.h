// vectorio's shared members: the vector shape type, and the members every shape type has, which
// reach the shape's vector shape through its draw protocol.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "shared-module/displayio/draw.h"
#include "shared-module/vectorio/VectorShape.h"

extern const kx_obj_type_t vectorio_vector_shape_type;
// The draw operations every shape type's protocol record points at.
extern const displayio_draw_protocol_impl_t vectorio_vector_shape_draw_impl;

// The vector shape of a shape object.
vectorio_vector_shape_t *vectorio_vector_shape_of(kx_obj_t shape);

KX_DECLARE_CONST_FUN_OBJ_FIXED(vectorio_vector_shape_contains_obj);
extern const kx_rom_property_t vectorio_vector_shape_x_obj;
extern const kx_rom_property_t vectorio_vector_shape_y_obj;
extern const kx_rom_property_t vectorio_vector_shape_hidden_obj;
extern const kx_rom_property_t vectorio_vector_shape_location_obj;
extern const kx_rom_property_t vectorio_vector_shape_pixel_shader_obj;
