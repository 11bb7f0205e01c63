// The members every vectorio shape has (contains, x, y, hidden, location, pixel_shader), and the
// draw protocol through which groups reach a shape's vector shape.
#include "shared-bindings/vectorio/VectorShape.h"

#include "py/objtuple.h"
#include "py/runtime.h"

// Gives the three shapes their common Python attributes. A shape object is first resolved to its
// vector shape: the draw protocol is looked up on the object, and its draw_get_protocol_self
// returns the instance the common_hal functions work on. The accessors below do this on each call,
// so one set of property objects serves circles, rectangles and polygons although their structs
// differ. The object passed in must provide the draw protocol, since the lookup result is used
// directly.
vectorio_vector_shape_t *vectorio_vector_shape_of(kx_obj_t shape) {
    const auto *proto =
        static_cast<const displayio_draw_protocol_t *>(kx_proto_get(KX_QSTR_protocol_draw, shape));
    return KX_OBJ_TO_PTR<vectorio_vector_shape_t>(proto->draw_get_protocol_self(shape));
}

namespace {

vectorio_vector_shape_t *vs(kx_obj_t shape) {
    return vectorio_vector_shape_of(shape);
}

kx_obj_t shape_contains(kx_obj_t self, kx_obj_t x, kx_obj_t y) {
    return kx_obj_new_bool(
        common_hal_vectorio_vector_shape_contains(vs(self), kx_obj_get_int(x), kx_obj_get_int(y)));
}

kx_obj_t shape_get_x(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_vectorio_vector_shape_get_x(vs(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(shape_get_x_obj, shape_get_x);
kx_obj_t shape_set_x(kx_obj_t self, kx_obj_t x) {
    common_hal_vectorio_vector_shape_set_x(vs(self), kx_obj_get_int(x));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(shape_set_x_obj, shape_set_x);

kx_obj_t shape_get_y(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_vectorio_vector_shape_get_y(vs(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(shape_get_y_obj, shape_get_y);
kx_obj_t shape_set_y(kx_obj_t self, kx_obj_t y) {
    common_hal_vectorio_vector_shape_set_y(vs(self), kx_obj_get_int(y));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(shape_set_y_obj, shape_set_y);

kx_obj_t shape_get_hidden(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_vectorio_vector_shape_get_hidden(vs(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(shape_get_hidden_obj, shape_get_hidden);
// Takes the truth value of whatever is assigned, so 0 and None count as False and 1 as True.
kx_obj_t shape_set_hidden(kx_obj_t self, kx_obj_t hidden) {
    common_hal_vectorio_vector_shape_set_hidden(vs(self), kx_obj_is_true(hidden));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(shape_set_hidden_obj, shape_set_hidden);

// Builds a new tuple from the current x and y; a tuple kept from earlier does not follow the shape
// when it moves.
kx_obj_t shape_get_location(kx_obj_t self) {
    kx_obj_t xy[2] = {KX_OBJ_NEW_SMALL_INT(vs(self)->x), KX_OBJ_NEW_SMALL_INT(vs(self)->y)};
    return kx_obj_new_tuple(2, xy);
}
KX_DEFINE_CONST_FUN_OBJ_1(shape_get_location_obj, shape_get_location);
// The location is passed on as the Python object it is, unlike x and y, which are converted to
// integers in their setters.
kx_obj_t shape_set_location(kx_obj_t self, kx_obj_t location) {
    common_hal_vectorio_vector_shape_set_location(vs(self), location);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(shape_set_location_obj, shape_set_location);

kx_obj_t shape_get_pixel_shader(kx_obj_t self) {
    return common_hal_vectorio_vector_shape_get_pixel_shader(vs(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(shape_get_pixel_shader_obj, shape_get_pixel_shader);
kx_obj_t shape_set_pixel_shader(kx_obj_t self, kx_obj_t shader) {
    common_hal_vectorio_vector_shape_set_pixel_shader(vs(self), shader);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(shape_set_pixel_shader_obj, shape_set_pixel_shader);

} // namespace

// Defined outside the unnamed namespace because the shapes' locals tables in Shapes.cpp refer to
// it by address.
KX_DEFINE_CONST_FUN_OBJ_3(vectorio_vector_shape_contains_obj, shape_contains);

// The initialisers are positional, so their order must follow the fields of
// displayio_draw_protocol_impl_t. The three shape types share this one table.
constexpr displayio_draw_protocol_impl_t vectorio_vector_shape_draw_impl = {
    vectorio_vector_shape_fill_area,         vectorio_vector_shape_get_dirty_area,
    vectorio_vector_shape_update_transform,  vectorio_vector_shape_finish_refresh,
    vectorio_vector_shape_get_refresh_areas, common_hal_vectorio_vector_shape_set_dirty,
    vectorio_vector_shape_set_in_group,
};
constexpr kx_rom_property_t vectorio_vector_shape_x_obj =
    kx_rom_property_getset(&shape_get_x_obj, &shape_set_x_obj);
constexpr kx_rom_property_t vectorio_vector_shape_y_obj =
    kx_rom_property_getset(&shape_get_y_obj, &shape_set_y_obj);
constexpr kx_rom_property_t vectorio_vector_shape_hidden_obj =
    kx_rom_property_getset(&shape_get_hidden_obj, &shape_set_hidden_obj);
constexpr kx_rom_property_t vectorio_vector_shape_location_obj =
    kx_rom_property_getset(&shape_get_location_obj, &shape_set_location_obj);
constexpr kx_rom_property_t vectorio_vector_shape_pixel_shader_obj =
    kx_rom_property_getset(&shape_get_pixel_shader_obj, &shape_set_pixel_shader_obj);

// There is no make_new slot, so Python code cannot construct one, and no locals dictionary: the
// attributes are reached through the circle, rectangle or polygon instead.
KX_DEFINE_CONST_OBJ_TYPE(vectorio_vector_shape_type, KX_QSTR_VectorShape, KX_TYPE_FLAG_NONE);
