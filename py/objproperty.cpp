// `property`: a getter, a setter and a deleter that attribute access on instances runs instead
// of reading, storing or removing a member. The class machinery (py/objtype.cpp) and the
// runtime's lookup on native types call the functions; this file only makes the objects.
#include "py/objtype.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

enum { PROXY_GETTER, PROXY_SETTER, PROXY_DELETER, PROXY_COUNT };

// property(fget=None, fset=None, fdel=None, doc=None): the functions only by position; doc is
// accepted and dropped.
kx_obj_t property_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, PROXY_COUNT, true));
    static const kx_arg_t allowed[] = {
        {KX_QSTR_doc, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    };
    kx_arg_val_t vals[1];
    kx_arg_parse_all_kw_array(0, n_kw, args + n_args, allowed, vals);
    auto *self = kx_obj_malloc(kx_obj_property_t, &kx_type_property);
    for (size_t i = 0; i < PROXY_COUNT; ++i) {
        self->proxy[i] = i < n_args ? args[i] : KX_OBJ_NONE;
    }
    return KX_OBJ_FROM_PTR(self);
}

// A copy of the property with one function replaced.
kx_obj_t property_with(kx_obj_t self, size_t which, kx_obj_t fun) {
    auto *copy = kx_obj_malloc(kx_obj_property_t, &kx_type_property);
    *copy = *KX_OBJ_TO_PTR<kx_obj_property_t>(self);
    copy->proxy[which] = fun;
    return KX_OBJ_FROM_PTR(copy);
}

kx_obj_t property_getter(kx_obj_t self, kx_obj_t getter) {
    return property_with(self, PROXY_GETTER, getter);
}
KX_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

kx_obj_t property_setter(kx_obj_t self, kx_obj_t setter) {
    return property_with(self, PROXY_SETTER, setter);
}
KX_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

kx_obj_t property_deleter(kx_obj_t self, kx_obj_t deleter) {
    return property_with(self, PROXY_DELETER, deleter);
}
KX_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

const kx_rom_map_elem_t property_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_getter), KX_ROM_PTR(&property_getter_obj)},
    {KX_ROM_QSTR(KX_QSTR_setter), KX_ROM_PTR(&property_setter_obj)},
    {KX_ROM_QSTR(KX_QSTR_deleter), KX_ROM_PTR(&property_deleter_obj)},
};
KX_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_property, KX_QSTR_property, KX_TYPE_FLAG_NONE, make_new, property_make_new,
                         locals_dict, &property_locals_dict);
