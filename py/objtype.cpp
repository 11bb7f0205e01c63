// The type `type`, classes made at run time and their instances.
//
// A run-time class is a heap type record whose slots are the instance functions of this file and
// whose locals dictionary is the class dictionary. Every operation on an instance becomes one
// walk of the class and its bases (kx_obj_class_lookup) for the special method that implements
// it. The walk is depth-first and left to right, without linearisation, and stops at `object`,
// whose dictionary only a walk that starts there (or super()) searches.
//
// Native bases. A class may derive from one native type (list, dict, int, an exception, a
// hardware type). Its instances then carry a native sub-object, made by the native constructor
// during instance creation. When a walk meets the native base and the operation is one of the
// native type's slots, the walk answers KX_OBJ_SENTINEL and the operation is applied to the
// sub-object; methods found in a native type's dictionary are bound to the sub-object. Until the
// sub-object is made, the slot holds the placeholder native_base_init_wrapper_obj, which is
// also what `super().__init__` gives: calling it bound to the instance makes the native object.
//
// The special-accessors flag of a class says that its attribute accesses must honour properties,
// descriptors and __setattr__/__delattr__; classes without it keep the fast path: members, then
// the class walk.
#include "py/objtype.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---------------------------------------------------------------------------------------------
// Type records.

namespace {

kx_obj_type_t *type_ptr(kx_obj_t o) {
    return KX_OBJ_TO_PTR<kx_obj_type_t>(o);
}

kx_obj_instance_t *instance_ptr(kx_obj_t o) {
    return KX_OBJ_TO_PTR<kx_obj_instance_t>(o);
}

// The index byte of a slot kind.
uint8_t slot_index(const kx_obj_type_t *type, kx_slot_kind_t kind) {
    switch (kind) {
    case KX_SLOT_make_new:
        return type->slot_index_make_new;
    case KX_SLOT_print:
        return type->slot_index_print;
    case KX_SLOT_call:
        return type->slot_index_call;
    case KX_SLOT_unary_op:
        return type->slot_index_unary_op;
    case KX_SLOT_binary_op:
        return type->slot_index_binary_op;
    case KX_SLOT_attr:
        return type->slot_index_attr;
    case KX_SLOT_subscr:
        return type->slot_index_subscr;
    case KX_SLOT_iter:
        return type->slot_index_iter;
    case KX_SLOT_buffer:
        return type->slot_index_buffer;
    case KX_SLOT_protocol:
        return type->slot_index_protocol;
    case KX_SLOT_parent:
        return type->slot_index_parent;
    case KX_SLOT_locals_dict:
        return type->slot_index_locals_dict;
    default:
        return 0;
    }
}

// A native type answers for the slot (an iterator type also without an iter slot).
bool native_type_has_slot(const kx_obj_type_t *type, kx_slot_kind_t kind) {
    if (kind == KX_SLOT_iter && (type->flags & KX_TYPE_FLAG_ITER_MASK) != 0) {
        return true;
    }
    return slot_index(type, kind) != 0;
}

const kx_obj_dict_t *type_locals(const kx_obj_type_t *type) {
    return KX_OBJ_TYPE_GET_SLOT_OR_NULL(type, locals_dict);
}

bool is_tuple(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_tuple);
}

bool is_native(const kx_obj_type_t *type) {
    return !kx_obj_type_is_user_class(type);
}

bool is_property(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_property);
}

// Calls a member as the attribute protocol returned it: dest[0] the callable, dest[1] the self
// to prepend, or null.
kx_obj_t call_member(const kx_obj_t *member, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    if (member[1] == KX_OBJ_NULL) {
        return kx_call_function_n_kw(member[0], n_args, n_kw, args);
    }
    return kx_call_method_self_n_kw(member[0], member[1], n_args, n_kw, args);
}

// A string as an interned name; anything else is a TypeError without message.
qstr name_of(kx_obj_t name) {
    if (!kx_obj_is_str(name)) {
        kx_raise_TypeError(nullptr);
    }
    return kx_obj_str_get_qstr(name);
}

} // namespace

kx_obj_t kx_obj_type_get_parent(const kx_obj_type_t *type) {
    if (!KX_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return KX_OBJ_NULL;
    }
    return KX_OBJ_FROM_PTR(KX_OBJ_TYPE_GET_SLOT(type, parent));
}

// ---------------------------------------------------------------------------------------------
// Native bases.

namespace {

// The placeholder's call makes the native object of the instance it is bound to; the __new__
// wrapper's call makes an instance of the class it is given together with its native object.
kx_obj_t native_base_init_wrapper_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args);
kx_obj_t native_base_new_wrapper_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args);

KX_DEFINE_CONST_OBJ_TYPE(native_base_init_wrapper_type, KX_QSTR_function, KX_TYPE_FLAG_NONE, call,
                         native_base_init_wrapper_call);
KX_DEFINE_CONST_OBJ_TYPE(native_base_new_wrapper_type, KX_QSTR_function, KX_TYPE_FLAG_NONE, call,
                         native_base_new_wrapper_call);

void collect_native_base(const kx_obj_type_t *type, const kx_obj_type_t **found);

// Accounts for one base: run-time classes are walked through, `object` doesn't count, and of two
// native types one must derive from the other (the more derived one is kept).
void note_native_base(const kx_obj_type_t *base, const kx_obj_type_t **found) {
    if (kx_obj_type_is_user_class(base)) {
        kx_cstack_check();
        collect_native_base(base, found);
        return;
    }
    if (base == &kx_type_object || base == *found) {
        return;
    }
    if (*found == nullptr || kx_obj_is_subclass_fast(KX_OBJ_FROM_PTR(base), KX_OBJ_FROM_PTR(*found))) {
        *found = base;
        return;
    }
    if (kx_obj_is_subclass_fast(KX_OBJ_FROM_PTR(*found), KX_OBJ_FROM_PTR(base))) {
        return;
    }
    kx_raise_TypeError(KX_ERROR_TEXT("multiple bases have instance lay-out conflict"));
}

// Follows the bases of type: every base but the last is searched recursively, the last one
// continues the loop, so a long chain of single bases needs no machine stack.
void collect_native_base(const kx_obj_type_t *type, const kx_obj_type_t **found) {
    for (;;) {
        kx_obj_t parent = kx_obj_type_get_parent(type);
        if (parent == KX_OBJ_NULL) {
            return;
        }
        size_t len = 1;
        kx_obj_t *items = &parent;
        if (is_tuple(parent)) {
            kx_obj_tuple_get(parent, &len, &items);
        }
        for (size_t i = 0; i + 1 < len; ++i) {
            note_native_base(type_ptr(items[i]), found);
        }
        const kx_obj_type_t *last = type_ptr(items[len - 1]);
        if (!kx_obj_type_is_user_class(last)) {
            note_native_base(last, found);
            return;
        }
        type = last;
    }
}

// The native type a class's instances are built on, or null.
const kx_obj_type_t *native_base_of(const kx_obj_type_t *cls) {
    const kx_obj_type_t *found = nullptr;
    collect_native_base(cls, &found);
    return found;
}

bool is_placeholder(kx_obj_t o) {
    return o == KX_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
}

// The native object of an instance whose class has a native base, once it is made.
kx_obj_t native_subobj(kx_obj_t self) {
    kx_obj_t native = instance_ptr(self)->subobj[0];
    kx_obj_assert_native_inited(native);
    return native;
}

// The object a member found in `type` works on: an instance's native object when the member
// comes from its native base, else obj itself.
kx_obj_t self_for_member(kx_obj_t obj, const kx_obj_type_t *type) {
    if (type != nullptr && is_native(type) && type != &kx_type_object && kx_obj_is_instance(obj)) {
        return native_subobj(obj);
    }
    return obj;
}

// A new native object for an instance of cls, from the arguments after args[0] (the instance or
// the class itself).
kx_obj_t make_native_of(const kx_obj_type_t *cls, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const kx_obj_type_t *native_base = native_base_of(cls);
    if (native_base == nullptr) {
        kx_raise_TypeError(nullptr);
    }
    return KX_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args - 1, n_kw, args + 1);
}

kx_obj_t native_base_init_wrapper_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    if (n_args == 0 || !kx_obj_is_instance(args[0])) {
        kx_raise_TypeError(nullptr);
    }
    instance_ptr(args[0])->subobj[0] = make_native_of(kx_obj_get_type(args[0]), n_args, n_kw, args);
    return KX_OBJ_NONE;
}

kx_obj_t native_base_new_wrapper_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    if (n_args == 0 || !kx_obj_is_type_object(args[0]) || !kx_obj_type_is_user_class(type_ptr(args[0]))) {
        kx_raise_TypeError(KX_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const kx_obj_type_t *cls = type_ptr(args[0]);
    kx_obj_t native = make_native_of(cls, n_args, n_kw, args);
    kx_obj_t instance = kx_obj_new_instance(cls, nullptr);
    instance_ptr(instance)->subobj[0] = native;
    return instance;
}

} // namespace

const kx_obj_base_t native_base_init_wrapper_obj = {&native_base_init_wrapper_type};
const kx_obj_base_t native_base_new_wrapper_obj = {&native_base_new_wrapper_type};

kx_obj_t kx_obj_cast_to_native_base(kx_obj_t obj, const kx_obj_type_t *native_type) {
    const kx_obj_type_t *type = kx_obj_get_type(obj);
    if (type == native_type) {
        return obj;
    }
    if (kx_obj_type_is_user_class(type) && is_native(native_type) && native_type != &kx_type_object &&
        kx_obj_is_subclass_fast(KX_OBJ_FROM_PTR(type), KX_OBJ_FROM_PTR(native_type))) {
        return instance_ptr(obj)->subobj[0];
    }
    return KX_OBJ_NULL;
}

void kx_obj_assert_native_inited(kx_obj_t native_object) {
    if (is_placeholder(native_object)) {
        kx_raise_NotImplementedError(
            KX_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// ---------------------------------------------------------------------------------------------
// The method-resolution walk.

namespace {

// Step 6 of the walk: member was found in the dictionary of `type`.
void convert_found(kx_class_lookup_data_t *lookup, const kx_obj_type_t *type, kx_obj_t member) {
    kx_obj_t *dest = lookup->dest;
    lookup->found_in = type;
    if (kx_obj_is_exact_type(member, &kx_type_classmethod)) {
        // Binds to the class looked at, also when the method comes from a base.
        dest[0] = KX_OBJ_TO_PTR<kx_obj_static_class_method_t>(member)->fun;
        if (lookup->obj == KX_OBJ_NULL) {
            dest[1] = KX_OBJ_FROM_PTR(type);
        } else {
            dest[1] = lookup->is_type ? lookup->obj : KX_OBJ_FROM_PTR(kx_obj_get_type(lookup->obj));
        }
        return;
    }
    if (lookup->is_type) {
        kx_convert_member_lookup(KX_OBJ_NULL, type, member, dest);
    } else if (is_property(member)) {
        dest[0] = member; // the caller applies it
    } else {
        kx_convert_member_lookup(self_for_member(lookup->obj, type), type, member, dest);
    }
}

} // namespace

void kx_obj_class_lookup(kx_class_lookup_data_t *lookup, const kx_obj_type_t *type) {
    kx_obj_t *dest = lookup->dest;
    const kx_obj_t key = KX_OBJ_NEW_QSTR(lookup->attr);
    for (;;) {
        const bool native = is_native(type);
        if (native && lookup->slot != KX_SLOT_COUNT && type != &kx_type_object &&
            native_type_has_slot(type, lookup->slot)) {
            dest[0] = KX_OBJ_SENTINEL;
            lookup->found_in = nullptr;
            return;
        }
        if (const kx_obj_dict_t *locals = type_locals(type); locals != nullptr) {
            if (const kx_map_elem_t *elem = kx_map_lookup(&locals->map, key); elem != nullptr) {
                convert_found(lookup, type, elem->value);
                return;
            }
        }
        // Attributes a native type serves itself (through its attr slot) come from the
        // instance's native object.
        if (native && !lookup->is_type && type != &kx_type_object && kx_obj_is_instance(lookup->obj) &&
            !is_placeholder(instance_ptr(lookup->obj)->subobj[0])) {
            kx_load_method_maybe(instance_ptr(lookup->obj)->subobj[0], lookup->attr, dest);
            if (dest[0] != KX_OBJ_NULL) {
                lookup->found_in = nullptr;
                return;
            }
        }
        kx_obj_t parent = kx_obj_type_get_parent(type);
        if (parent == KX_OBJ_NULL) {
            return;
        }
        if (is_tuple(parent)) {
            size_t len;
            kx_obj_t *items;
            kx_obj_tuple_get(parent, &len, &items);
            for (size_t i = 0; i + 1 < len; ++i) {
                if (items[i] == KX_OBJ_FROM_PTR(&kx_type_object)) {
                    continue;
                }
                kx_cstack_check();
                kx_obj_class_lookup(lookup, type_ptr(items[i]));
                if (dest[0] != KX_OBJ_NULL) {
                    return;
                }
            }
            parent = items[len - 1];
        }
        type = type_ptr(parent);
        if (type == &kx_type_object) {
            return;
        }
    }
}

namespace {

// One walk from the class of an instance (or from a class) with the results in dest.
void lookup_member(kx_obj_t obj, const kx_obj_type_t *start, qstr attr, kx_slot_kind_t slot, kx_obj_t *dest,
                   const kx_obj_type_t **found_in = nullptr) {
    dest[0] = dest[1] = KX_OBJ_NULL;
    kx_class_lookup_data_t lookup = {obj, attr, slot, dest, false, nullptr};
    kx_obj_class_lookup(&lookup, start);
    if (found_in != nullptr) {
        *found_in = lookup.found_in;
    }
}

// The walk for a special method of an instance's class.
void lookup_special(kx_obj_t self, qstr attr, kx_slot_kind_t slot, kx_obj_t *dest) {
    lookup_member(self, kx_obj_get_type(self), attr, slot, dest);
}

} // namespace

void kx_obj_class_apply_descriptor(kx_obj_t obj, const kx_obj_type_t *found_in, kx_obj_t *dest) {
    kx_obj_t member = dest[0];
    if (is_property(member)) {
        kx_obj_t getter = KX_OBJ_TO_PTR<kx_obj_property_t>(member)->proxy[0];
        if (getter == KX_OBJ_NONE) {
            kx_raise_AttributeError(KX_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = kx_call_function_1(getter, self_for_member(obj, found_in));
        dest[1] = KX_OBJ_NULL;
        return;
    }
    if (dest[1] != KX_OBJ_NULL) {
        return; // a method bound by the walk: functions are not descriptors
    }
    kx_obj_t get[2];
    kx_load_method_maybe(member, KX_QSTR___get__, get);
    if (get[0] != KX_OBJ_NULL) {
        const kx_obj_t args[2] = {obj, KX_OBJ_FROM_PTR(kx_obj_get_type(obj))};
        dest[0] = call_member(get, 2, 0, args);
    }
}

// ---------------------------------------------------------------------------------------------
// Instance attributes.

namespace {

// Names that are never handed to __getattr__.
bool is_never_forwarded(qstr attr) {
    switch (attr) {
    case KX_QSTR___getattr__:
    case KX_QSTR___setattr__:
    case KX_QSTR___delattr__:
    case KX_QSTR___get__:
    case KX_QSTR___set__:
    case KX_QSTR___delete__:
    case KX_QSTR___set_name__:
        return true;
    default:
        return false;
    }
}

// A new read-only dictionary holding the entries of map, in the same order.
kx_obj_t fixed_dict_of(const kx_map_t *map) {
    kx_obj_t dict = kx_obj_new_dict(0);
    kx_map_t *copy = &KX_OBJ_TO_PTR<kx_obj_dict_t>(dict)->map;
    if (map->alloc != 0) {
        copy->table = static_cast<kx_map_elem_t *>(m_malloc(map->alloc * sizeof(kx_map_elem_t)));
        std::memcpy(copy->table, map->table, map->alloc * sizeof(kx_map_elem_t));
    }
    copy->alloc = map->alloc;
    copy->used = map->used;
    copy->all_keys_are_qstrs = map->all_keys_are_qstrs;
    copy->is_ordered = map->is_ordered;
    copy->is_fixed = 1;
    return dict;
}

void instance_load_attr(kx_obj_t self_in, qstr attr, kx_obj_t *dest) {
    kx_obj_instance_t *self = instance_ptr(self_in);
    if (const kx_map_elem_t *elem = kx_map_lookup(&self->members, KX_OBJ_NEW_QSTR(attr)); elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == KX_QSTR___dict__) {
        dest[0] = fixed_dict_of(&self->members);
        return;
    }
    const kx_obj_type_t *type = self->base.type;
    const kx_obj_type_t *found_in;
    lookup_member(self_in, type, attr, KX_SLOT_COUNT, dest, &found_in);
    if (dest[0] != KX_OBJ_NULL) {
        if ((type->flags & KX_TYPE_FLAG_SPECIAL_ACCESSORS) && found_in != nullptr) {
            kx_obj_class_apply_descriptor(self_in, found_in, dest);
        }
        return;
    }
    if (is_never_forwarded(attr)) {
        return;
    }
    kx_obj_t getattr[2];
    lookup_special(self_in, KX_QSTR___getattr__, KX_SLOT_COUNT, getattr);
    if (getattr[0] != KX_OBJ_NULL) {
        const kx_obj_t name = KX_OBJ_NEW_QSTR(attr);
        dest[0] = call_member(getattr, 1, 0, &name);
    }
}

// Stores or (value null) removes a member; false when a member to remove is missing.
bool store_member(kx_obj_instance_t *self, qstr attr, kx_obj_t value) {
    const kx_obj_t key = KX_OBJ_NEW_QSTR(attr);
    if (value == KX_OBJ_NULL) {
        return kx_map_lookup(&self->members, key, KX_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    kx_map_lookup(&self->members, key, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

// A store or delete on an instance of a class with the special-accessors flag: properties, then
// descriptors, then the class's __setattr__ / __delattr__, then the members.
bool store_through_accessors(kx_obj_t self_in, qstr attr, kx_obj_t value) {
    const bool is_delete = value == KX_OBJ_NULL;
    kx_obj_t found[2];
    const kx_obj_type_t *found_in;
    lookup_member(self_in, kx_obj_get_type(self_in), attr, KX_SLOT_COUNT, found, &found_in);
    if (is_property(found[0])) {
        kx_obj_t fun = KX_OBJ_TO_PTR<kx_obj_property_t>(found[0])->proxy[is_delete ? 2 : 1];
        if (fun == KX_OBJ_NONE) {
            return false;
        }
        const kx_obj_t args[2] = {self_for_member(self_in, found_in), value};
        kx_call_function_n_kw(fun, is_delete ? 1 : 2, 0, args);
        return true;
    }
    const kx_obj_t args[2] = {self_in, value};
    if (found[0] != KX_OBJ_NULL && found[1] == KX_OBJ_NULL) {
        kx_obj_t method[2];
        kx_load_method_maybe(found[0], is_delete ? KX_QSTR___delete__ : KX_QSTR___set__, method);
        if (method[0] != KX_OBJ_NULL) {
            call_member(method, is_delete ? 1 : 2, 0, args);
            return true;
        }
    }
    kx_obj_t hook[2];
    lookup_special(self_in, is_delete ? KX_QSTR___delattr__ : KX_QSTR___setattr__, KX_SLOT_COUNT, hook);
    if (hook[0] != KX_OBJ_NULL) {
        const kx_obj_t hook_args[2] = {KX_OBJ_NEW_QSTR(attr), value};
        call_member(hook, is_delete ? 1 : 2, 0, hook_args);
        return true;
    }
    return store_member(instance_ptr(self_in), attr, value);
}

} // namespace

void kx_obj_instance_attr(kx_obj_t self_in, qstr attr, kx_obj_t *dest) {
    if (dest[0] == KX_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
        return;
    }
    const bool handled = (kx_obj_get_type(self_in)->flags & KX_TYPE_FLAG_SPECIAL_ACCESSORS)
                             ? store_through_accessors(self_in, attr, dest[1])
                             : store_member(instance_ptr(self_in), attr, dest[1]);
    if (handled) {
        dest[0] = KX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------------------------
// Instance slots: operators, printing, calls, subscription, iteration and buffers.

namespace {

bool is_reverse_op(kx_binary_op_t op) {
    return op >= KX_BINARY_OP_REVERSE_OR && op <= KX_BINARY_OP_REVERSE_POWER;
}
bool is_inplace_op(kx_binary_op_t op) {
    return op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER;
}

// A unary operation applied to a native sub-object; null when the native type doesn't support it.
kx_obj_t native_unary_op(kx_unary_op_t op, kx_obj_t native) {
    if (kx_obj_is_small_int(native)) {
        // The runtime computes small ints inline; they have no length or size.
        return op == KX_UNARY_OP_LEN || op == KX_UNARY_OP_SIZEOF ? KX_OBJ_NULL : kx_unary_op(op, native);
    }
    if (op == KX_UNARY_OP_HASH) {
        return kx_unary_op(op, native); // strings hash inline, slot-less objects by identity
    }
    const kx_obj_type_t *type = kx_obj_get_type(native);
    return KX_OBJ_TYPE_HAS_SLOT(type, unary_op) ? KX_OBJ_TYPE_GET_SLOT(type, unary_op)(op, native)
                                                : KX_OBJ_NULL;
}

kx_obj_t instance_unary_op(kx_unary_op_t op, kx_obj_t self) {
    const qstr name = kx_unary_op_method_name[op];
    if (name == KX_QSTRnull) {
        return KX_OBJ_NULL;
    }
    kx_obj_t member[2];
    lookup_special(self, name, KX_SLOT_unary_op, member);
    if (member[0] == KX_OBJ_SENTINEL) {
        return native_unary_op(op, native_subobj(self));
    }
    if (member[0] == KX_OBJ_NULL && op == KX_UNARY_OP_INT_MAYBE) {
        // An object that stands for an int (indexing, int(), range bounds) may say so with
        // __index__ instead of __int__.
        lookup_special(self, KX_QSTR___index__, KX_SLOT_COUNT, member);
    }
    if (member[0] == KX_OBJ_NULL) {
        if (op != KX_UNARY_OP_HASH) {
            return KX_OBJ_NULL;
        }
        // A class that defines equality without a hash is unhashable; otherwise the identity.
        kx_obj_t eq[2];
        lookup_special(self, KX_QSTR___eq__, KX_SLOT_COUNT, eq);
        return eq[0] != KX_OBJ_NULL ? KX_OBJ_NULL : KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(self));
    }
    kx_obj_t result = call_member(member, 0, 0, nullptr);
    switch (op) {
    case KX_UNARY_OP_HASH:
        return KX_OBJ_NEW_SMALL_INT(kx_obj_get_int_truncated(result));
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(kx_obj_is_true(result));
    case KX_UNARY_OP_LEN:
        // Callers read the length as a small int, so it must be one.
        return KX_OBJ_NEW_SMALL_INT(kx_arg_validate_int_min(kx_obj_get_int(result), 0, KX_QSTR___len__));
    case KX_UNARY_OP_INT_MAYBE:
        if (!kx_obj_is_small_int(result) && !kx_obj_is_exact_type(result, &kx_type_int)) {
            kx_raise_TypeError(nullptr);
        }
        return result;
    default:
        return result;
    }
}

// A binary operation with a native sub-object in place of the instance. A reflected operation
// is computed in its plain form with the operands in their original order.
kx_obj_t native_binary_op(kx_binary_op_t op, kx_obj_t self, kx_obj_t native, kx_obj_t other) {
    if (is_reverse_op(op)) {
        return kx_binary_op(static_cast<kx_binary_op_t>(op - KX_BINARY_OP_REVERSE_DISTANCE), other, native);
    }
    kx_obj_t result = kx_binary_op(op, native, other);
    // An in-place operation that updated the native object leaves the instance as the result.
    return is_inplace_op(op) && result == native ? self : result;
}

kx_obj_t instance_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const qstr name = kx_binary_op_method_name[op];
    if (name == KX_QSTRnull) {
        return KX_OBJ_NULL;
    }
    kx_obj_t member[2];
    lookup_special(lhs, name, KX_SLOT_binary_op, member);
    if (member[0] == KX_OBJ_SENTINEL) {
        return native_binary_op(op, lhs, native_subobj(lhs), rhs);
    }
    if (member[0] == KX_OBJ_NULL) {
        return KX_OBJ_NULL;
    }
    kx_obj_t result = call_member(member, 1, 0, &rhs);
    if (result == KX_OBJ_NOTIMPLEMENTED) {
        return KX_OBJ_NULL;
    }
    if (op == KX_BINARY_OP_CONTAINS) {
        return kx_obj_new_bool(kx_obj_is_true(result));
    }
    return result;
}

void instance_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const bool is_str = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_STR;
    kx_obj_t member[2];
    lookup_special(self, is_str ? KX_QSTR___str__ : KX_QSTR___repr__, KX_SLOT_print, member);
    if (is_str && member[0] == KX_OBJ_NULL) {
        lookup_special(self, KX_QSTR___repr__, KX_SLOT_print, member);
    }
    const qstr class_name = kx_obj_get_type(self)->name;
    if (member[0] == KX_OBJ_SENTINEL) {
        kx_obj_t native = native_subobj(self);
        if (kx_obj_is_native_exception_instance(native)) {
            // The native exception would name its own type: the class name replaces it.
            if (!is_str) {
                kx_printf(print, "%q", class_name);
            }
            kind = static_cast<kx_print_kind_t>(kind | PRINT_EXC_SUBCLASS);
        }
        kx_obj_print_helper(print, native, kind);
    } else if (member[0] != KX_OBJ_NULL) {
        kx_obj_print_helper(print, call_member(member, 0, 0, nullptr), PRINT_STR);
    } else {
        kx_printf(print, "<%q object at %p>", class_name, KX_OBJ_TO_PTR(self));
    }
}

kx_obj_t instance_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    qstr name = KX_QSTR___setitem__;
    if (value == KX_OBJ_SENTINEL) {
        name = KX_QSTR___getitem__;
    } else if (value == KX_OBJ_NULL) {
        name = KX_QSTR___delitem__;
    }
    kx_obj_t member[2];
    lookup_special(self, name, KX_SLOT_subscr, member);
    if (member[0] == KX_OBJ_SENTINEL) {
        return kx_obj_subscr(native_subobj(self), index, value);
    }
    if (member[0] == KX_OBJ_NULL) {
        return KX_OBJ_NULL;
    }
    const kx_obj_t args[2] = {index, value};
    if (value == KX_OBJ_SENTINEL) {
        return call_member(member, 1, 0, args);
    }
    call_member(member, value == KX_OBJ_NULL ? 1 : 2, 0, args);
    return KX_OBJ_NONE;
}

int instance_get_buffer(kx_obj_t self, kx_buffer_info_t *bufinfo, unsigned flags) {
    const kx_obj_type_t *native_base = native_base_of(kx_obj_get_type(self));
    if (native_base == nullptr || !KX_OBJ_TYPE_HAS_SLOT(native_base, buffer)) {
        return 1;
    }
    kx_obj_t native = native_subobj(self);
    const kx_obj_type_t *type = kx_obj_get_type(native);
    return KX_OBJ_TYPE_HAS_SLOT(type, buffer) ? KX_OBJ_TYPE_GET_SLOT(type, buffer)(native, bufinfo, flags)
                                              : 1;
}

} // namespace

kx_obj_t kx_obj_instance_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_obj_t member[2];
    lookup_special(self, KX_QSTR___call__, KX_SLOT_call, member);
    if (member[0] == KX_OBJ_NULL) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' object isn't callable"),
                                static_cast<qstr>(kx_obj_get_type(self)->name));
    }
    if (member[0] == KX_OBJ_SENTINEL) {
        return kx_call_function_n_kw(native_subobj(self), n_args, n_kw, args);
    }
    return call_member(member, n_args, n_kw, args);
}

bool kx_obj_instance_is_callable(kx_obj_t self) {
    kx_obj_t member[2];
    lookup_special(self, KX_QSTR___call__, KX_SLOT_call, member);
    return member[0] != KX_OBJ_NULL;
}

kx_obj_t kx_obj_instance_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    kx_obj_t member[2];
    lookup_special(self, KX_QSTR___iter__, KX_SLOT_iter, member);
    if (member[0] == KX_OBJ_SENTINEL) {
        return kx_getiter(native_subobj(self), iter_buf);
    }
    if (member[0] == KX_OBJ_NULL) {
        return KX_OBJ_NULL;
    }
    return call_member(member, 0, 0, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Instance creation.

kx_obj_t kx_obj_new_instance(const kx_obj_type_t *cls, const kx_obj_type_t **native_base_out) {
    const kx_obj_type_t *native_base = native_base_of(cls);
    const size_t n_subobj = native_base != nullptr ? 1 : 0;
    // A class with __del__ (its own or inherited) makes instances the collector finalises.
    kx_obj_t del[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_class_lookup_data_t lookup = {KX_OBJ_NULL, KX_QSTR___del__, KX_SLOT_COUNT, del, true, nullptr};
    kx_obj_class_lookup(&lookup, cls);
    const size_t n_bytes = sizeof(kx_obj_instance_t) + n_subobj * sizeof(kx_obj_t);
    auto *self = static_cast<kx_obj_instance_t *>(del[0] != KX_OBJ_NULL
                                                      ? kx_obj_malloc_with_finaliser_helper(n_bytes, cls)
                                                      : kx_obj_malloc_helper(n_bytes, cls));
    kx_map_init(&self->members, 0);
    if (native_base != nullptr) {
        self->subobj[0] = KX_OBJ_FROM_PTR(&native_base_init_wrapper_obj);
    }
    if (native_base_out != nullptr) {
        *native_base_out = native_base;
    }
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t kx_obj_instance_make_new(const kx_obj_type_t *cls, size_t n_args, size_t n_kw,
                                  const kx_obj_t *args) {
    const kx_obj_t cls_obj = KX_OBJ_FROM_PTR(cls);
    kx_obj_t member[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_class_lookup_data_t lookup = {cls_obj, KX_QSTR___new__, KX_SLOT_make_new, member, true, nullptr};
    kx_obj_class_lookup(&lookup, cls);

    kx_obj_t self;
    const kx_obj_type_t *native_base = nullptr;
    if (member[0] == KX_OBJ_NULL || member[0] == KX_OBJ_SENTINEL) {
        self = kx_obj_new_instance(cls, &native_base);
    } else {
        // __new__ is a static method: the class goes first.
        self = kx_call_method_self_n_kw(member[0], cls_obj, n_args, n_kw, args);
        if (kx_obj_get_type(self) != cls) {
            return self;
        }
        native_base = native_base_of(cls);
    }

    // The walk for __init__ stops at the native base (its constructor runs below).
    lookup_special(self, KX_QSTR___init__, KX_SLOT_make_new, member);
    if (member[0] != KX_OBJ_NULL && member[0] != KX_OBJ_SENTINEL) {
        kx_obj_t result = call_member(member, n_args, n_kw, args);
        if (result != KX_OBJ_NONE) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    kx_obj_get_type_str(result));
        }
    }

    if (native_base != nullptr && is_placeholder(instance_ptr(self)->subobj[0])) {
        instance_ptr(self)->subobj[0] =
            KX_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return self;
}

// ---------------------------------------------------------------------------------------------
// Class creation.

namespace {

bool key_is(kx_obj_t key, qstr name) {
    return kx_obj_is_str(key) && kx_obj_str_equal(key, KX_OBJ_NEW_QSTR(name));
}

// The value offers the attribute (looked up with every exception suppressed).
bool has_attr_quietly(kx_obj_t value, qstr attr) {
    const kx_obj_type_t *type = kx_obj_get_type(value);
    if (!KX_OBJ_TYPE_HAS_SLOT(type, attr) && !KX_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        return false; // nothing to look in
    }
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_load_method_protected(value, attr, dest, true);
    return dest[0] != KX_OBJ_NULL;
}

// An entry that makes attribute access on the class's instances go through the accessors.
bool is_special_accessor(kx_obj_t key, kx_obj_t value) {
    return key_is(key, KX_QSTR___setattr__) || key_is(key, KX_QSTR___delattr__) || is_property(value) ||
           has_attr_quietly(value, KX_QSTR___get__) || has_attr_quietly(value, KX_QSTR___set__) ||
           has_attr_quietly(value, KX_QSTR___delete__);
}

// The class dictionary entries whose values have __set_name__, in dictionary order.
struct set_name_list_t {
    kx_obj_t *pairs; // key, value, key, value ...
    size_t len;      // pairs held
    size_t alloc;
};

void set_name_list_add(set_name_list_t *list, kx_obj_t key, kx_obj_t value) {
    if (list->len == list->alloc) {
        list->alloc = list->alloc == 0 ? 2 : list->alloc * 2;
        list->pairs = static_cast<kx_obj_t *>(m_realloc(list->pairs, list->alloc * 2 * sizeof(kx_obj_t)));
    }
    list->pairs[2 * list->len] = key;
    list->pairs[2 * list->len + 1] = value;
    list->len += 1;
}

// The base-dependent part of the flags; every base must be a type that can be derived from.
uint16_t check_bases(size_t n_bases, const kx_obj_t *bases) {
    uint16_t flags = 0;
    for (size_t i = 0; i < n_bases; ++i) {
        if (!kx_obj_is_type_object(bases[i])) {
            kx_raise_TypeError(nullptr);
        }
        const kx_obj_type_t *base = type_ptr(bases[i]);
        if (!KX_OBJ_TYPE_HAS_SLOT(base, make_new)) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("type '%q' isn't an acceptable base type"),
                                    static_cast<qstr>(base->name));
        }
        flags |= base->flags & KX_TYPE_FLAG_SPECIAL_ACCESSORS;
    }
    return flags;
}

// The slot numbers a run-time class uses.
constexpr uint8_t CLASS_SLOT_COUNT = 12;

kx_obj_type_t *new_class_record(qstr name, uint16_t flags, kx_obj_t bases_tuple, size_t n_bases,
                                const kx_obj_t *bases, kx_obj_t locals) {
    auto *t = static_cast<kx_obj_type_t *>(
        m_malloc(sizeof(kx_obj_type_t) + CLASS_SLOT_COUNT * sizeof(kx_obj_type_slot_t)));
    t->base.type = &kx_type_type;
    t->flags = flags;
    t->name = static_cast<uint16_t>(name);
    uint8_t n = 0;
    t->slots[n].make_new = kx_obj_instance_make_new;
    t->slot_index_make_new = ++n;
    t->slots[n].print = instance_print;
    t->slot_index_print = ++n;
    t->slots[n].call = kx_obj_instance_call;
    t->slot_index_call = ++n;
    t->slots[n].unary_op = instance_unary_op;
    t->slot_index_unary_op = ++n;
    t->slots[n].binary_op = instance_binary_op;
    t->slot_index_binary_op = ++n;
    t->slots[n].attr = kx_obj_instance_attr;
    t->slot_index_attr = ++n;
    t->slots[n].subscr = instance_subscr;
    t->slot_index_subscr = ++n;
    t->slots[n].getiter = kx_obj_instance_getiter;
    t->slot_index_iter = ++n;
    t->slots[n].buffer = instance_get_buffer;
    t->slot_index_buffer = ++n;
    t->slots[n].locals_dict = KX_OBJ_TO_PTR<kx_obj_dict_t>(locals);
    t->slot_index_locals_dict = ++n;
    if (n_bases > 0) {
        t->slots[n].parent = n_bases == 1 ? KX_OBJ_TO_PTR(bases[0]) : KX_OBJ_TO_PTR(bases_tuple);
        t->slot_index_parent = ++n;
        const kx_obj_type_t *first = type_ptr(bases[0]);
        if (KX_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            t->slots[n].protocol = KX_OBJ_TYPE_GET_SLOT(first, protocol);
            t->slot_index_protocol = ++n;
        }
    }
    return t;
}

// A plain function stored under name in the class dictionary becomes a static or class method,
// as CPython treats __new__ and __init_subclass__ without their decorators. also_closures: a
// function with free variables (one that calls a bare super()) counts too.
void wrap_implicit_method(kx_obj_t locals_in, qstr name, const kx_obj_type_t *wrapper, bool also_closures) {
    const kx_map_elem_t *elem =
        kx_map_lookup(kx_obj_dict_get_map(locals_in), KX_OBJ_NEW_QSTR(name), KX_MAP_LOOKUP);
    const qstr type_name = elem == nullptr ? KX_QSTRnull : kx_obj_get_type(elem->value)->name;
    if (type_name == KX_QSTR_function || (also_closures && type_name == KX_QSTR_closure)) {
        auto *wrapped = kx_obj_malloc(kx_obj_static_class_method_t, wrapper);
        wrapped->fun = elem->value;
        kx_obj_dict_store(locals_in, KX_OBJ_NEW_QSTR(name), KX_OBJ_FROM_PTR(wrapped));
    }
}

// Calls the __init_subclass__ hook the bases of the new class offer (super(cls, cls)), with the
// keywords of the class statement (n_kw pairs).
void call_init_subclass(kx_obj_t cls, size_t n_kw, const kx_obj_t *kw_pairs) {
    kx_obj_t *call = static_cast<kx_obj_t *>(m_malloc((3 + 2 * n_kw) * sizeof(kx_obj_t)));
    call[1] = cls;
    call[2] = cls;
    kx_load_super_method(KX_QSTR___init_subclass__, call);
    for (size_t i = 0; i < 2 * n_kw; ++i) {
        call[2 + i] = kw_pairs[i];
    }
    kx_call_method_n_kw(0, n_kw, call);
    m_free(call);
}

kx_obj_t new_class(kx_obj_t name_in, kx_obj_t bases_in, kx_obj_t locals_in, size_t n_kw,
                   const kx_obj_t *kw_pairs) {
    const qstr name = name_of(name_in);
    if (!is_tuple(bases_in) || !kx_obj_is_dict_or_ordereddict(locals_in)) {
        kx_raise_TypeError(nullptr);
    }
    size_t n_bases;
    kx_obj_t *bases;
    kx_obj_tuple_get(bases_in, &n_bases, &bases);
    uint16_t flags = KX_TYPE_FLAG_USER_CLASS | KX_TYPE_FLAG_EQ_IRREFLEXIVE | KX_TYPE_FLAG_EQ_ANY_TYPE |
                     KX_TYPE_FLAG_EQ_OWN_NE | check_bases(n_bases, bases);
    kx_obj_type_t *cls = new_class_record(name, flags, bases_in, n_bases, bases, locals_in);
    const kx_obj_t cls_obj = KX_OBJ_FROM_PTR(cls);

    kx_map_t *locals = kx_obj_dict_get_map(locals_in);
    set_name_list_t set_name = {nullptr, 0, 0};
    size_t cur = 0;
    for (const kx_map_elem_t *elem; (elem = kx_map_iter_next(locals, &cur)) != nullptr;) {
        if (!(cls->flags & KX_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(elem->key, elem->value)) {
            cls->flags |= KX_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        kx_obj_t set_name_method[2];
        kx_load_method_maybe(elem->value, KX_QSTR___set_name__, set_name_method);
        if (set_name_method[0] != KX_OBJ_NULL) {
            set_name_list_add(&set_name, elem->key, elem->value);
        }
    }

    native_base_of(cls); // raises for bases with conflicting native layouts

    wrap_implicit_method(locals_in, KX_QSTR___new__, &kx_type_staticmethod, false);
    wrap_implicit_method(locals_in, KX_QSTR___init_subclass__, &kx_type_classmethod, true);

    for (size_t i = 0; i < n_bases; ++i) {
        kx_obj_type_t *base = type_ptr(bases[i]);
        if (kx_obj_type_is_user_class(base)) {
            base->flags |= KX_TYPE_FLAG_HAS_SUBCLASS;
        }
    }

    for (size_t i = 0; i < set_name.len; ++i) {
        kx_obj_t method[2];
        kx_load_method(set_name.pairs[2 * i + 1], KX_QSTR___set_name__, method);
        const kx_obj_t args[2] = {cls_obj, set_name.pairs[2 * i]};
        call_member(method, 2, 0, args);
    }
    m_free(set_name.pairs);
    call_init_subclass(cls_obj, n_kw, kw_pairs);
    return cls_obj;
}

} // namespace

// type(x), or type(name, bases, dict, **keywords) with the keywords going to the bases'
// __init_subclass__.
kx_obj_t type_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    if (n_kw != 0 && n_args != 3) {
        kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, KX_OBJ_FUN_ARGS_MAX, false));
    }
    switch (n_args) {
    case 1:
        return KX_OBJ_FROM_PTR(kx_obj_get_type(args[0]));
    case 3:
        return new_class(args[0], args[1], args[2], n_kw, args + 3);
    default:
        kx_raise_TypeError(KX_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
}

// ---------------------------------------------------------------------------------------------
// The type `type`: printing, calling (making instances) and class attributes.

namespace {

void type_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    kx_printf(print, "<class '%q'>", static_cast<qstr>(type_ptr(self)->name));
}

kx_obj_t type_call(kx_obj_t self_in, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const kx_obj_type_t *self = type_ptr(self_in);
    if (!KX_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("can't create '%q' instances"), static_cast<qstr>(self->name));
    }
    return KX_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

kx_obj_t type_bases(const kx_obj_type_t *self) {
    if (self == &kx_type_object) {
        return KX_OBJ_EMPTY_TUPLE;
    }
    kx_obj_t parent = kx_obj_type_get_parent(self);
    if (parent == KX_OBJ_NULL) {
        parent = KX_OBJ_FROM_PTR(&kx_type_object);
    } else if (is_tuple(parent)) {
        return parent;
    }
    return kx_obj_new_tuple(1, &parent);
}

kx_obj_t type_dict(const kx_obj_type_t *self) {
    const kx_obj_dict_t *locals = type_locals(self);
    if (locals == nullptr) {
        kx_obj_t empty = kx_obj_new_dict(0);
        KX_OBJ_TO_PTR<kx_obj_dict_t>(empty)->map.is_fixed = 1;
        return empty;
    }
    if (locals->map.is_fixed) {
        return KX_OBJ_FROM_PTR(locals);
    }
    return fixed_dict_of(&locals->map);
}

void type_load_attr(kx_obj_t self_in, qstr attr, kx_obj_t *dest) {
    const kx_obj_type_t *self = type_ptr(self_in);
    switch (attr) {
    case KX_QSTR___name__:
        dest[0] = KX_OBJ_NEW_QSTR(self->name);
        return;
    case KX_QSTR___dict__:
        dest[0] = type_dict(self);
        return;
    case KX_QSTR___bases__:
        dest[0] = type_bases(self);
        return;
    default:
        break;
    }
    kx_class_lookup_data_t lookup = {self_in, attr, KX_SLOT_COUNT, dest, true, nullptr};
    kx_obj_class_lookup(&lookup, self);
    if (dest[0] == KX_OBJ_NULL && self != &kx_type_object) {
        // A name no class defines may still be one of object's (A.__init__, A.__new__).
        kx_obj_class_lookup(&lookup, &kx_type_object);
    }
}

// Stores into (or deletes from) the dictionary of a run-time class.
void type_store_attr(kx_obj_t self_in, qstr attr, kx_obj_t *dest) {
    kx_obj_type_t *self = type_ptr(self_in);
    const kx_obj_dict_t *locals = type_locals(self);
    if (locals == nullptr || locals->map.is_fixed) {
        return; // native types can't be changed
    }
    kx_map_t *map = &const_cast<kx_obj_dict_t *>(locals)->map;
    const kx_obj_t key = KX_OBJ_NEW_QSTR(attr);
    const kx_obj_t value = dest[1];
    if (value == KX_OBJ_NULL) {
        if (kx_map_lookup(map, key, KX_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = KX_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & KX_TYPE_FLAG_SPECIAL_ACCESSORS) && is_special_accessor(key, value)) {
        // Subclasses copied the flag when they were made; they would miss the new accessor.
        if (self->flags & KX_TYPE_FLAG_HAS_SUBCLASS) {
            kx_raise_AttributeError(KX_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= KX_TYPE_FLAG_SPECIAL_ACCESSORS;
    }
    kx_map_lookup(map, key, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = KX_OBJ_NULL;
}

void type_attr(kx_obj_t self_in, qstr attr, kx_obj_t *dest) {
    if (dest[0] == KX_OBJ_NULL) {
        type_load_attr(self_in, attr, dest);
    } else {
        type_store_attr(self_in, attr, dest);
    }
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_type, KX_QSTR_type, KX_TYPE_FLAG_NONE, make_new, type_make_new, print,
                         type_print, call, type_call, attr, type_attr);

// ---------------------------------------------------------------------------------------------
// Subclass tests.

bool kx_obj_is_subclass_fast(kx_obj_t object, kx_obj_t classinfo) {
    for (;;) {
        if (object == classinfo) {
            return true;
        }
        if (!kx_obj_is_type_object(object)) {
            return false;
        }
        const kx_obj_type_t *type = type_ptr(object);
        kx_obj_t parent = kx_obj_type_get_parent(type);
        if (parent == KX_OBJ_NULL && type == &kx_type_bool) {
            parent = KX_OBJ_FROM_PTR(&kx_type_int); // bool is an int, though its record names no base
        }
        if (parent == KX_OBJ_NULL) {
            return false;
        }
        if (is_tuple(parent)) {
            size_t len;
            kx_obj_t *items;
            kx_obj_tuple_get(parent, &len, &items);
            kx_cstack_check();
            for (size_t i = 0; i + 1 < len; ++i) {
                if (kx_obj_is_subclass_fast(items[i], classinfo)) {
                    return true;
                }
            }
            parent = items[len - 1];
        }
        object = parent;
    }
}

namespace {

// classinfo is a class or a tuple whose items are classes or such tuples again.
kx_obj_t subclass_check(kx_obj_t cls, kx_obj_t classinfo) {
    size_t len = 1;
    kx_obj_t *items = &classinfo;
    if (is_tuple(classinfo)) {
        kx_obj_tuple_get(classinfo, &len, &items);
    }
    for (size_t i = 0; i < len; ++i) {
        if (is_tuple(items[i])) {
            kx_cstack_check();
            if (subclass_check(cls, items[i]) == KX_OBJ_TRUE) {
                return KX_OBJ_TRUE;
            }
            continue;
        }
        if (!kx_obj_is_type_object(items[i])) {
            kx_raise_TypeError(KX_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        if (items[i] == KX_OBJ_FROM_PTR(&kx_type_object) || kx_obj_is_subclass_fast(cls, items[i])) {
            return KX_OBJ_TRUE;
        }
    }
    return KX_OBJ_FALSE;
}

} // namespace

kx_obj_t kx_builtin_isinstance(kx_obj_t obj, kx_obj_t classinfo) {
    return subclass_check(KX_OBJ_FROM_PTR(kx_obj_get_type(obj)), classinfo);
}

kx_obj_t kx_builtin_issubclass(kx_obj_t cls, kx_obj_t classinfo) {
    if (!kx_obj_is_type_object(cls)) {
        kx_raise_TypeError(KX_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return subclass_check(cls, classinfo);
}

KX_DEFINE_CONST_FUN_OBJ_2(kx_builtin_isinstance_obj, kx_builtin_isinstance);
KX_DEFINE_CONST_FUN_OBJ_2(kx_builtin_issubclass_obj, kx_builtin_issubclass);
