// `super(type, obj)`: attribute loads that start the class walk at the bases of `type`, for obj.
//
// The walk searches the bases of `type` depth-first (skipping `object`), then `object`'s own
// dictionary, so every class reaches object.__init__ and friends through super(). Looking up
// __init__ or __new__ also stops at a native base: super().__init__(...) gives the placeholder
// bound to the instance, whose call makes the instance's native object with the call's
// arguments, and super().__new__(cls, ...) makes an instance together with its native object.
//
// A bare super().name(...) in a method compiles to LOAD_SUPER_METHOD, which needs no super
// object on the heap: kx_load_super_method looks the method up through one on the machine stack.
#include "py/objtype.h"

#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// The first argument must be a type and obj an instance of it (or, for a class method, a
// subclass of it).
void check_super_args(kx_obj_t type, kx_obj_t obj) {
    if (!kx_obj_is_type_object(type)) {
        kx_raise_TypeError(KX_ERROR_TEXT("first argument to super() must be type"));
    }
    kx_obj_t obj_class = kx_obj_is_type_object(obj) ? obj : KX_OBJ_FROM_PTR(kx_obj_get_type(obj));
    if (!kx_obj_is_subclass_fast(obj_class, type)) {
        kx_raise_TypeError(nullptr);
    }
}

kx_obj_t super_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(2, 2, false));
    check_super_args(args[0], args[1]);
    auto *self = kx_obj_malloc(kx_obj_super_t, &kx_type_super);
    self->type = KX_OBJ_TO_PTR<kx_obj_type_t>(args[0]);
    self->obj = args[1];
    return KX_OBJ_FROM_PTR(self);
}

void super_print(const kx_print_t *print, kx_obj_t self_in, kx_print_kind_t kind) {
    const auto *self = KX_OBJ_TO_PTR<kx_obj_super_t>(self_in);
    kx_print_str(print, "<super: ");
    kx_obj_print_helper(print, KX_OBJ_FROM_PTR(self->type), PRINT_STR);
    kx_print_str(print, ", ");
    kx_obj_print_helper(print, self->obj, PRINT_STR);
    kx_print_str(print, ">");
}

void super_attr(kx_obj_t self_in, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        return; // loads only
    }
    const auto *self = KX_OBJ_TO_PTR<kx_obj_super_t>(self_in);
    const bool obj_is_class = kx_obj_is_type_object(self->obj);
    const kx_slot_kind_t slot =
        attr == KX_QSTR___init__ || attr == KX_QSTR___new__ ? KX_SLOT_make_new : KX_SLOT_COUNT;
    kx_class_lookup_data_t lookup = {self->obj, attr, slot, dest, obj_is_class, nullptr};
    const kx_obj_t object = KX_OBJ_FROM_PTR(&kx_type_object);
    kx_obj_t parent = kx_obj_type_get_parent(self->type);
    if (kx_obj_is_exact_type(parent, &kx_type_tuple)) {
        size_t len;
        kx_obj_t *items;
        kx_obj_tuple_get(parent, &len, &items);
        for (size_t i = 0; i < len && dest[0] == KX_OBJ_NULL; ++i) {
            if (items[i] != object) {
                kx_obj_class_lookup(&lookup, KX_OBJ_TO_PTR<kx_obj_type_t>(items[i]));
            }
        }
    } else if (parent != KX_OBJ_NULL && parent != object) {
        kx_obj_class_lookup(&lookup, KX_OBJ_TO_PTR<kx_obj_type_t>(parent));
    }

    if (dest[0] == KX_OBJ_SENTINEL) {
        // A native base's constructor: __init__ makes the native object of this instance,
        // __new__ (a static method, not bound) an instance together with its native object.
        if (attr == KX_QSTR___new__) {
            dest[0] = KX_OBJ_FROM_PTR(&native_base_new_wrapper_obj);
            dest[1] = KX_OBJ_NULL;
        } else {
            dest[0] = KX_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
            dest[1] = self->obj;
        }
        return;
    }
    if (dest[0] == KX_OBJ_NULL) {
        lookup.slot = KX_SLOT_COUNT;
        kx_obj_class_lookup(&lookup, &kx_type_object);
    }
    if (dest[0] != KX_OBJ_NULL && lookup.found_in != nullptr && !obj_is_class) {
        kx_obj_class_apply_descriptor(self->obj, lookup.found_in, dest);
    }
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_super, KX_QSTR_super, KX_TYPE_FLAG_NONE, make_new, super_make_new, print,
                         super_print, attr, super_attr);

void kx_load_super_method(qstr attr, kx_obj_t *dest) {
    const kx_obj_t type = dest[1];
    const kx_obj_t obj = dest[2];
    check_super_args(type, obj);
    kx_obj_super_t super = {{&kx_type_super}, KX_OBJ_TO_PTR<kx_obj_type_t>(type), obj};
    kx_load_method(KX_OBJ_FROM_PTR(&super), attr, dest);
}
