// The display core: construction, rotation, the root group, clipping and the refresh steps.
#include "shared-module/displayio/display_core.h"

#include "py/gc.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/tick.h"

namespace {

// Distinguishes the colour spaces of successive displays built into the same record, so that
// shader caches made for one are not used for the next.
uint8_t colorspace_generation = 0;

int floor_mod_360(int r) {
    return ((r % 360) + 360) % 360;
}

} // namespace

void displayio_display_core_construct(displayio_display_core_t *self, uint16_t width, uint16_t height,
                                      uint16_t rotation, uint16_t color_depth, bool grayscale,
                                      bool pixels_in_byte_share_row, uint8_t bytes_per_cell,
                                      bool reverse_pixels_in_byte, bool reverse_bytes_in_word) {
    self->colorspace = {};
    self->colorspace.depth = uint8_t(color_depth);
    self->colorspace.grayscale = grayscale;
    self->colorspace.grayscale_bit = uint8_t(8 - color_depth);
    self->colorspace.pixels_in_byte_share_row = pixels_in_byte_share_row;
    self->colorspace.bytes_per_cell = bytes_per_cell;
    self->colorspace.reverse_pixels_in_byte = reverse_pixels_in_byte;
    self->colorspace.reverse_bytes_in_word = reverse_bytes_in_word;
    self->colorspace.dither = false;
    self->colorspace.generation = ++colorspace_generation;
    self->current_group = nullptr;
    self->last_refresh = 0;
    self->full_refresh = false;
    self->refresh_in_progress = false;
    supervisor_start_terminal(width, height);
    self->width = width;
    self->height = height;
    displayio_display_core_set_rotation(self, rotation);
}

void displayio_display_core_set_rotation(displayio_display_core_t *self, int rotation) {
    self->rotation = uint16_t(floor_mod_360(rotation));
    displayio_buffer_transform_t &t = self->transform;
    t = null_transform;
    if (self->rotation == 180) {
        t.mirror_x = true;
        t.mirror_y = true;
    } else if (self->rotation != 0) {
        t.transpose_xy = true;
        if (self->rotation == 270) {
            t.mirror_y = true;
        } else {
            t.mirror_x = true;
        }
    }
    self->area = {0, 0, int16_t(self->width), int16_t(self->height), nullptr};
    if (t.transpose_xy) {
        self->area.x2 = int16_t(self->height);
        self->area.y2 = int16_t(self->width);
    }
    t.dx = 1;
    t.dy = 1;
    if (t.mirror_x) {
        t.x = t.transpose_xy ? self->height : self->width;
        t.dx = -1;
    }
    if (t.mirror_y) {
        t.y = t.transpose_xy ? self->width : self->height;
        t.dy = -1;
    }
}

bool displayio_display_core_set_root_group(displayio_display_core_t *self, displayio_group_t *root_group) {
    if (root_group == self->current_group) {
        return true;
    }
    if (root_group != nullptr && root_group->in_group) {
        return false;
    }
    if (self->current_group != nullptr) {
        self->current_group->in_group = false;
    }
    if (root_group != nullptr) {
        displayio_group_update_transform(root_group, &self->transform);
        root_group->in_group = true;
    }
    self->current_group = root_group;
    self->full_refresh = true;
    return true;
}

uint16_t displayio_display_core_get_width(displayio_display_core_t *self) {
    return self->width;
}
uint16_t displayio_display_core_get_height(displayio_display_core_t *self) {
    return self->height;
}

bool displayio_display_core_start_refresh(displayio_display_core_t *self) {
    if (self->refresh_in_progress) {
        return false;
    }
    self->refresh_in_progress = true;
    self->last_refresh = supervisor_ticks_ms64();
    return true;
}

bool displayio_display_core_clip_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      displayio_area_t *clipped) {
    if (!displayio_area_compute_overlap(&self->area, area, clipped)) {
        return false;
    }
    const uint8_t depth = self->colorspace.depth;
    if (depth < 8) {
        const int per_cell = (8 / depth) * self->colorspace.bytes_per_cell;
        int16_t &lo = self->colorspace.pixels_in_byte_share_row ? clipped->x1 : clipped->y1;
        int16_t &hi = self->colorspace.pixels_in_byte_share_row ? clipped->x2 : clipped->y2;
        lo = int16_t(lo / per_cell * per_cell);
        hi = int16_t((hi + per_cell - 1) / per_cell * per_cell);
    }
    return true;
}

bool displayio_display_core_fill_area(displayio_display_core_t *self, const displayio_area_t *area,
                                      uint32_t *mask, uint32_t *buffer) {
    if (self->current_group == nullptr) {
        return false;
    }
    return displayio_group_fill_area(self->current_group, &self->colorspace, area, mask, buffer);
}

displayio_area_t *displayio_display_core_get_refresh_areas(displayio_display_core_t *self) {
    if (self->full_refresh) {
        self->area.next = nullptr;
        return &self->area;
    }
    if (self->current_group == nullptr) {
        return nullptr;
    }
    return displayio_group_get_refresh_areas(self->current_group, nullptr);
}

void displayio_display_core_finish_refresh(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        displayio_group_finish_refresh(self->current_group);
    }
    self->full_refresh = false;
    self->refresh_in_progress = false;
    self->last_refresh = supervisor_ticks_ms64();
}

void release_display_core(displayio_display_core_t *self) {
    if (self->current_group != nullptr) {
        self->current_group->in_group = false;
    }
    self->current_group = nullptr;
}

void displayio_display_core_collect_ptrs(displayio_display_core_t *self) {
    gc_collect_ptr(self->current_group);
}
