// displayio.Bitmap: construction, subscription by index or (x, y), fill, dirty, deinit, and the
// buffer protocol over the bitmap's words.
#include "shared-bindings/displayio/Bitmap.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/objslice.h"
#include "py/runtime.h"

namespace {

// Checks Python arguments and passes plain numbers to the common_hal bitmap functions. Methods and
// properties other than deinit start with live_bitmap(), which raises for a released bitmap;
// indices then go through pixel_of() and values through checked_value() before a pixel is touched.
// The dimension limit is the largest int16_t, the type in which coordinates travel.
constexpr kx_int_t MAX_DIMENSION = 32767;
// The highest value is then 65535, so bits_for never needs more than 16 bits.
constexpr kx_int_t MAX_VALUE_COUNT = 65536;

displayio_bitmap_t *live_bitmap(kx_obj_t self) {
    auto *bitmap = KX_OBJ_TO_PTR<displayio_bitmap_t>(self);
    if (common_hal_displayio_bitmap_deinited(bitmap)) {
        kx_raise_ValueError(
            KX_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return bitmap;
}

// The smallest of 1, 2, 4, 8, 16 bits that holds value_count - 1.
uint32_t bits_for(kx_int_t value_count) {
    uint32_t bits = 1;
    const uint32_t top = uint32_t(value_count - 1);
    // Needs value_count of at least 1, which bitmap_make_new ensures. For 5 values top is 4: 4 >>
    // 1 and 4 >> 2 aren't zero, 4 >> 4 is, so the answer is 4 bits. For 257, top is 256 and 8 bits
    // fall short, giving 16.
    while (top >> bits) {
        bits = bits < 8 ? bits * 2 : bits + 8;
    }
    return bits;
}

// Zero is a valid width or height and gives a bitmap without pixels. Only the depth derived from
// value_count is passed on, not the count: with 5 values the depth is 4 bits, and checked_value
// later accepts up to 15.
kx_obj_t bitmap_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(3, 3, false));
    const kx_int_t width =
        kx_arg_validate_int_range(kx_obj_get_int(args[0]), 0, MAX_DIMENSION, KX_QSTR_width);
    const kx_int_t height =
        kx_arg_validate_int_range(kx_obj_get_int(args[1]), 0, MAX_DIMENSION, KX_QSTR_height);
    const kx_int_t value_count =
        kx_arg_validate_int_range(kx_obj_get_int(args[2]), 1, MAX_VALUE_COUNT, KX_QSTR_value_count);
    auto *self = kx_obj_malloc(displayio_bitmap_t, type);
    common_hal_displayio_bitmap_construct(self, uint32_t(width), uint32_t(height), bits_for(value_count));
    return KX_OBJ_FROM_PTR(self);
}

// A value for this bitmap's depth (0 .. 2^bits - 1; 32-bit bitmaps take what fits a machine int).
uint32_t checked_value(const displayio_bitmap_t *self, kx_obj_t value) {
    // The shift gives 15 for 4 bits and 65535 for 16. From 31 bits on it could overflow a 32-bit
    // signed integer, so the limit is built from the small-int maximum instead.
    const kx_int_t max =
        self->bits_per_value >= 31 ? KX_SMALL_INT_MAX * 2 + 1 : (kx_int_t(1) << self->bits_per_value) - 1;
    return uint32_t(kx_arg_validate_int_range(kx_obj_get_int(value), 0, max, KX_QSTR_value));
}

[[noreturn]] void index_error(qstr name, kx_int_t max) {
    kx_raise_IndexError_varg(KX_ERROR_TEXT("%q must be %d-%d"), name, 0, int(max));
}

kx_int_t checked_coordinate(kx_obj_t value, kx_int_t limit, qstr name) {
    const kx_int_t v = kx_obj_get_int(value);
    if (v < 0 || v >= limit) {
        index_error(name, limit - 1);
    }
    return v;
}

// The pixel an index names: an integer counts along the rows, a 2-sequence is (x, y).
void pixel_of(const displayio_bitmap_t *self, kx_obj_t index, int16_t *x, int16_t *y) {
    kx_int_t i;
    if (kx_obj_get_int_maybe(index, &i)) {
        // Widened before multiplying; 32767 * 32767 is 1073676289, which still fits 32 bits.
        const kx_int_t n = kx_int_t(self->width) * self->height;
        // Also protects the division below: with width 0, n is 0 and every index is refused. With
        // width 10, index 23 passes and gives x = 3, y = 2.
        if (i < 0 || i >= n) {
            index_error(KX_QSTR_index, n - 1);
        }
        *x = int16_t(i % self->width);
        *y = int16_t(i / self->width);
        return;
    }
    kx_obj_t *items;
    // Reached for anything that isn't an integer; the sequence must have exactly two items.
    kx_obj_get_array_fixed_n(index, 2, &items);
    *x = int16_t(checked_coordinate(items[0], self->width, KX_QSTR_x));
    *y = int16_t(checked_coordinate(items[1], self->height, KX_QSTR_y));
}

// One function serves reading, writing and deleting, told apart by value: KX_OBJ_SENTINEL asks for
// a read, KX_OBJ_NULL for a delete, and another object is the value to store. Storing None counts
// as a delete and is refused.
kx_obj_t bitmap_subscr(kx_obj_t self_in, kx_obj_t index, kx_obj_t value) {
    displayio_bitmap_t *self = live_bitmap(self_in);
    if (kx_obj_is_slice(index)) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("Slices not supported"));
    }
    if (value == KX_OBJ_NULL || value == KX_OBJ_NONE) {
        kx_raise_AttributeError(KX_ERROR_TEXT("Cannot delete values"));
    }
    int16_t x;
    int16_t y;
    pixel_of(self, index, &x, &y);
    if (value == KX_OBJ_SENTINEL) {
        return kx_obj_new_int_from_uint(common_hal_displayio_bitmap_get_pixel(self, x, y));
    }
    common_hal_displayio_bitmap_set_pixel(self, x, y, checked_value(self, value));
    return KX_OBJ_NONE;
}

int bitmap_get_buffer(kx_obj_t self_in, kx_buffer_info_t *bufinfo, unsigned flags) {
    auto *self = KX_OBJ_TO_PTR<displayio_bitmap_t>(self_in);
    // A nonzero return refuses the request; reading a read-only bitmap's buffer is still allowed.
    if ((flags & KX_BUFFER_WRITE) && self->read_only) {
        return 1;
    }
    bufinfo->buf = self->data;
    // stride counts 32-bit words per row, hence the 4: stride 3 and height 10 make 120 bytes.
    bufinfo->len = size_t(self->stride) * self->height * 4;
    // Depths below 8 bits are also shown as bytes, so one item then holds several packed pixels.
    bufinfo->typecode = self->bits_per_value == 16 ? 'H' : self->bits_per_value == 32 ? 'I' : 'B';
    return 0;
}

kx_obj_t bitmap_get_width(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(live_bitmap(self)->width);
}
KX_DEFINE_CONST_FUN_OBJ_1(bitmap_get_width_obj, bitmap_get_width);
// With a getter alone, width is read-only, as are height and bits_per_value.
constexpr kx_rom_property_t bitmap_width_obj = kx_rom_property_getter(&bitmap_get_width_obj);

kx_obj_t bitmap_get_height(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(live_bitmap(self)->height);
}
KX_DEFINE_CONST_FUN_OBJ_1(bitmap_get_height_obj, bitmap_get_height);
constexpr kx_rom_property_t bitmap_height_obj = kx_rom_property_getter(&bitmap_get_height_obj);

kx_obj_t bitmap_get_bits_per_value(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(live_bitmap(self)->bits_per_value);
}
KX_DEFINE_CONST_FUN_OBJ_1(bitmap_get_bits_per_value_obj, bitmap_get_bits_per_value);
constexpr kx_rom_property_t bitmap_bits_per_value_obj =
    kx_rom_property_getter(&bitmap_get_bits_per_value_obj);

kx_obj_t bitmap_fill(kx_obj_t self_in, kx_obj_t value) {
    displayio_bitmap_t *self = live_bitmap(self_in);
    common_hal_displayio_bitmap_fill(self, checked_value(self, value));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(bitmap_fill_obj, bitmap_fill);

// A plain cast could wrap, turning 40000 into -25536; this gives 32767.
int16_t clamped(kx_int_t v) {
    return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

const kx_arg_t dirty_args[] = {
    {KX_QSTR_x1, KX_ARG_INT, {.u_int = 0}},
    {KX_QSTR_y1, KX_ARG_INT, {.u_int = 0}},
    {KX_QSTR_x2, KX_ARG_INT, {.u_int = -1}},
    {KX_QSTR_y2, KX_ARG_INT, {.u_int = -1}},
};

// Without arguments the area is the whole bitmap, from (0, 0) to (width, height). An explicit -1
// for x2 or y2 can't be told from an omitted one and also means the far edge.
kx_obj_t bitmap_dirty(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    displayio_bitmap_t *self = live_bitmap(args[0]);
    kx_arg_val_t vals[std::size(dirty_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, dirty_args, vals);
    const kx_int_t x2 = vals[2].u_int == -1 ? self->width : vals[2].u_int;
    const kx_int_t y2 = vals[3].u_int == -1 ? self->height : vals[3].u_int;
    const displayio_area_t area = {clamped(vals[0].u_int), clamped(vals[1].u_int), clamped(x2), clamped(y2),
                                   nullptr};
    displayio_bitmap_set_dirty_area(self, &area);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(bitmap_dirty_obj, 1, bitmap_dirty);

// Doesn't go through live_bitmap, so a second deinit() isn't met with the deinitialised error
// here.
kx_obj_t bitmap_deinit(kx_obj_t self) {
    // A read-only bitmap belongs to the firmware (a font's glyphs): it stays.
    if (KX_OBJ_TO_PTR<displayio_bitmap_t>(self)->read_only) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Read-only"));
    }
    common_hal_displayio_bitmap_deinit(KX_OBJ_TO_PTR<displayio_bitmap_t>(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(bitmap_deinit_obj, bitmap_deinit);

const kx_rom_map_elem_t bitmap_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_height), KX_ROM_PTR(&bitmap_height_obj)},
    {KX_ROM_QSTR(KX_QSTR_width), KX_ROM_PTR(&bitmap_width_obj)},
    {KX_ROM_QSTR(KX_QSTR_bits_per_value), KX_ROM_PTR(&bitmap_bits_per_value_obj)},
    {KX_ROM_QSTR(KX_QSTR_fill), KX_ROM_PTR(&bitmap_fill_obj)},
    {KX_ROM_QSTR(KX_QSTR_dirty), KX_ROM_PTR(&bitmap_dirty_obj)},
    {KX_ROM_QSTR(KX_QSTR_deinit), KX_ROM_PTR(&bitmap_deinit_obj)},
};
KX_DEFINE_CONST_DICT(bitmap_locals_dict, bitmap_locals_table);

} // namespace

// Connects `bitmap[...]` to bitmap_subscr and buffer requests to bitmap_get_buffer; named members
// come from the locals dictionary.
KX_DEFINE_CONST_OBJ_TYPE(displayio_bitmap_type, KX_QSTR_Bitmap, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         bitmap_make_new, subscr, bitmap_subscr, buffer, bitmap_get_buffer, locals_dict,
                         &bitmap_locals_dict);
