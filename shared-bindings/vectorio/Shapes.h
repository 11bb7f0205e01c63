// vectorio.Circle, vectorio.Rectangle and vectorio.Polygon: the Python types.
#pragma once

#include "py/obj.h"
#include "shared-module/vectorio/Shapes.h"

extern const kx_obj_type_t vectorio_circle_type;
extern const kx_obj_type_t vectorio_rectangle_type;
extern const kx_obj_type_t vectorio_polygon_type;
