// Screen rectangles and the mapping from a layer's coordinates to display pixels.
//
// An area covers x1 <= x < x2 and y1 <= y < y2 and is empty when either range is. Areas are
// embedded in the objects that report them (no allocation); `next` chains them into a list that
// is always built by prepending to a tail the caller passes in.
//
// A buffer transform places a layer: (x, y) is where its origin lands on the display, dx and dy
// the display pixels per layer unit along the display's axes (negative when mirrored), and
// transpose_xy says that the layer's x runs along the display's y. Steps and scale are 16-bit, so
// that a group may scale a one-pixel bitmap up to cover a whole panel.
#pragma once

#include <cstdint>

struct displayio_area_t {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
    displayio_area_t *next;
};

struct displayio_buffer_transform_t {
    uint16_t x;
    uint16_t y;
    int16_t dx;
    int16_t dy;
    uint16_t scale;
    uint16_t width;
    uint16_t height;
    bool mirror_x;
    bool mirror_y;
    bool transpose_xy;
};

// The transform of a layer that has no parent: identity.
extern const displayio_buffer_transform_t null_transform;

// Widths and heights are unsigned 16-bit differences.
inline uint16_t displayio_area_width(const displayio_area_t *a) {
    return uint16_t(a->x2 - a->x1);
}
inline uint16_t displayio_area_height(const displayio_area_t *a) {
    return uint16_t(a->y2 - a->y1);
}
inline uint32_t displayio_area_size(const displayio_area_t *a) {
    return uint32_t(displayio_area_width(a)) * displayio_area_height(a);
}
inline bool displayio_area_empty(const displayio_area_t *a) {
    return a->x1 == a->x2 || a->y1 == a->y2;
}

// Copies the four coordinates (not the link).
void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst);
// Puts x1 <= x2 and y1 <= y2.
void displayio_area_canon(displayio_area_t *a);
bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b);
// The bounding box of a and b (an empty one counts as nothing); u may be a or b.
void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u);
// The overlap of a and b into out; false when there is none (out is then partly unset).
bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b,
                                    displayio_area_t *out);
// `original`, a part of `whole`, mirrored and transposed within `whole`.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy,
                                     const displayio_area_t *original, const displayio_area_t *whole,
                                     displayio_area_t *transformed);
