// The display core: what every display embeds. It holds the root group, the panel's colour
// space, the rotation (as the transform applied to the root group) and the refresh state, and
// answers the refresh contract's questions: which area, clipped how, painted by whom.
#pragma once

#include <cstdint>

#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_display_core_t {
    displayio_group_t *current_group; // the root group, or null
    uint64_t last_refresh;            // milliseconds of the supervisor's tick clock
    displayio_buffer_transform_t transform;
    displayio_area_t area; // the panel's own region, in panel pixels
    uint16_t width;        // the size as the program sees it in the current rotation
    uint16_t height;
    uint16_t rotation;
    _displayio_colorspace_t colorspace;
    bool full_refresh;
    bool refresh_in_progress;
};

void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word);
// Any rotation is taken modulo 360; 90 and 270 (and anything else but 0 and 180) transpose.
void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation);
// False when the group already belongs to a group (or another display).
bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group);
uint16_t displayio_display_core_get_width(displayio_display_core_t *self);
uint16_t displayio_display_core_get_height(displayio_display_core_t *self);
bool displayio_display_core_start_refresh(displayio_display_core_t *self);
// The part of area on the panel, widened to whole bytes of packed pixels; false when none.
bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped);
bool displayio_display_core_fill_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      uint32_t *mask, uint32_t *buffer);
// The areas to redraw: the whole panel after a full-refresh request, else what the tree reports.
displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self);
void displayio_display_core_finish_refresh(displayio_display_core_t *self);
void release_display_core(displayio_display_core_t *self);
void displayio_display_core_collect_ptrs(displayio_display_core_t *self);
