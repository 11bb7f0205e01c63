// Classes made at run time, their instances, and the types that serve them: `type`, `object`,
// `super` and `property`.
//
// A class statement (or type(name, bases, dict)) makes a heap type record whose slots are the
// instance functions below and whose locals dictionary is the class dictionary. Its instances are
// kx_obj_instance_t: a member map and, when the class derives from a native type, one handle for
// the native object made for the instance (its "sub-object"). Operators, attribute access,
// printing, calls and iteration on an instance look up the matching special method by a
// depth-first, left-to-right walk of the class and its bases (kx_obj_class_lookup); a native base
// that implements the operation in a slot answers with KX_OBJ_SENTINEL, and the operation is then
// applied to the sub-object.
//
// Native methods found in a native base are bound to the sub-object, never to the instance, so a
// native method always receives an object of its own type. Native code that receives an
// instance as an ordinary argument reaches its native object with kx_obj_cast_to_native_base.
#pragma once

#include <cstddef>

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

// An instance of a run-time class.
struct kx_obj_instance_t {
    kx_obj_base_t base; // the class
    kx_map_t members;   // the attribute dictionary, keys are qstr handles
    // Present only when the class has a native base: the native object, or the placeholder
    // until it has been made (by super().__init__() or after __init__ returns).
    kx_obj_t subobj[];
};

// `super(type, obj)`: attribute loads search the bases of `type` on behalf of `obj`.
struct kx_obj_super_t {
    kx_obj_base_t base; // kx_type_super
    const kx_obj_type_t *type;
    kx_obj_t obj; // an instance, or a class for class methods
};

// `property(fget, fset, fdel)`; absent functions are None.
struct kx_obj_property_t {
    kx_obj_base_t base; // kx_type_property
    kx_obj_t proxy[3];  // getter, setter, deleter
};

extern const kx_obj_type_t kx_type_super;
extern const kx_obj_type_t kx_type_property;

// A property in read-only memory: the layout of kx_obj_property_t with constant accessors, for
// the locals tables of native types.
struct kx_rom_property_t {
    kx_obj_base_t base;
    kx_rom_obj_t proxy[3];
};
static_assert(sizeof(kx_rom_property_t) == sizeof(kx_obj_property_t));
constexpr kx_rom_property_t kx_rom_property_getter(const void *getter) {
    return {{&kx_type_property},
            {KX_ROM_PTR(getter), KX_ROM_IMMEDIATE(KX_OBJ_NONE), KX_ROM_IMMEDIATE(KX_OBJ_NONE)}};
}
constexpr kx_rom_property_t kx_rom_property_getset(const void *getter, const void *setter) {
    return {{&kx_type_property}, {KX_ROM_PTR(getter), KX_ROM_PTR(setter), KX_ROM_IMMEDIATE(KX_OBJ_NONE)}};
}

// ---------------------------------------------------------------------------------------------
// Type objects.

// A type record: a handle whose type is `type`.
inline bool kx_obj_is_type_object(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_type);
}
// A type made at run time (its instances are kx_obj_instance_t).
inline bool kx_obj_type_is_user_class(const kx_obj_type_t *type) {
    return (type->flags & KX_TYPE_FLAG_USER_CLASS) != 0;
}
// An instance of a run-time class.
inline bool kx_obj_is_instance(kx_obj_t o) {
    return kx_obj_is_obj(o) && o != KX_OBJ_NULL &&
           kx_obj_type_is_user_class(KX_OBJ_TO_PTR<kx_obj_base_t>(o)->type);
}

// type(x) with one argument, type(name, bases, dict) with three.
kx_obj_t type_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args);

// ---------------------------------------------------------------------------------------------
// The method-resolution walk.

// One walk. dest[0] and dest[1] must be null on entry; on success dest holds the member as the
// attribute protocol returns it (function and self for a method), or dest[0] is KX_OBJ_SENTINEL
// when a native base implements `slot` and the operation belongs to the native sub-object.
struct kx_class_lookup_data_t {
    kx_obj_t obj;        // the instance, the class for a class-level lookup, or null
    qstr attr;           // the name looked for
    kx_slot_kind_t slot; // the native slot that answers too, KX_SLOT_COUNT for none
    kx_obj_t *dest;
    bool is_type; // a lookup on a class rather than an instance
    // Out: the type whose dictionary held the member (null when nothing was found, or for the
    // native sentinel).
    const kx_obj_type_t *found_in;
};
void kx_obj_class_lookup(kx_class_lookup_data_t *lookup, const kx_obj_type_t *type);

// The base of a type: null, a type, or a tuple of types.
kx_obj_t kx_obj_type_get_parent(const kx_obj_type_t *type);

// Applies what an instance-level walk found in the dictionary of found_in, for obj: a property
// gives its getter's result, a value with __get__ gives value.__get__(obj, type(obj)); anything
// else stays. dest is the walk's result.
void kx_obj_class_apply_descriptor(kx_obj_t obj, const kx_obj_type_t *found_in, kx_obj_t *dest);

// The placeholder in the sub-object slot of an instance whose native object isn't made yet;
// bound to the instance (as super().__init__ gives it) its call makes the native object.
extern const kx_obj_base_t native_base_init_wrapper_obj;
// What super().__new__ gives for a class with a native base: called with (cls, args...) it makes
// an instance of cls whose native object the native constructor makes from args.
extern const kx_obj_base_t native_base_new_wrapper_obj;

// ---------------------------------------------------------------------------------------------
// Instances.

// A new instance of cls with empty members; *native_base receives the class's native base type
// (null when there is none), whose sub-object slot holds the placeholder.
kx_obj_t kx_obj_new_instance(const kx_obj_type_t *cls, const kx_obj_type_t **native_base);
// The slots of run-time classes.
kx_obj_t kx_obj_instance_make_new(const kx_obj_type_t *cls, size_t n_args, size_t n_kw, const kx_obj_t *args);
void kx_obj_instance_attr(kx_obj_t self, qstr attr, kx_obj_t *dest);
kx_obj_t kx_obj_instance_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args);
kx_obj_t kx_obj_instance_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf);
// The class defines __call__ (or derives from a callable native type).
bool kx_obj_instance_is_callable(kx_obj_t self);

// obj itself when its type is native_type; its native sub-object when it is an instance of a
// class derived from native_type; otherwise null.
kx_obj_t kx_obj_cast_to_native_base(kx_obj_t obj, const kx_obj_type_t *native_type);
// Raises NotImplementedError "Call super().__init__() before accessing native object." when
// native_object is the placeholder of an instance whose native object isn't made yet.
void kx_obj_assert_native_inited(kx_obj_t native_object);

// ---------------------------------------------------------------------------------------------
// Subclass tests.

// classinfo is object (a type) or one of its bases, searched depth-first.
bool kx_obj_is_subclass_fast(kx_obj_t object, kx_obj_t classinfo);
// The built-in isinstance(obj, classinfo) and issubclass(cls, classinfo).
kx_obj_t kx_builtin_isinstance(kx_obj_t obj, kx_obj_t classinfo);
kx_obj_t kx_builtin_issubclass(kx_obj_t cls, kx_obj_t classinfo);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_isinstance_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_issubclass_obj);

// ---------------------------------------------------------------------------------------------
// super().name(...) in a method, compiled to LOAD_SUPER_METHOD. On entry dest[1] is the class
// (the method's __class__ cell) and dest[2] the instance (its first argument); dest[0] is not
// read. On return dest[0] is the method and dest[1] the self it binds to, or null. Raises
// TypeError when the instance doesn't belong to the class and AttributeError when no base has
// the name.
void kx_load_super_method(qstr attr, kx_obj_t *dest);
