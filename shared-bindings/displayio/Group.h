// displayio.Group: the Python type and its native operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Group.h"

extern const kx_obj_type_t displayio_group_type;

// The native group of obj (a Group or an instance of a subclass); ValueError "Must be a Group
// subclass." otherwise.
displayio_group_t *native_group(kx_obj_t obj);

void common_hal_displayio_group_construct(displayio_group_t *self, uint32_t scale, int16_t x, int16_t y);
bool common_hal_displayio_group_get_hidden(displayio_group_t *self);
void common_hal_displayio_group_set_hidden(displayio_group_t *self, bool hidden);
uint32_t common_hal_displayio_group_get_scale(displayio_group_t *self);
void common_hal_displayio_group_set_scale(displayio_group_t *self, uint32_t scale);
int16_t common_hal_displayio_group_get_x(displayio_group_t *self);
void common_hal_displayio_group_set_x(displayio_group_t *self, int16_t x);
int16_t common_hal_displayio_group_get_y(displayio_group_t *self);
void common_hal_displayio_group_set_y(displayio_group_t *self, int16_t y);
// Indices are already normalised by the caller.
void common_hal_displayio_group_insert(displayio_group_t *self, size_t index, kx_obj_t layer);
kx_obj_t common_hal_displayio_group_pop(displayio_group_t *self, size_t index);
kx_int_t common_hal_displayio_group_index(displayio_group_t *self, kx_obj_t layer); // -1: absent
kx_obj_t common_hal_displayio_group_get(displayio_group_t *self, size_t index);
void common_hal_displayio_group_set(displayio_group_t *self, size_t index, kx_obj_t layer);
size_t common_hal_displayio_group_get_len(displayio_group_t *self);
