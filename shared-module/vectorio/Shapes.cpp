// Areas and pixel functions of circles, rectangles and polygons, and a polygon's points.
//
// Coordinates are 16-bit, but the products and squares are taken in 64 bits, so shapes as large
// as their coordinates allow are drawn exactly.
#include "shared-module/vectorio/Shapes.h"

#include <cstdlib>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Describes what a shape covers in its own coordinates, apart from where it is placed. An area
// function gives a bounding box whose x2 and y2 are exclusive, and the matching pixel function
// returns the stored color_index for a covered point and 0 otherwise. The vector shape calls the
// pair through pointers: the box limits which pixels are visited, and the pixel function picks
// among them. The polygon's point list is the one thing rewritten here, and its change is
// announced through on_dirty.
constexpr kx_int_t kCoordMin = -32768;
constexpr kx_int_t kCoordMax = 32767;

// Radius, width and height are unsigned and reach 65535, more than an area's coordinates hold. The
// extent is cut off instead of wrapping to the other sign: 40000 becomes 32767.
int16_t clamp16(int32_t v) {
    return int16_t(v < kCoordMin ? kCoordMin : v > kCoordMax ? kCoordMax : v);
}

} // namespace

void common_hal_vectorio_circle_get_area(kx_obj_t circle, displayio_area_t *out_area) {
    // A radius of 3 gives -4 to 4 with the upper end exclusive, which takes in the covered columns
    // -3 to 3. With r itself as the upper end, column 3 would be lost.
    const int32_t r = KX_OBJ_TO_PTR<vectorio_circle_t>(circle)->radius;
    *out_area = {clamp16(-r - 1), clamp16(-r - 1), clamp16(r + 1), clamp16(r + 1), nullptr};
}

uint32_t common_hal_vectorio_circle_get_pixel(kx_obj_t circle, int16_t x, int16_t y) {
    const auto *self = KX_OBJ_TO_PTR<vectorio_circle_t>(circle);
    const int64_t r = self->radius;
    const int64_t ax = std::abs(int32_t(x));
    const int64_t ay = std::abs(int32_t(y));
    // The sum settles points near the centre and the two comparisons those outside the box, so
    // squares are needed only in between. For r = 5, (3, 4) has the sum 7 but 25 >= 25, so it is
    // covered; (4, 4) gives 32 and is not.
    if (r >= ax + ay || (r >= ax && r >= ay && r * r >= ax * ax + ay * ay)) {
        return self->color_index;
    }
    return 0;
}

void common_hal_vectorio_rectangle_get_area(kx_obj_t rectangle, displayio_area_t *out_area) {
    const auto *self = KX_OBJ_TO_PTR<vectorio_rectangle_t>(rectangle);
    *out_area = {0, 0, clamp16(self->width), clamp16(self->height), nullptr};
}

uint32_t common_hal_vectorio_rectangle_get_pixel(kx_obj_t rectangle, int16_t x, int16_t y) {
    const auto *self = KX_OBJ_TO_PTR<vectorio_rectangle_t>(rectangle);
    // The far ends are exclusive, as in the area: a 3 by 2 rectangle covers x 0 to 2 and y 0 to 1,
    // and a width or height of 0 covers nothing.
    if (x >= 0 && y >= 0 && x < self->width && y < self->height) {
        return self->color_index;
    }
    return 0;
}

void common_hal_vectorio_polygon_get_area(kx_obj_t polygon, displayio_area_t *out_area) {
    const auto *self = KX_OBJ_TO_PTR<vectorio_polygon_t>(polygon);
    // The limits start reversed so that the first point replaces all four. The largest coordinates
    // then serve as exclusive ends without a + 1, because get_pixel counts no point at the
    // greatest x or y as inside.
    displayio_area_t a = {32767, 32767, -32768, -32768, nullptr};
    for (uint16_t i = 0; i + 1 < self->len; i += 2) {
        const int16_t x = self->points_list[i];
        const int16_t y = self->points_list[i + 1];
        a.x1 = x < a.x1 ? x : a.x1;
        a.y1 = y < a.y1 ? y : a.y1;
        a.x2 = x > a.x2 ? x : a.x2;
        a.y2 = y > a.y2 ? y : a.y2;
    }
    *out_area = a;
}

// The winding number of the polygon around the point, walking its edges; non-zero is inside.
uint32_t common_hal_vectorio_polygon_get_pixel(kx_obj_t polygon, int16_t x, int16_t y) {
    const auto *self = KX_OBJ_TO_PTR<vectorio_polygon_t>(polygon);
    const uint16_t n = uint16_t(self->len / 2);
    if (n == 0) {
        return 0;
    }
    const int16_t *p = self->points_list;
    int winding = 0;
    for (uint16_t i = 0; i < n; ++i) {
        // The last edge runs back to the first point: three points give the edges 0-1, 1-2 and
        // 2-0.
        const uint16_t j = uint16_t((i + 1) % n);
        const int64_t xa = p[2 * i], ya = p[2 * i + 1];
        const int64_t xb = p[2 * j], yb = p[2 * j + 1];
        // Comparing d with e tells, without a division, whether the edge crosses the point's row
        // to the right of the point. For the edge (4, 0) to (4, 4) and the point (1, 2), d = 0 * 2
        // = 0 and e = 4 * -3 = -12, so d > e and the crossing counts.
        const int64_t d = (xb - xa) * (y - ya);
        const int64_t e = (yb - ya) * (x - xa);
        // The smaller y of an edge belongs to it and the larger does not, so a corner between two
        // edges is not counted twice and a horizontal edge counts in neither branch. For falling y
        // the height yb - ya is negative, which turns the comparison round.
        if (ya <= y) {
            if (yb > y && d > e) {
                winding += 1;
            }
        } else if (yb <= y && d < e) {
            winding -= 1;
        }
    }
    return winding != 0 ? self->color_index : 0;
}

void common_hal_vectorio_polygon_set_points(vectorio_polygon_t *self, kx_obj_t points_list) {
    size_t count = 0;
    kx_obj_t *items = nullptr;
    kx_obj_list_get(points_list, &count, &items);
    if (count <= 2) {
        kx_raise_TypeError(KX_ERROR_TEXT("Polygon needs at least 3 points"));
    }
    // len counts coordinates in 16 bits: 0x7FFF points make 65534, and one more point would wrap
    // it to 0.
    if (count > 0x7FFF) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q length must be <= %d"), KX_QSTR_points, 0x7FFF);
    }
    // The old array may move; while the items are checked the polygon has no points.
    self->len = 0;
    self->points_list = static_cast<int16_t *>(m_realloc(self->points_list, count * 2 * sizeof(int16_t)));
    for (size_t i = 0; i < count; ++i) {
        kx_obj_t point = items[i];
        // A raise in this loop leaves len at 0, so half-written coordinates are not read.
        if (!kx_obj_is_type(point, &kx_type_tuple)) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_point,
                                    KX_QSTR_tuple, kx_obj_get_type_qstr(point));
        }
        size_t len = 0;
        kx_obj_t *xy = nullptr;
        kx_obj_tuple_get(point, &len, &xy);
        kx_arg_validate_length(kx_int_t(len), 2, KX_QSTR_point);
        const kx_int_t x = kx_arg_validate_type_int(xy[0], KX_QSTR_x);
        const kx_int_t y = kx_arg_validate_type_int(xy[1], KX_QSTR_y);
        self->points_list[2 * i] = int16_t(kx_arg_validate_int_range(x, kCoordMin, kCoordMax, KX_QSTR_x));
        self->points_list[2 * i + 1] = int16_t(kx_arg_validate_int_range(y, kCoordMin, kCoordMax, KX_QSTR_y));
    }
    // Set after the whole list has passed and before the notification, because the listener
    // measures the polygon again through its area function.
    self->len = uint16_t(2 * count);
    vectorio_notify(self->on_dirty);
}

// Builds a new list of new tuples, so editing the result does not change the polygon; that takes
// set_points.
kx_obj_t common_hal_vectorio_polygon_get_points(vectorio_polygon_t *self) {
    const uint16_t n = uint16_t(self->len / 2);
    kx_obj_t list = kx_obj_new_list(n, nullptr);
    auto *items = KX_OBJ_TO_PTR<kx_obj_list_t>(list)->items;
    for (uint16_t i = 0; i < n; ++i) {
        kx_obj_t xy[2] = {KX_OBJ_NEW_SMALL_INT(self->points_list[2 * i]),
                          KX_OBJ_NEW_SMALL_INT(self->points_list[2 * i + 1])};
        items[i] = kx_obj_new_tuple(2, xy);
    }
    return list;
}
