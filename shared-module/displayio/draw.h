// The draw protocol: how layers other than tile grids and groups (vector shapes) take part in
// the display tree. A type carries a displayio_draw_protocol_t in its protocol slot; the group
// asks it for the native object to pass as `self` and then calls the table's operations, which
// mean the same as the tile grid's functions of the same names.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_draw_protocol_impl_t {
    bool (*draw_fill_area)(kx_obj_t self, const _displayio_colorspace_t *colorspace,
                           const displayio_area_t *area, uint32_t *mask,
                           uint32_t *buffer);                               // true: the area is fully covered
    bool (*draw_get_dirty_area)(kx_obj_t self, displayio_area_t *out_area); // the area it last occupied
    void (*draw_update_transform)(kx_obj_t self, const displayio_buffer_transform_t *group_transform);
    void (*draw_finish_refresh)(kx_obj_t self);
    displayio_area_t *(*draw_get_refresh_areas)(kx_obj_t self, displayio_area_t *tail);
    void (*draw_set_dirty)(kx_obj_t self);
    bool (*draw_set_in_group)(kx_obj_t self, bool in_group); // the in-group state it had before
};

struct displayio_draw_protocol_t {
    uint16_t name; // KX_QSTR_protocol_draw
    kx_obj_t (*draw_get_protocol_self)(kx_obj_t self);
    const displayio_draw_protocol_impl_t *draw_protocol_impl;
};
