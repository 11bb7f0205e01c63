// Area arithmetic for the display tree.
#include "shared-module/displayio/area.h"

#include <algorithm>

// Compares, joins, intersects and mirrors half-open rectangles with 16-bit coordinates. The
// functions keep no state: results go into an area the caller owns, and its list link is left
// untouched.
const displayio_buffer_transform_t null_transform = {
    .x = 0,
    .y = 0,
    .dx = 1,
    .dy = 1,
    .scale = 1,
    .width = 0,
    .height = 0,
    .mirror_x = false,
    .mirror_y = false,
    .transpose_xy = false,
};

void displayio_area_copy(const displayio_area_t *src, displayio_area_t *dst) {
    dst->x1 = src->x1;
    dst->y1 = src->y1;
    dst->x2 = src->x2;
    dst->y2 = src->y2;
}

void displayio_area_canon(displayio_area_t *a) {
    if (a->x1 > a->x2) {
        std::swap(a->x1, a->x2);
    }
    if (a->y1 > a->y2) {
        std::swap(a->y1, a->y2);
    }
}

bool displayio_area_equal(const displayio_area_t *a, const displayio_area_t *b) {
    return a->x1 == b->x1 && a->y1 == b->y1 && a->x2 == b->x2 && a->y2 == b->y2;
}

void displayio_area_union(const displayio_area_t *a, const displayio_area_t *b, displayio_area_t *u) {
    // Without the empty checks, joining (0,0)-(0,0) with (10,10)-(20,20) would stretch the box to
    // the origin instead of giving the second area.
    if (displayio_area_empty(a)) {
        displayio_area_copy(b, u);
        return;
    }
    if (displayio_area_empty(b)) {
        displayio_area_copy(a, u);
        return;
    }
    const displayio_area_t box = {std::min(a->x1, b->x1), std::min(a->y1, b->y1), std::max(a->x2, b->x2),
                                  std::max(a->y2, b->y2), nullptr};
    displayio_area_copy(&box, u);
}

bool displayio_area_compute_overlap(const displayio_area_t *a, const displayio_area_t *b,
                                    displayio_area_t *out) {
    out->x1 = std::max(a->x1, b->x1);
    out->x2 = std::min(a->x2, b->x2);
    // Areas that merely touch do not overlap: 0..10 and 10..20 give x1 = x2 = 10. The y fields are
    // not written on this path, so use the result only after true.
    if (out->x1 >= out->x2) {
        return false;
    }
    out->y1 = std::max(a->y1, b->y1);
    out->y2 = std::min(a->y2, b->y2);
    return out->y1 < out->y2;
}

// Mirroring swaps the roles of the two ends, so x1 stays below x2: within a whole of 0..100,
// 10..30 becomes 70..90. The original is read into locals first, so it may also be the output.
void displayio_area_transform_within(bool mirror_x, bool mirror_y, bool transpose_xy,
                                     const displayio_area_t *original, const displayio_area_t *whole,
                                     displayio_area_t *transformed) {
    int16_t x1 = original->x1;
    int16_t x2 = original->x2;
    int16_t y1 = original->y1;
    int16_t y2 = original->y2;
    if (mirror_x) {
        x1 = int16_t(whole->x1 + whole->x2 - original->x2);
        x2 = int16_t(whole->x1 + whole->x2 - original->x1);
    }
    if (mirror_y) {
        y1 = int16_t(whole->y1 + whole->y2 - original->y2);
        y2 = int16_t(whole->y1 + whole->y2 - original->y1);
    }
    if (transpose_xy) {
        // Each offset from one edge of the whole is carried over to the other axis: with the whole
        // starting at (10,20), x 15..25 becomes y 25..35. The output must not be the whole itself,
        // whose edges are still read after the first write.
        transformed->y1 = int16_t(x1 - whole->x1 + whole->y1);
        transformed->y2 = int16_t(x2 - whole->x1 + whole->y1);
        transformed->x1 = int16_t(y1 - whole->y1 + whole->x1);
        transformed->x2 = int16_t(y2 - whole->y1 + whole->x1);
    } else {
        transformed->x1 = x1;
        transformed->x2 = x2;
        transformed->y1 = y1;
        transformed->y2 = y2;
    }
}
