// hashlib.Hash's Python side: update(), digest() and digest_size.
#include "shared-bindings/hashlib/Hash.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Gives a native running hash its Python methods. update feeds it the bytes of a buffer, while
// digest and digest_size only read from it. Since a digest does not end the hash, updates and
// digests may alternate on one object.
hashlib_hash_obj_t *hash_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<hashlib_hash_obj_t>(self);
}

kx_obj_t hash_update(kx_obj_t self, kx_obj_t data) {
    kx_buffer_info_t bufinfo;
    kx_get_buffer(data, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    shared_module_hashlib_hash_update(hash_of(self), static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(hash_update_obj, hash_update);

kx_obj_t hash_digest(kx_obj_t self) {
    // Sized for the longest digest, 32 bytes for SHA-256; len then limits both the native call and
    // the result, so SHA-1 fills and returns only 20.
    uint8_t digest[HASHLIB_MAX_DIGEST_SIZE];
    const size_t len = shared_module_hashlib_hash_get_digest_size(hash_of(self));
    shared_module_hashlib_hash_digest(hash_of(self), digest, len);
    return kx_obj_new_bytes(digest, len);
}
KX_DEFINE_CONST_FUN_OBJ_1(hash_digest_obj, hash_digest);

kx_obj_t hash_get_digest_size(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(kx_int_t(shared_module_hashlib_hash_get_digest_size(hash_of(self))));
}
KX_DEFINE_CONST_FUN_OBJ_1(hash_get_digest_size_obj, hash_get_digest_size);
constexpr kx_rom_property_t hash_digest_size_obj = kx_rom_property_getter(&hash_get_digest_size_obj);

const kx_rom_map_elem_t hash_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_digest_size), KX_ROM_PTR(&hash_digest_size_obj)},
    {KX_ROM_QSTR(KX_QSTR_update), KX_ROM_PTR(&hash_update_obj)},
    {KX_ROM_QSTR(KX_QSTR_digest), KX_ROM_PTR(&hash_digest_obj)},
};
KX_DEFINE_CONST_DICT(hash_locals_dict, hash_locals_dict_table);

} // namespace

// There is no make_new here, so objects come from hashlib.new(). The accessor flag goes with the
// digest_size property in the table.
KX_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, KX_QSTR_Hash, KX_TYPE_FLAG_SPECIAL_ACCESSORS, locals_dict,
                         &hash_locals_dict);
