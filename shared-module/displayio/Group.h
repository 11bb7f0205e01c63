// The Group record: an ordered list of layers placed, scaled and hidden as a unit.
//
// `members` is a list object whose index 0 is drawn first (the back). Children point at
// `absolute_transform`, the group's own placement on the display, which it keeps by value.
// `dirty_area` is the screen area uncovered by removed members, valid while `item_removed`.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objlist.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_group_t {
    kx_obj_base_t base;
    kx_obj_list_t *members;
    displayio_buffer_transform_t absolute_transform;
    displayio_area_t dirty_area;
    int16_t x;
    int16_t y;
    uint16_t scale;
    bool item_removed : 1;
    bool in_group : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool readonly : 1;
};

void displayio_group_update_transform(displayio_group_t *self,
                                      const displayio_buffer_transform_t *parent_transform);
void displayio_group_set_hidden_by_parent(displayio_group_t *self, bool hidden);
bool displayio_group_get_previous_area(displayio_group_t *self, displayio_area_t *area);
displayio_area_t *displayio_group_get_refresh_areas(displayio_group_t *self, displayio_area_t *tail);
bool displayio_group_fill_area(displayio_group_t *self, const _displayio_colorspace_t *colorspace,
                               const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
void displayio_group_finish_refresh(displayio_group_t *self);
