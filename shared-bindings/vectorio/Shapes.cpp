// vectorio.Circle, vectorio.Rectangle and vectorio.Polygon: construction (every argument by
// keyword), their own properties, and the draw protocol that makes them group members.
#include "shared-bindings/vectorio/Shapes.h"

#include <cstdlib>
#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "shared-bindings/vectorio/VectorShape.h"

namespace {

// Builds the Python face of the three shapes. A constructor parses keywords, fills the shape's own
// fields and then creates a vector shape that takes the pixel shader, the position and the address
// of on_dirty. Size and colour setters store the new value and then call vectorio_notify with
// on_dirty; the polygon's points go through common_hal_vectorio_polygon_set_points instead. The
// shared properties reach the vector shape through draw_self. The enum gives positions in
// rectangle_args only; the circle and polygon have one argument fewer and use literal indices.
enum { ARG_pixel_shader, ARG_size1, ARG_size2, ARG_x, ARG_y, ARG_color_index };

// The 16-bit stored colour index (index + 1) and its getter's answer.
uint16_t stored_index(kx_int_t index) {
    // Index 0 is stored as 1. The cast keeps the low 16 bits, so 65535 and -1 are both stored as
    // 0.
    return uint16_t(index + 1);
}
kx_obj_t index_obj(uint16_t stored) {
    // The subtraction is done in int, so a stored 0 gives -1; the cast turns that into 65535
    // rather than handing Python a negative number.
    return KX_OBJ_NEW_SMALL_INT(uint16_t(stored - 1));
}

// radius, width and height keep the absolute value of the 16-bit integer given.
uint16_t size_value(kx_obj_t value) {
    // Only the low 16 bits count, read as signed: -5 gives 5 and 0 stays 0. Widening to 32 bits
    // before abs lets -32768 become 32768, which fits the unsigned result. The setters use this;
    // the constructors require at least 1 instead.
    return uint16_t(std::abs(int32_t(int16_t(kx_obj_get_int(value)))));
}

// T has to be the struct that self really is, since nothing here checks it; the accessors below
// rely on being listed only in their own type's table.
template <typename T> T *of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<T>(self);
}

// Instantiated for each shape struct and stored in that type's draw protocol, where
// vectorio_vector_shape_of calls it. It returns what the constructor put in
// draw_protocol_instance, so it has a usable result only once construction is complete.
template <typename T> kx_obj_t draw_self(kx_obj_t self) {
    return of<T>(self)->draw_protocol_instance;
}

// ---- Circle ---------------------------------------------------------------------------------

const kx_arg_t circle_args[] = {
    {KX_QSTR_pixel_shader, KX_ARG_OBJ | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_radius, KX_ARG_INT | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_x, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_y, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_color_index, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
};

// The numbers into vals follow the order of circle_args, so a new or moved table row means
// changing them too. The radius is checked before allocation, so a value below 1 raises without
// creating an object.
kx_obj_t circle_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(circle_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, circle_args, vals);
    const kx_int_t radius = kx_arg_validate_int_min(vals[1].u_int, 1, KX_QSTR_radius);
    auto *self = kx_obj_malloc(vectorio_circle_t, type);
    self->radius = uint16_t(radius);
    self->color_index = stored_index(vals[4].u_int);
    // Cleared before its address is handed to the vector shape. Doing this after the call would
    // wipe out any callback registered during it, and the setters would then notify nobody.
    self->on_dirty = {KX_OBJ_NULL, nullptr};
    self->draw_protocol_instance = vectorio_vector_shape_make_new(
        KX_OBJ_FROM_PTR(self), vals[0].u_obj, vals[2].u_int, vals[3].u_int, &self->on_dirty);
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t circle_get_radius(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(of<vectorio_circle_t>(self)->radius);
}
KX_DEFINE_CONST_FUN_OBJ_1(circle_get_radius_obj, circle_get_radius);
// The size is stored before the notification, so a listener that reads the circle sees the new
// radius. Unlike the constructor, this takes 0 and negative values: -7 is stored as 7.
kx_obj_t circle_set_radius(kx_obj_t self, kx_obj_t radius) {
    of<vectorio_circle_t>(self)->radius = size_value(radius);
    vectorio_notify(of<vectorio_circle_t>(self)->on_dirty);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(circle_set_radius_obj, circle_set_radius);
constexpr kx_rom_property_t circle_radius_obj =
    kx_rom_property_getset(&circle_get_radius_obj, &circle_set_radius_obj);

kx_obj_t circle_get_color_index(kx_obj_t self) {
    return index_obj(of<vectorio_circle_t>(self)->color_index);
}
KX_DEFINE_CONST_FUN_OBJ_1(circle_get_color_index_obj, circle_get_color_index);
kx_obj_t circle_set_color_index(kx_obj_t self, kx_obj_t index) {
    of<vectorio_circle_t>(self)->color_index = stored_index(kx_obj_get_int(index));
    vectorio_notify(of<vectorio_circle_t>(self)->on_dirty);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(circle_set_color_index_obj, circle_set_color_index);
constexpr kx_rom_property_t circle_color_index_obj =
    kx_rom_property_getset(&circle_get_color_index_obj, &circle_set_color_index_obj);

// Only radius and color_index belong to the circle; the other entries are objects shared by the
// three shapes, which find their data through the draw protocol instead of the circle's struct.
const kx_rom_map_elem_t circle_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_contains), KX_ROM_PTR(&vectorio_vector_shape_contains_obj)},
    {KX_ROM_QSTR(KX_QSTR_radius), KX_ROM_PTR(&circle_radius_obj)},
    {KX_ROM_QSTR(KX_QSTR_x), KX_ROM_PTR(&vectorio_vector_shape_x_obj)},
    {KX_ROM_QSTR(KX_QSTR_y), KX_ROM_PTR(&vectorio_vector_shape_y_obj)},
    {KX_ROM_QSTR(KX_QSTR_hidden), KX_ROM_PTR(&vectorio_vector_shape_hidden_obj)},
    {KX_ROM_QSTR(KX_QSTR_color_index), KX_ROM_PTR(&circle_color_index_obj)},
    {KX_ROM_QSTR(KX_QSTR_location), KX_ROM_PTR(&vectorio_vector_shape_location_obj)},
    {KX_ROM_QSTR(KX_QSTR_pixel_shader), KX_ROM_PTR(&vectorio_vector_shape_pixel_shader_obj)},
};
KX_DEFINE_CONST_DICT(circle_locals_dict, circle_locals_table);

// The first field is the name kx_proto_get is asked for, the second yields the vector shape of a
// circle, and the third is the operation table common to the three shapes.
constexpr displayio_draw_protocol_t circle_draw_protocol = {
    KX_QSTR_protocol_draw, draw_self<vectorio_circle_t>, &vectorio_vector_shape_draw_impl};

// ---- Rectangle ------------------------------------------------------------------------------

const kx_arg_t rectangle_args[] = {
    {KX_QSTR_pixel_shader, KX_ARG_OBJ | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_width, KX_ARG_INT | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_height, KX_ARG_INT | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_x, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_y, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_color_index, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
};

// Both sizes are validated before allocation, width first, so with both below 1 the error names
// width. The minimum of 1 holds only here; a later assignment may set a size to 0.
kx_obj_t rectangle_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(rectangle_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, rectangle_args, vals);
    const kx_int_t width = kx_arg_validate_int_min(vals[ARG_size1].u_int, 1, KX_QSTR_width);
    const kx_int_t height = kx_arg_validate_int_min(vals[ARG_size2].u_int, 1, KX_QSTR_height);
    auto *self = kx_obj_malloc(vectorio_rectangle_t, type);
    self->width = uint16_t(width);
    self->height = uint16_t(height);
    self->color_index = stored_index(vals[ARG_color_index].u_int);
    self->on_dirty = {KX_OBJ_NULL, nullptr};
    self->draw_protocol_instance =
        vectorio_vector_shape_make_new(KX_OBJ_FROM_PTR(self), vals[ARG_pixel_shader].u_obj, vals[ARG_x].u_int,
                                       vals[ARG_y].u_int, &self->on_dirty);
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t rectangle_get_width(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(of<vectorio_rectangle_t>(self)->width);
}
KX_DEFINE_CONST_FUN_OBJ_1(rectangle_get_width_obj, rectangle_get_width);
// Assigning -20 stores 20: the sign is dropped and x is left as it is, so a negative width does
// not extend the rectangle to the other side.
kx_obj_t rectangle_set_width(kx_obj_t self, kx_obj_t width) {
    of<vectorio_rectangle_t>(self)->width = size_value(width);
    vectorio_notify(of<vectorio_rectangle_t>(self)->on_dirty);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(rectangle_set_width_obj, rectangle_set_width);
constexpr kx_rom_property_t rectangle_width_obj =
    kx_rom_property_getset(&rectangle_get_width_obj, &rectangle_set_width_obj);

kx_obj_t rectangle_get_height(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(of<vectorio_rectangle_t>(self)->height);
}
KX_DEFINE_CONST_FUN_OBJ_1(rectangle_get_height_obj, rectangle_get_height);
kx_obj_t rectangle_set_height(kx_obj_t self, kx_obj_t height) {
    of<vectorio_rectangle_t>(self)->height = size_value(height);
    vectorio_notify(of<vectorio_rectangle_t>(self)->on_dirty);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(rectangle_set_height_obj, rectangle_set_height);
constexpr kx_rom_property_t rectangle_height_obj =
    kx_rom_property_getset(&rectangle_get_height_obj, &rectangle_set_height_obj);

kx_obj_t rectangle_get_color_index(kx_obj_t self) {
    return index_obj(of<vectorio_rectangle_t>(self)->color_index);
}
KX_DEFINE_CONST_FUN_OBJ_1(rectangle_get_color_index_obj, rectangle_get_color_index);
kx_obj_t rectangle_set_color_index(kx_obj_t self, kx_obj_t index) {
    of<vectorio_rectangle_t>(self)->color_index = stored_index(kx_obj_get_int(index));
    vectorio_notify(of<vectorio_rectangle_t>(self)->on_dirty);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(rectangle_set_color_index_obj, rectangle_set_color_index);
constexpr kx_rom_property_t rectangle_color_index_obj =
    kx_rom_property_getset(&rectangle_get_color_index_obj, &rectangle_set_color_index_obj);

// Adds width, height and color_index to the shared members. Their accessors cast to
// vectorio_rectangle_t, so these three entries must not be reused in another shape's table.
const kx_rom_map_elem_t rectangle_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_contains), KX_ROM_PTR(&vectorio_vector_shape_contains_obj)},
    {KX_ROM_QSTR(KX_QSTR_x), KX_ROM_PTR(&vectorio_vector_shape_x_obj)},
    {KX_ROM_QSTR(KX_QSTR_y), KX_ROM_PTR(&vectorio_vector_shape_y_obj)},
    {KX_ROM_QSTR(KX_QSTR_hidden), KX_ROM_PTR(&vectorio_vector_shape_hidden_obj)},
    {KX_ROM_QSTR(KX_QSTR_color_index), KX_ROM_PTR(&rectangle_color_index_obj)},
    {KX_ROM_QSTR(KX_QSTR_width), KX_ROM_PTR(&rectangle_width_obj)},
    {KX_ROM_QSTR(KX_QSTR_height), KX_ROM_PTR(&rectangle_height_obj)},
    {KX_ROM_QSTR(KX_QSTR_location), KX_ROM_PTR(&vectorio_vector_shape_location_obj)},
    {KX_ROM_QSTR(KX_QSTR_pixel_shader), KX_ROM_PTR(&vectorio_vector_shape_pixel_shader_obj)},
};
KX_DEFINE_CONST_DICT(rectangle_locals_dict, rectangle_locals_table);

constexpr displayio_draw_protocol_t rectangle_draw_protocol = {
    KX_QSTR_protocol_draw, draw_self<vectorio_rectangle_t>, &vectorio_vector_shape_draw_impl};

// ---- Polygon --------------------------------------------------------------------------------

const kx_arg_t polygon_args[] = {
    {KX_QSTR_pixel_shader, KX_ARG_OBJ | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_points, KX_ARG_OBJ | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_x, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_y, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_color_index, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
};

// Accepts exactly a list; a tuple of points raises TypeError naming the argument. It returns its
// argument so that the check can wrap the value being passed on.
kx_obj_t checked_points(kx_obj_t points) {
    return kx_arg_validate_type(points, &kx_type_list, KX_QSTR_points);
}

// The list type is checked before allocation. The points are then set through the same function
// the property setter uses, so construction and assignment treat them alike.
kx_obj_t polygon_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(polygon_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, polygon_args, vals);
    kx_obj_t points = checked_points(vals[1].u_obj);
    auto *self = kx_obj_malloc(vectorio_polygon_t, type);
    // The point fields and on_dirty get defined empty values first, since
    // common_hal_vectorio_polygon_set_points works on this same object and would otherwise be
    // handed whatever the allocation contained.
    self->points_list = nullptr;
    self->len = 0;
    self->on_dirty = {KX_OBJ_NULL, nullptr};
    common_hal_vectorio_polygon_set_points(self, points);
    self->color_index = stored_index(vals[4].u_int);
    self->draw_protocol_instance = vectorio_vector_shape_make_new(
        KX_OBJ_FROM_PTR(self), vals[0].u_obj, vals[2].u_int, vals[3].u_int, &self->on_dirty);
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t polygon_get_points(kx_obj_t self) {
    return common_hal_vectorio_polygon_get_points(of<vectorio_polygon_t>(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(polygon_get_points_obj, polygon_get_points);
// No vectorio_notify here, unlike the other setters: storing the points and whatever follows from
// it is left to common_hal_vectorio_polygon_set_points. A wrong type raises before the polygon is
// touched.
kx_obj_t polygon_set_points(kx_obj_t self, kx_obj_t points) {
    common_hal_vectorio_polygon_set_points(of<vectorio_polygon_t>(self), checked_points(points));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(polygon_set_points_obj, polygon_set_points);
constexpr kx_rom_property_t polygon_points_obj =
    kx_rom_property_getset(&polygon_get_points_obj, &polygon_set_points_obj);

kx_obj_t polygon_get_color_index(kx_obj_t self) {
    return index_obj(of<vectorio_polygon_t>(self)->color_index);
}
KX_DEFINE_CONST_FUN_OBJ_1(polygon_get_color_index_obj, polygon_get_color_index);
kx_obj_t polygon_set_color_index(kx_obj_t self, kx_obj_t index) {
    of<vectorio_polygon_t>(self)->color_index = stored_index(kx_obj_get_int(index));
    vectorio_notify(of<vectorio_polygon_t>(self)->on_dirty);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(polygon_set_color_index_obj, polygon_set_color_index);
constexpr kx_rom_property_t polygon_color_index_obj =
    kx_rom_property_getset(&polygon_get_color_index_obj, &polygon_set_color_index_obj);

const kx_rom_map_elem_t polygon_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_contains), KX_ROM_PTR(&vectorio_vector_shape_contains_obj)},
    {KX_ROM_QSTR(KX_QSTR_points), KX_ROM_PTR(&polygon_points_obj)},
    {KX_ROM_QSTR(KX_QSTR_x), KX_ROM_PTR(&vectorio_vector_shape_x_obj)},
    {KX_ROM_QSTR(KX_QSTR_y), KX_ROM_PTR(&vectorio_vector_shape_y_obj)},
    {KX_ROM_QSTR(KX_QSTR_hidden), KX_ROM_PTR(&vectorio_vector_shape_hidden_obj)},
    {KX_ROM_QSTR(KX_QSTR_color_index), KX_ROM_PTR(&polygon_color_index_obj)},
    {KX_ROM_QSTR(KX_QSTR_location), KX_ROM_PTR(&vectorio_vector_shape_location_obj)},
    {KX_ROM_QSTR(KX_QSTR_pixel_shader), KX_ROM_PTR(&vectorio_vector_shape_pixel_shader_obj)},
};
KX_DEFINE_CONST_DICT(polygon_locals_dict, polygon_locals_table);

constexpr displayio_draw_protocol_t polygon_draw_protocol = {
    KX_QSTR_protocol_draw, draw_self<vectorio_polygon_t>, &vectorio_vector_shape_draw_impl};

} // namespace

// The accessor flag accompanies the property objects in the locals dictionaries;
// vectorio_vector_shape_type, which has no such dictionary, goes without it. The protocol slot is
// what lets vectorio_vector_shape_of work on instances of these types.
KX_DEFINE_CONST_OBJ_TYPE(vectorio_circle_type, KX_QSTR_Circle, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         circle_make_new, protocol, &circle_draw_protocol, locals_dict, &circle_locals_dict);
KX_DEFINE_CONST_OBJ_TYPE(vectorio_rectangle_type, KX_QSTR_Rectangle, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         rectangle_make_new, protocol, &rectangle_draw_protocol, locals_dict,
                         &rectangle_locals_dict);
KX_DEFINE_CONST_OBJ_TYPE(vectorio_polygon_type, KX_QSTR_Polygon, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         polygon_make_new, protocol, &polygon_draw_protocol, locals_dict,
                         &polygon_locals_dict);
