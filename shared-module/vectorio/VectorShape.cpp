// Placing, tracking and painting vector shapes (see VectorShape.h).
#include "shared-module/vectorio/VectorShape.h"

#include <utility>

#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/vectorio/Shapes.h"
#include "shared-bindings/vectorio/VectorShape.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/vectorio/Shapes.h"

namespace {

// Converts between a shape's own coordinates and display pixels, and keeps account of what must be
// redrawn. Changes of position, shader, hidden state, transform or polygon points end in
// set_dirty, which recomputes current_area and adds the place just left to ephemeral_dirty_area. A
// refresh takes its areas from get_refresh_areas, paints with fill_area and clears the account
// with finish_refresh. screen_area and to_shape are inverse mappings and have to be changed
// together, or pixels would be painted outside the area that is redrawn.
constexpr kx_int_t kCoordMin = -32768;
constexpr kx_int_t kCoordMax = 32767;

vectorio_vector_shape_t *shape_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<vectorio_vector_shape_t>(self);
}

bool is_palette(kx_obj_t shader) {
    return kx_obj_is_exact_type(shader, &displayio_palette_type);
}

bool is_converter(kx_obj_t shader) {
    return kx_obj_is_exact_type(shader, &displayio_colorconverter_type);
}

// Runs before a shader is stored, in make_new and set_pixel_shader. The other functions rely on it
// when they treat a shader that is not a Palette as a ColorConverter.
void check_shader(kx_obj_t shader) {
    if (!is_palette(shader) && !is_converter(shader)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported %q type"), KX_QSTR_pixel_shader);
    }
}

bool shader_needs_refresh(kx_obj_t shader) {
    if (is_palette(shader)) {
        return displayio_palette_needs_refresh(KX_OBJ_TO_PTR<displayio_palette_t>(shader));
    }
    return displayio_colorconverter_needs_refresh(KX_OBJ_TO_PTR<displayio_colorconverter_t>(shader));
}

const displayio_buffer_transform_t *transform_of(const vectorio_vector_shape_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

int16_t clamp16(int32_t v) {
    return int16_t(v < kCoordMin ? kCoordMin : v > kCoordMax ? kCoordMax : v);
}

// Raises for values an int16_t cannot hold, where clamp16 cuts them off: a position given by the
// user is refused, a computed area is trimmed.
int16_t checked_coordinate(kx_int_t v, qstr name) {
    return int16_t(kx_arg_validate_int_range(v, kCoordMin, kCoordMax, name));
}

// The shape's area on the display, from its own area, its position and the transform.
void screen_area(const vectorio_vector_shape_t *self, displayio_area_t *out) {
    displayio_area_t a;
    self->ishape.get_area(self->ishape.shape, &a);
    const displayio_buffer_transform_t *t = transform_of(self);
    int32_t x1 = a.x1, y1 = a.y1, x2 = a.x2, y2 = a.y2;
    int32_t ox, oy;
    if (!t->transpose_xy) {
        // dx scales the position and not the shape: with dx = 2, x = 10 moves the shape 20 pixels,
        // but its extent stays the same.
        ox = t->x + t->dx * self->x;
        // A mirrored axis turns the exclusive end into the inclusive one, so the ends are negated
        // and swapped further down. With t->x = 100, dx = -1, x = 10 and an area from 0 to 4, the
        // ends become 1 and -3 and ox becomes 89, giving 86 to 90.
        if (t->dx < 1) {
            x1 = 1 - x1;
            x2 = 1 - x2;
            ox -= 1;
        }
        oy = t->y + t->dy * self->y;
        if (t->dy < 1) {
            y1 = 1 - y1;
            y2 = 1 - y2;
            oy -= 1;
        }
    } else {
        // Transposed, the shape's y runs along the display's x. dx therefore goes with self->y and
        // mirrors y1 and y2, while dy goes with self->x and mirrors x1 and x2.
        ox = t->x + t->dx * self->y;
        if (t->dx < 1) {
            y1 = 1 - y1;
            y2 = 1 - y2;
            ox -= 1;
        }
        oy = t->y + t->dy * self->x;
        if (t->dy < 1) {
            x1 = 1 - x1;
            x2 = 1 - x2;
            oy -= 1;
        }
        // Up to here the ends are still named after the shape's axes; from here on x and y mean
        // the display's.
        int32_t s = x1;
        x1 = y1;
        y1 = s;
        s = x2;
        x2 = y2;
        y2 = s;
    }
    // In 32 bits, then clamped to the coordinates an area has: a large shape far out keeps its
    // true extent instead of wrapping around.
    if (x1 > x2) {
        std::swap(x1, x2);
    }
    if (y1 > y2) {
        std::swap(y1, y2);
    }
    out->x1 = clamp16(x1 + ox);
    out->x2 = clamp16(x2 + ox);
    out->y1 = clamp16(y1 + oy);
    out->y2 = clamp16(y2 + oy);
    out->next = nullptr;
}

// A display pixel in the shape's own coordinates (16-bit, as the shape functions take them).
void to_shape(const vectorio_vector_shape_t *self, int16_t X, int16_t Y, int16_t *u, int16_t *v) {
    const displayio_buffer_transform_t *t = transform_of(self);
    // Undoes screen_area: the origin and the scaled position are subtracted, and then mirrored
    // axes are turned back.
    if (!t->transpose_xy) {
        *u = int16_t(X - t->x - t->dx * self->x);
        *v = int16_t(Y - t->y - t->dy * self->y);
        // ~u equals -u - 1, the mirror image for whole pixels. In the example of screen_area,
        // display column 86 gives ~(86 - 90) = 3 and column 89 gives ~(-1) = 0, so columns 86 to
        // 89 meet the shape's 3 to 0. A plain minus would be off by one.
        if (t->dx <= 0) {
            *u = int16_t(~*u);
        }
        if (t->dy <= 0) {
            *v = int16_t(~*v);
        }
    } else {
        *u = int16_t(Y - t->y - t->dy * self->x);
        *v = int16_t(X - t->x - t->dx * self->y);
        // v was taken from the display's X here, so dx decides its mirroring and dy that of u.
        if (t->dx <= 0) {
            *v = int16_t(~*v);
        }
        if (t->dy <= 0) {
            *u = int16_t(~*u);
        }
    }
}

void empty(displayio_area_t *a) {
    a->x1 = a->y1 = a->x2 = a->y2 = 0;
    a->next = nullptr;
}

} // namespace

// The shape's type selects its pair of area and pixel functions, and later code reaches the shape
// through these pointers alone. Types and coordinates are checked before anything is allocated,
// and the listener is registered last, so a raise leaves the shape without a half-built parent.
kx_obj_t vectorio_vector_shape_make_new(kx_obj_t shape, kx_obj_t pixel_shader, kx_int_t x, kx_int_t y,
                                        vectorio_event_t *on_dirty) {
    check_shader(pixel_shader);
    vectorio_ishape_t ishape = {shape, nullptr, nullptr};
    if (kx_obj_is_type(shape, &vectorio_circle_type)) {
        ishape.get_area = common_hal_vectorio_circle_get_area;
        ishape.get_pixel = common_hal_vectorio_circle_get_pixel;
    } else if (kx_obj_is_type(shape, &vectorio_rectangle_type)) {
        ishape.get_area = common_hal_vectorio_rectangle_get_area;
        ishape.get_pixel = common_hal_vectorio_rectangle_get_pixel;
    } else if (kx_obj_is_type(shape, &vectorio_polygon_type)) {
        ishape.get_area = common_hal_vectorio_polygon_get_area;
        ishape.get_pixel = common_hal_vectorio_polygon_get_pixel;
    } else {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported %q type"), KX_QSTR_shape);
    }
    const int16_t sx = checked_coordinate(x, KX_QSTR_x);
    const int16_t sy = checked_coordinate(y, KX_QSTR_y);
    auto *self = kx_obj_malloc(vectorio_vector_shape_t, &vectorio_vector_shape_type);
    self->ishape = ishape;
    self->pixel_shader = pixel_shader;
    self->x = sx;
    self->y = sy;
    self->absolute_transform = &null_transform;
    empty(&self->ephemeral_dirty_area);
    // Starts dirty so that the first refresh paints the whole shape.
    self->current_area_dirty = true;
    self->hidden = false;
    self->in_group = false;
    // Reads ishape, x, y and absolute_transform, so these have to be set first.
    screen_area(self, &self->current_area);
    // A shape has one listener slot, and an object already in it means that another vector shape
    // owns the shape. Replacing it would cut that owner off from later changes.
    if (on_dirty->obj != KX_OBJ_NULL) {
        kx_raise_TypeError(KX_ERROR_TEXT("can only have one parent"));
    }
    on_dirty->obj = KX_OBJ_FROM_PTR(self);
    // From now on a change inside the shape, such as new polygon points, reaches set_dirty with
    // this object.
    on_dirty->event = common_hal_vectorio_vector_shape_set_dirty;
    return KX_OBJ_FROM_PTR(self);
}

// Tests a display pixel through the same to_shape and pixel function as painting, so the transform
// counts but hidden does not. Coordinates beyond 16 bits raise instead of returning false.
bool common_hal_vectorio_vector_shape_contains(vectorio_vector_shape_t *self, kx_int_t x, kx_int_t y) {
    const int16_t X = checked_coordinate(x, KX_QSTR_x);
    const int16_t Y = checked_coordinate(y, KX_QSTR_y);
    int16_t u, v;
    to_shape(self, X, Y, &u, &v);
    return self->ishape.get_pixel(self->ishape.shape, u, v) != 0;
}

int16_t common_hal_vectorio_vector_shape_get_x(vectorio_vector_shape_t *self) {
    return self->x;
}

void common_hal_vectorio_vector_shape_set_x(vectorio_vector_shape_t *self, kx_int_t x) {
    const int16_t v = checked_coordinate(x, KX_QSTR_x);
    // An unchanged value causes no redraw. A new one is stored before set_dirty, which works out
    // the new area from it.
    if (v != self->x) {
        self->x = v;
        common_hal_vectorio_vector_shape_set_dirty(KX_OBJ_FROM_PTR(self));
    }
}

int16_t common_hal_vectorio_vector_shape_get_y(vectorio_vector_shape_t *self) {
    return self->y;
}

void common_hal_vectorio_vector_shape_set_y(vectorio_vector_shape_t *self, kx_int_t y) {
    const int16_t v = checked_coordinate(y, KX_QSTR_y);
    if (v != self->y) {
        self->y = v;
        common_hal_vectorio_vector_shape_set_dirty(KX_OBJ_FROM_PTR(self));
    }
}

void common_hal_vectorio_vector_shape_set_location(vectorio_vector_shape_t *self, kx_obj_t location) {
    size_t len = 0;
    kx_obj_t *items = nullptr;
    if (!kx_obj_is_type(location, &kx_type_tuple)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_location,
                                KX_QSTR_tuple, kx_obj_get_type_qstr(location));
    }
    kx_obj_tuple_get(location, &len, &items);
    kx_arg_validate_length(kx_int_t(len), 2, KX_QSTR_location);
    // Both coordinates are checked before either is stored, so a bad y does not leave the shape
    // moved in x. Storing them together also keeps a place where the shape was never shown out of
    // the dirty area, as set_x followed by set_y would not.
    const int16_t x = checked_coordinate(kx_arg_validate_type_int(items[0], KX_QSTR_x), KX_QSTR_x);
    const int16_t y = checked_coordinate(kx_arg_validate_type_int(items[1], KX_QSTR_y), KX_QSTR_y);
    if (x != self->x || y != self->y) {
        self->x = x;
        self->y = y;
        common_hal_vectorio_vector_shape_set_dirty(KX_OBJ_FROM_PTR(self));
    }
}

bool common_hal_vectorio_vector_shape_get_hidden(vectorio_vector_shape_t *self) {
    return self->hidden;
}

// Hiding leaves current_area as it is. The area is marked dirty and redrawn while fill_area skips
// the shape, so what lies behind it can appear.
void common_hal_vectorio_vector_shape_set_hidden(vectorio_vector_shape_t *self, bool hidden) {
    self->hidden = hidden;
    common_hal_vectorio_vector_shape_set_dirty(KX_OBJ_FROM_PTR(self));
}

kx_obj_t common_hal_vectorio_vector_shape_get_pixel_shader(vectorio_vector_shape_t *self) {
    return self->pixel_shader;
}

void common_hal_vectorio_vector_shape_set_pixel_shader(vectorio_vector_shape_t *self, kx_obj_t pixel_shader) {
    check_shader(pixel_shader);
    self->pixel_shader = pixel_shader;
    common_hal_vectorio_vector_shape_set_dirty(KX_OBJ_FROM_PTR(self));
}

void common_hal_vectorio_vector_shape_set_dirty(kx_obj_t self_in) {
    vectorio_vector_shape_t *self = shape_of(self_in);
    displayio_area_t now;
    screen_area(self, &now);
    // current_area still holds the previous place here, so it has to join the dirty area before it
    // is overwritten. Moves before a refresh add up: a shape going from columns 0-10 to 20-30 to
    // 40-50 leaves 0-30 to be redrawn, besides its present place. If the area is the same, as
    // after a change of shader, the flag alone is enough.
    if (!displayio_area_equal(&now, &self->current_area)) {
        displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, &self->ephemeral_dirty_area);
        displayio_area_copy(&now, &self->current_area);
    }
    self->current_area_dirty = true;
}

// Paints the part of area that the shape covers and returns true only if it leaves no pixel of
// area open to what is behind. mask has one bit per pixel of area, set once the pixel is settled,
// and is shared with whatever else paints into the same buffer.
bool vectorio_vector_shape_fill_area(kx_obj_t self_in, const _displayio_colorspace_t *colorspace,
                                     const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    vectorio_vector_shape_t *self = shape_of(self_in);
    displayio_area_t overlap;
    if (self->hidden || !displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    // If the shape's area does not span the whole of area, some pixels stay untouched and the
    // result is false from the start.
    bool full = displayio_area_equal(&overlap, area);
    const uint32_t width = displayio_area_width(area);
    const bool palette = is_palette(self->pixel_shader);
    for (int32_t Y = overlap.y1; Y < overlap.y2; ++Y) {
        for (int32_t X = overlap.x1; X < overlap.x2; ++X) {
            // Pixels are numbered row by row from the corner of area. In an area 16 wide starting
            // at (10, 20), pixel (15, 22) has k = 5 + 16 * 2 = 37, which is bit 5 of mask word 1.
            const uint32_t k = uint32_t(X - area->x1) + width * uint32_t(Y - area->y1);
            // Already settled by something in front. It does not count against full, since nothing
            // behind can show there.
            if ((mask[k / 32] & (uint32_t(1) << (k % 32))) != 0) {
                continue;
            }
            int16_t u, v;
            to_shape(self, int16_t(X), int16_t(Y), &u, &v);
            const uint32_t c = self->ishape.get_pixel(self->ishape.shape, u, v);
            if (c == 0) {
                full = false;
                continue;
            }
            // The pixel functions return the colour index plus 1, with 0 for uncovered, so 1 is
            // taken off before the shader sees it.
            displayio_input_pixel_t input = {c - 1, uint16_t(X), uint16_t(Y), 0, 0, 0};
            displayio_output_pixel_t output = {0, true};
            if (palette) {
                displayio_palette_get_color(KX_OBJ_TO_PTR<displayio_palette_t>(self->pixel_shader),
                                            colorspace, &input, &output);
            } else {
                displayio_colorconverter_convert(
                    KX_OBJ_TO_PTR<displayio_colorconverter_t>(self->pixel_shader), colorspace, &input,
                    &output);
            }
            // The two records differ for a transparent pixel: its mask bit is set, yet it makes
            // full false.
            full = full && output.opaque;
            mask[k / 32] |= uint32_t(1) << (k % 32);
            // A transparent pixel still hides what is behind: it is stored as 0.
            displayio_store_pixel(colorspace, buffer, k, width, output.opaque ? output.pixel : 0);
        }
    }
    return full;
}

// Reports the former and the present place together, whether or not the shape is marked dirty; the
// result is true in either case.
bool vectorio_vector_shape_get_dirty_area(kx_obj_t self_in, displayio_area_t *out_area) {
    vectorio_vector_shape_t *self = shape_of(self_in);
    displayio_area_union(&self->ephemeral_dirty_area, &self->current_area, out_area);
    return true;
}

void vectorio_vector_shape_update_transform(kx_obj_t self_in, const displayio_buffer_transform_t *transform) {
    vectorio_vector_shape_t *self = shape_of(self_in);
    // The pointer is kept and the transform is not copied, so it has to outlive its use here. Null
    // selects null_transform.
    self->absolute_transform = transform != nullptr ? transform : &null_transform;
    common_hal_vectorio_vector_shape_set_dirty(self_in);
}

void vectorio_vector_shape_finish_refresh(kx_obj_t self_in) {
    vectorio_vector_shape_t *self = shape_of(self_in);
    // Skipping the rest also skips the shader's finish_refresh, which is why get_refresh_areas
    // sets the flag when the shader alone has changed.
    if (displayio_area_empty(&self->ephemeral_dirty_area) && !self->current_area_dirty) {
        return;
    }
    empty(&self->ephemeral_dirty_area);
    // Takes the area out of the list that get_refresh_areas linked it into; empty does the same
    // for the other one.
    self->current_area.next = nullptr;
    self->current_area_dirty = false;
    if (is_palette(self->pixel_shader)) {
        displayio_palette_finish_refresh(KX_OBJ_TO_PTR<displayio_palette_t>(self->pixel_shader));
    } else {
        displayio_colorconverter_finish_refresh(
            KX_OBJ_TO_PTR<displayio_colorconverter_t>(self->pixel_shader));
    }
}

// Puts the shape's dirty areas in front of tail and returns the new head. The list is made of the
// shape's own two area fields, so nothing is allocated, and the links hold until finish_refresh
// clears them.
displayio_area_t *vectorio_vector_shape_get_refresh_areas(kx_obj_t self_in, displayio_area_t *tail) {
    vectorio_vector_shape_t *self = shape_of(self_in);
    displayio_area_t *old = &self->ephemeral_dirty_area;
    displayio_area_t *now = &self->current_area;
    if (!self->current_area_dirty && !shader_needs_refresh(self->pixel_shader)) {
        if (!displayio_area_empty(old)) {
            old->next = tail;
            return old;
        }
        return tail;
    }
    if (displayio_area_empty(old)) {
        // The shader may be the only reason for coming here. Without the flag finish_refresh would
        // return early and leave the shader's change pending.
        self->current_area_dirty = true;
        now->next = tail;
        return now;
    }
    displayio_area_t overlap;
    const uint32_t o = displayio_area_compute_overlap(old, now, &overlap) ? displayio_area_size(&overlap) : 0;
    displayio_area_t both;
    displayio_area_union(old, now, &both);
    const uint32_t u = displayio_area_size(&both);
    const uint32_t d = displayio_area_size(old);
    const uint32_t c = displayio_area_size(now);
    // u + o - d - c is the number of pixels in the joint box that belong to neither area; if it
    // exceeds the smaller area, two separate redraws are cheaper. Two 10 by 10 areas at columns 0
    // and 100 waste 1100 + 0 - 200 = 900 > 100 and stay apart. At columns 0 and 2 the sum is 120 +
    // 80 - 200 = 0, so they are merged.
    if (uint32_t(u + o - d - c) > (c < d ? c : d)) {
        now->next = tail;
        old->next = now;
        return old;
    }
    // The joint box goes into the old area, because current_area has to stay the shape's true
    // place for the next comparison in set_dirty.
    displayio_area_copy(&both, old);
    old->next = tail;
    return old;
}

// Returns the former state, so that the caller can tell whether the shape was already in a group.
bool vectorio_vector_shape_set_in_group(kx_obj_t self_in, bool in_group) {
    vectorio_vector_shape_t *self = shape_of(self_in);
    const bool was = self->in_group;
    self->in_group = in_group;
    return was;
}
