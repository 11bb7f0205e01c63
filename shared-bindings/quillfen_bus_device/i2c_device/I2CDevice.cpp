// `I2CDevice`'s Python side: the transfers pass the device's address and their slices on to the
// bus's methods; an end keyword goes along only when it was given.
#include "shared-bindings/quillfen_bus_device/i2c_device/I2CDevice.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/util/buffer_range.h"

namespace {

using device_t = quillfen_bus_device_i2cdevice_obj_t;

// Wraps a bus object and one device address so that Python code need not repeat the address. The
// transfers parse their own arguments, then go through call_bus, which looks up the matching bus
// method by name and calls it with the address put first. They do not take the bus lock
// themselves; entering a with block locks and leaving it unlocks, so transfers belong inside one.
device_t *device_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<device_t>(self);
}

const kx_arg_t make_new_args[] = {
    {KX_QSTR_i2c, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_device_address, KX_ARG_INT | KX_ARG_REQUIRED, {}},
    {KX_QSTR_probe, KX_ARG_BOOL, {.u_bool = true}},
};

kx_obj_t i2cdevice_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    // Limits the address to 7 bits, 0 to 0x7f, which also makes the cast to uint8_t lossless. It
    // runs before the allocation, so a bad address creates no object.
    kx_int_t address = kx_arg_validate_int_range(vals[1].u_int, 0, 0x7f, KX_QSTR_device_address);
    device_t *self = kx_obj_malloc(device_t, &quillfen_bus_device_i2cdevice_type);
    common_hal_quillfen_bus_device_i2cdevice_construct(self, vals[0].u_obj, static_cast<uint8_t>(address),
                                                       vals[2].u_bool);
    return KX_OBJ_FROM_PTR(self);
}

// Calls bus.<method>(address, buffers..., keyword=value...) with the keywords whose value
// differs from their default (a start of 0 goes along too, as the bus treats it the same).
struct keyword_t {
    qstr name;
    kx_int_t value;
    // False leaves the keyword out of the call, so the bus method applies its own default for it.
    bool given;
};

kx_obj_t call_bus(device_t *self, qstr method, size_t n_buffers, const kx_obj_t *buffers, size_t n_keywords,
                  const keyword_t *keywords) {
    // Room for the largest call: 2 slots for the method and its self, 3 for the address and two
    // buffers, and a name and value for each of 4 keywords, 13 in all. A further buffer or keyword
    // needs a larger array, since nothing below checks the bound.
    kx_obj_t dest[2 + 3 + 2 * 4];
    // Fills dest[0] and dest[1], which is why the arguments start at index 2. A bus without the
    // method raises here, before any transfer.
    kx_load_method(self->i2c, method, dest);
    size_t n = 2;
    dest[n++] = KX_OBJ_NEW_SMALL_INT(self->device_address);
    for (size_t i = 0; i < n_buffers; ++i) {
        dest[n++] = buffers[i];
    }
    size_t n_kw = 0;
    for (size_t i = 0; i < n_keywords; ++i) {
        if (keywords[i].given) {
            dest[n++] = KX_OBJ_NEW_QSTR(keywords[i].name);
            dest[n++] = kx_obj_new_int(keywords[i].value);
            ++n_kw;
        }
    }
    // The counts leave out the method and self slots. For readinto(buf, end=4) there are 2
    // positional arguments, the address and buf, and 2 keywords, start=0 and end=4.
    return kx_call_method_n_kw(1 + n_buffers, n_kw, dest);
}

// Shared by readinto and write, which differ only in the bus method they name. args[0] is the
// device itself, so parsing starts one place further on.
kx_obj_t one_buffer(qstr method, size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(tw_one_buffer_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, tw_one_buffer_args, vals);
    // An end equal to TW_BUFFER_END_DEFAULT means that the caller gave none, so that marker value
    // is not sent to the bus.
    const keyword_t keywords[] = {{KX_QSTR_start, vals[1].u_int, true},
                                  {KX_QSTR_end, vals[2].u_int, vals[2].u_int != TW_BUFFER_END_DEFAULT}};
    // The address of the first parsed value serves as an array of one buffer. Whatever the bus
    // method returns is dropped, and the caller gets None.
    call_bus(device_of(args[0]), method, 1, &vals[0].u_obj, std::size(keywords), keywords);
    return KX_OBJ_NONE;
}

kx_obj_t i2cdevice_readinto(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    return one_buffer(KX_QSTR_readfrom_into, n_args, args, kw_args);
}
KX_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_readinto_obj, 1, i2cdevice_readinto);

kx_obj_t i2cdevice_write(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    return one_buffer(KX_QSTR_writeto, n_args, args, kw_args);
}
KX_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_obj, 1, i2cdevice_write);

// Makes one bus call for both directions, so the bus method decides how the write and the read are
// joined. Each buffer has its own start and end: out for the bytes written, in for those read.
kx_obj_t i2cdevice_write_then_readinto(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(tw_two_buffer_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, tw_two_buffer_args, vals);
    const kx_obj_t buffers[] = {vals[0].u_obj, vals[1].u_obj};
    const keyword_t keywords[] = {{KX_QSTR_out_start, vals[2].u_int, true},
                                  {KX_QSTR_out_end, vals[3].u_int, vals[3].u_int != TW_BUFFER_END_DEFAULT},
                                  {KX_QSTR_in_start, vals[4].u_int, true},
                                  {KX_QSTR_in_end, vals[5].u_int, vals[5].u_int != TW_BUFFER_END_DEFAULT}};
    call_bus(device_of(args[0]), KX_QSTR_writeto_then_readfrom, 2, buffers, std::size(keywords), keywords);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(i2cdevice_write_then_readinto_obj, 1, i2cdevice_write_then_readinto);

// Returns the device so that `with device as d` binds the device itself. The lock is taken before
// the body runs.
kx_obj_t i2cdevice_enter(kx_obj_t self) {
    common_hal_quillfen_bus_device_i2cdevice_lock(device_of(self));
    return self;
}
KX_DEFINE_CONST_FUN_OBJ_1(i2cdevice_enter_obj, i2cdevice_enter);

// Takes exactly 4 arguments: the device and the exception type, value and traceback that Python
// passes to __exit__. They are ignored, and the None returned lets an exception from the body
// carry on after the unlock.
kx_obj_t i2cdevice_exit(size_t n_args, const kx_obj_t *args) {
    common_hal_quillfen_bus_device_i2cdevice_unlock(device_of(args[0]));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2cdevice_exit_obj, 4, 4, i2cdevice_exit);

const kx_rom_map_elem_t i2cdevice_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&i2cdevice_enter_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&i2cdevice_exit_obj)},
    {KX_ROM_QSTR(KX_QSTR_readinto), KX_ROM_PTR(&i2cdevice_readinto_obj)},
    {KX_ROM_QSTR(KX_QSTR_write), KX_ROM_PTR(&i2cdevice_write_obj)},
    {KX_ROM_QSTR(KX_QSTR_write_then_readinto), KX_ROM_PTR(&i2cdevice_write_then_readinto_obj)},
};
KX_DEFINE_CONST_DICT(i2cdevice_locals_dict, i2cdevice_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(quillfen_bus_device_i2cdevice_type, KX_QSTR_I2CDevice, KX_TYPE_FLAG_NONE, make_new,
                         i2cdevice_make_new, locals_dict, &i2cdevice_locals_dict);
