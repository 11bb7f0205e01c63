// The root class `object`.
//
// `object()` makes a featureless object. The dictionary holds the methods every class inherits
// at the end of a super() walk: __init__ does nothing, __new__ makes a bare instance,
// __setattr__ / __delattr__ change an instance's members directly, bypassing the class's own
// accessors (so a __setattr__ can call them to do the actual store), and __init_subclass__, the
// hook a new class calls on its bases, does nothing (and takes no class keywords).
#include "py/objtype.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

kx_obj_t object_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 0, false));
    return KX_OBJ_FROM_PTR(kx_obj_malloc(kx_obj_base_t, &kx_type_object));
}

kx_obj_t object___init__(kx_obj_t self) {
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// object.__new__(cls, ...): further arguments are for __init__ and the native constructor.
kx_obj_t object___new__(size_t n_args, const kx_obj_t *args) {
    if (!kx_obj_is_type_object(args[0]) ||
        !kx_obj_type_is_user_class(KX_OBJ_TO_PTR<kx_obj_type_t>(args[0]))) {
        kx_raise_TypeError(KX_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    return kx_obj_new_instance(KX_OBJ_TO_PTR<kx_obj_type_t>(args[0]), nullptr);
}
KX_DEFINE_CONST_FUN_OBJ_VAR(object___new___fun_obj, 1, object___new__);
KX_DEFINE_CONST_STATICMETHOD_OBJ(object___new___obj, &object___new___fun_obj);

// The member map of self and the member name; self must be an instance of a run-time class.
kx_map_t *members_of(kx_obj_t self) {
    if (!kx_obj_is_instance(self)) {
        kx_raise_TypeError(KX_ERROR_TEXT("arg must be user-type"));
    }
    return &KX_OBJ_TO_PTR<kx_obj_instance_t>(self)->members;
}

kx_obj_t member_key(kx_obj_t name) {
    if (!kx_obj_is_str(name)) {
        kx_raise_TypeError(nullptr);
    }
    return KX_OBJ_NEW_QSTR(kx_obj_str_get_qstr(name));
}

kx_obj_t object___setattr__(kx_obj_t self, kx_obj_t name, kx_obj_t value) {
    kx_map_t *members = members_of(self);
    kx_map_lookup(members, member_key(name), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

kx_obj_t object___delattr__(kx_obj_t self, kx_obj_t name) {
    kx_map_t *members = members_of(self);
    if (kx_map_lookup(members, member_key(name), KX_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        kx_raise_AttributeError(KX_ERROR_TEXT("no such attribute"));
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

// object.__init_subclass__(): the end of the chain of __init_subclass__ hooks; keywords of the
// class statement that no hook took are an error here.
kx_obj_t object___init_subclass__(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    if (n_args > 1 || (kw_args != nullptr && kw_args->used != 0)) {
        kx_raise_TypeError(KX_ERROR_TEXT("__init_subclass__() takes no arguments"));
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(object___init_subclass___fun_obj, 1, object___init_subclass__);
KX_DEFINE_CONST_CLASSMETHOD_OBJ(object___init_subclass___obj, &object___init_subclass___fun_obj);

const kx_rom_map_elem_t object_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR___init__), KX_ROM_PTR(&object___init___obj)},
    {KX_ROM_QSTR(KX_QSTR___new__), KX_ROM_PTR(&object___new___obj)},
    {KX_ROM_QSTR(KX_QSTR___setattr__), KX_ROM_PTR(&object___setattr___obj)},
    {KX_ROM_QSTR(KX_QSTR___delattr__), KX_ROM_PTR(&object___delattr___obj)},
    {KX_ROM_QSTR(KX_QSTR___init_subclass__), KX_ROM_PTR(&object___init_subclass___obj)},
};
KX_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_object, KX_QSTR_object, KX_TYPE_FLAG_NONE, make_new, object_make_new,
                         locals_dict, &object_locals_dict);
