// The `aesio` module's Python side: the AES type (construction, rekey, encrypt_into,
// decrypt_into, mode) with its argument checks, and the module table.
#include "shared-bindings/aesio/__init__.h"

#include <cstring>
#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Does no type check of its own, so self must already be known to be an AES object.
aesio_aes_obj_t *aes_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<aesio_aes_obj_t>(self);
}

// Compares at full width before narrowing to uint8_t. Otherwise 256 plus a valid mode would shrink
// to that mode and be accepted.
uint8_t checked_mode(kx_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return uint8_t(mode);
}

// The key's bytes, which must be a valid AES key length.
kx_buffer_info_t checked_key(kx_obj_t key) {
    kx_buffer_info_t bufinfo;
    kx_get_buffer(key, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    if (bufinfo.len != 16 && bufinfo.len != 24 && bufinfo.len != 32) {
        kx_raise_ValueError(KX_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    // Hands back a pointer and length rather than a copy of the key, so the result is meant for
    // immediate use by the caller.
    return bufinfo;
}

// The IV's bytes, or null for None.
const uint8_t *checked_iv(kx_obj_t iv) {
    if (iv == KX_OBJ_NONE) {
        return nullptr;
    }
    kx_buffer_info_t bufinfo;
    kx_get_buffer(iv, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    // An IV that is given must be exactly one block long, whatever the mode.
    kx_arg_validate_length(kx_int_t(bufinfo.len), AES_BLOCKLEN, KX_QSTR_IV);
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// The parsed values land in vals in this order and aes_make_new reads them by index, so a new
// entry in the middle would shift the indices after it. Only the key is required; the mode
// defaults to ECB.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_key, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},  {KX_QSTR_mode, KX_ARG_INT, {.u_int = AES_MODE_ECB}},
    {KX_QSTR_IV, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}}, {KX_QSTR_counter, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_segment_size, KX_ARG_INT, {.u_int = 8}},
};

// Parses the arguments, validates them, then allocates and constructs.
kx_obj_t aes_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    const kx_buffer_info_t key = checked_key(vals[0].u_obj);
    const uint8_t mode = checked_mode(vals[1].u_int);
    const uint8_t *iv = checked_iv(vals[2].u_obj);
    // Allocated only once the key, mode and IV have passed, so a bad argument raises before any
    // object exists.
    auto *self = kx_obj_malloc(aesio_aes_obj_t, type);
    // iv is null when none was given, and the counter object is passed on without a check at this
    // level.
    shared_module_aesio_aes_construct(self, static_cast<const uint8_t *>(key.buf), key.len, iv, mode,
                                      vals[3].u_obj);
    return KX_OBJ_FROM_PTR(self);
}

const kx_arg_t rekey_args[] = {
    {KX_QSTR_key, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_IV, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
};

// args[0] is the AES object itself, so parsing starts one argument later. Both checks come before
// the object is touched: a bad key or IV raises with the old key still in place.
kx_obj_t aes_rekey(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(rekey_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, rekey_args, vals);
    const kx_buffer_info_t key = checked_key(vals[0].u_obj);
    const uint8_t *iv = checked_iv(vals[1].u_obj);
    shared_module_aesio_aes_rekey(aes_of(args[0]), static_cast<const uint8_t *>(key.buf), key.len, iv);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(aes_rekey_obj, 1, aes_rekey);

// Copies src into dest after the checks that the mode needs; the caller then transforms dest.
kx_buffer_info_t prepare_into(aesio_aes_obj_t *self, kx_obj_t src, kx_obj_t dest) {
    // Encryption and decryption share these steps. Every check precedes the copy, so a rejected
    // call leaves dest unchanged.
    kx_buffer_info_t in;
    kx_buffer_info_t out;
    kx_get_buffer(src, &in, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    kx_get_buffer(dest, &out, KX_BUFFER_WRITE | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    // Equal lengths let the copy fill dest exactly, and let out.len serve as the data length
    // afterwards.
    if (in.len != out.len) {
        kx_raise_ValueError(KX_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    // ECB takes exactly one block per call: 16 bytes pass, while 0 or 32 raise.
    if (self->mode == AES_MODE_ECB && in.len != AES_BLOCKLEN) {
        kx_raise_ValueError(KX_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    // CBC takes whole blocks: 48 bytes pass and 40 raise, while an empty buffer passes because 0 %
    // 16 is 0. CTR meets neither test, so its length is not restricted here.
    if (self->mode == AES_MODE_CBC && in.len % AES_BLOCKLEN != 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    std::memmove(out.buf, in.buf, in.len); // the two may be the same buffer, or overlap
    return out;
}

// The cipher works in place on dest, which already holds the plaintext copied by prepare_into. src
// changes only where it shares memory with dest.
kx_obj_t aes_encrypt_into(kx_obj_t self, kx_obj_t src, kx_obj_t dest) {
    const kx_buffer_info_t out = prepare_into(aes_of(self), src, dest);
    shared_module_aesio_aes_encrypt(aes_of(self), static_cast<uint8_t *>(out.buf), out.len);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(aes_encrypt_into_obj, aes_encrypt_into);

// Mirrors aes_encrypt_into: dest receives the ciphertext first and is then decrypted in place.
kx_obj_t aes_decrypt_into(kx_obj_t self, kx_obj_t src, kx_obj_t dest) {
    const kx_buffer_info_t out = prepare_into(aes_of(self), src, dest);
    shared_module_aesio_aes_decrypt(aes_of(self), static_cast<uint8_t *>(out.buf), out.len);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(aes_decrypt_into_obj, aes_decrypt_into);

kx_obj_t aes_get_mode(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(aes_of(self)->mode);
}
KX_DEFINE_CONST_FUN_OBJ_1(aes_get_mode_obj, aes_get_mode);

// The new mode passes the same check as in the constructor, so an unsupported value raises and the
// current mode stays. Later calls to prepare_into apply the length rule of the new mode.
kx_obj_t aes_set_mode(kx_obj_t self, kx_obj_t mode) {
    shared_module_aesio_aes_set_mode(aes_of(self), checked_mode(kx_obj_get_int(mode)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(aes_set_mode_obj, aes_set_mode);

// Makes mode an attribute: reading it runs aes_get_mode and assigning to it runs aes_set_mode.
constexpr kx_rom_property_t aes_mode_obj = kx_rom_property_getset(&aes_get_mode_obj, &aes_set_mode_obj);

const kx_rom_map_elem_t aes_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_encrypt_into), KX_ROM_PTR(&aes_encrypt_into_obj)},
    {KX_ROM_QSTR(KX_QSTR_decrypt_into), KX_ROM_PTR(&aes_decrypt_into_obj)},
    {KX_ROM_QSTR(KX_QSTR_rekey), KX_ROM_PTR(&aes_rekey_obj)},
    {KX_ROM_QSTR(KX_QSTR_mode), KX_ROM_PTR(&aes_mode_obj)},
};
KX_DEFINE_CONST_DICT(aes_locals_dict, aes_locals_dict_table);

// A tuple in read-only memory: the layout of its heap record.
template <size_t N> struct rom_tuple_t {
    kx_obj_base_t base;
    size_t len;
    kx_rom_obj_t items[N];
};
// The 3 is written twice, as the template argument and as len, and both must equal the number of
// items. The sizes are the ones checked_key accepts.
const rom_tuple_t<3> key_size_obj = {{&kx_type_tuple}, 3, {KX_ROM_INT(16), KX_ROM_INT(24), KX_ROM_INT(32)}};

// The mode constants published here are the same ones checked_mode compares against, so scripts
// can pass them straight to AES.
const kx_rom_map_elem_t aesio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_aesio)},
    {KX_ROM_QSTR(KX_QSTR_AES), KX_ROM_PTR(&aesio_aes_type)},
    {KX_ROM_QSTR(KX_QSTR_MODE_ECB), KX_ROM_INT(AES_MODE_ECB)},
    {KX_ROM_QSTR(KX_QSTR_MODE_CBC), KX_ROM_INT(AES_MODE_CBC)},
    {KX_ROM_QSTR(KX_QSTR_MODE_CTR), KX_ROM_INT(AES_MODE_CTR)},
    {KX_ROM_QSTR(KX_QSTR_block_size), KX_ROM_INT(AES_BLOCKLEN)},
    {KX_ROM_QSTR(KX_QSTR_key_size), KX_ROM_PTR(&key_size_obj)},
};

} // namespace

// Defined outside the unnamed namespace, since the module table above refers to it through its
// header declaration. Calling the type runs aes_make_new.
KX_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, KX_QSTR_AES, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new, aes_make_new,
                         locals_dict, &aes_locals_dict);

KX_DEFINE_CONST_DICT(kx_module_aesio_globals, aesio_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_aesio, kx_module_aesio_globals);
