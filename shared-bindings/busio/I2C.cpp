// `busio.I2C`'s Python side. Every transfer, probe and scan needs the lock; buffers are any
// buffer object, sliced by start and end in elements of their item size.
#include "shared-bindings/busio/I2C.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util/buffer_range.h"

namespace {

constexpr uint8_t kFirstScanAddress = 0x08;
constexpr uint8_t kLastScanAddress = 0x77;

busio_i2c_obj_t *locked(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<busio_i2c_obj_t>(self_in);
    if (!common_hal_busio_i2c_has_lock(self)) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

void check(int error) {
    if (error != 0) {
        kx_raise_OSError(error);
    }
}

const kx_arg_t make_new_args[] = {
    {KX_QSTR_scl, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_sda, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_frequency, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 100000}},
    {KX_QSTR_timeout, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 255}},
};

// Buses come from the device tree only: the pins are checked, then the request is refused.
kx_obj_t i2c_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    validate_obj_is_free_pin(vals[0].u_obj, KX_QSTR_scl);
    validate_obj_is_free_pin(vals[1].u_obj, KX_QSTR_sda);
    kx_raise_NotImplementedError_varg(KX_ERROR_TEXT("Use device tree to define %q devices"), KX_QSTR_I2C);
}

kx_obj_t i2c_deinit(kx_obj_t self) {
    common_hal_busio_i2c_deinit(KX_OBJ_TO_PTR<busio_i2c_obj_t>(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(i2c_deinit_obj, i2c_deinit);

kx_obj_t i2c_exit(size_t n_args, const kx_obj_t *args) {
    return i2c_deinit(args[0]);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(i2c_exit_obj, 4, 4, i2c_exit);

kx_obj_t i2c_probe(kx_obj_t self_in, kx_obj_t address) {
    busio_i2c_obj_t *self = locked(self_in);
    return kx_obj_new_bool(
        common_hal_busio_i2c_probe(self, static_cast<uint8_t>(kx_obj_get_int(address) & 0xff)));
}
KX_DEFINE_CONST_FUN_OBJ_2(i2c_probe_obj, i2c_probe);

kx_obj_t i2c_scan(kx_obj_t self_in) {
    busio_i2c_obj_t *self = locked(self_in);
    kx_obj_t found = kx_obj_new_list(0, nullptr);
    for (int address = kFirstScanAddress; address <= kLastScanAddress; ++address) {
        if (common_hal_busio_i2c_probe(self, static_cast<uint8_t>(address))) {
            kx_obj_list_append(found, KX_OBJ_NEW_SMALL_INT(address));
        }
    }
    return found;
}
KX_DEFINE_CONST_FUN_OBJ_1(i2c_scan_obj, i2c_scan);

kx_obj_t i2c_try_lock(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_busio_i2c_try_lock(KX_OBJ_TO_PTR<busio_i2c_obj_t>(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(i2c_try_lock_obj, i2c_try_lock);

kx_obj_t i2c_unlock(kx_obj_t self) {
    common_hal_busio_i2c_unlock(KX_OBJ_TO_PTR<busio_i2c_obj_t>(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(i2c_unlock_obj, i2c_unlock);

const kx_arg_t transfer_args[] = {
    {KX_QSTR_address, KX_ARG_INT | KX_ARG_REQUIRED, {}},
    {KX_QSTR_buffer, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_start, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_end, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = TW_BUFFER_END_DEFAULT}},
};

kx_obj_t i2c_readfrom_into(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    busio_i2c_obj_t *self = locked(args[0]);
    kx_arg_val_t vals[std::size(transfer_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, transfer_args, vals);
    tw_buffer_range_t range = tw_buffer_range(vals[1].u_obj, vals[2].u_int, vals[3].u_int, KX_BUFFER_WRITE);
    kx_arg_validate_length_min(static_cast<kx_int_t>(range.len), 1, KX_QSTR_buffer);
    check(common_hal_busio_i2c_read(self, static_cast<uint16_t>(vals[0].u_int), range.data, range.len));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(i2c_readfrom_into_obj, 1, i2c_readfrom_into);

kx_obj_t i2c_writeto(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    busio_i2c_obj_t *self = locked(args[0]);
    kx_arg_val_t vals[std::size(transfer_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, transfer_args, vals);
    tw_buffer_range_t range = tw_buffer_range(vals[1].u_obj, vals[2].u_int, vals[3].u_int, KX_BUFFER_READ);
    check(common_hal_busio_i2c_write(self, static_cast<uint16_t>(vals[0].u_int), range.data, range.len));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(i2c_writeto_obj, 1, i2c_writeto);

const kx_arg_t write_then_read_args[] = {
    {KX_QSTR_address, KX_ARG_INT | KX_ARG_REQUIRED, {}},
    {KX_QSTR_out_buffer, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_in_buffer, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_out_start, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_out_end, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = TW_BUFFER_END_DEFAULT}},
    {KX_QSTR_in_start, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_in_end, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = TW_BUFFER_END_DEFAULT}},
};

kx_obj_t i2c_writeto_then_readfrom(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    busio_i2c_obj_t *self = locked(args[0]);
    kx_arg_val_t vals[std::size(write_then_read_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, write_then_read_args, vals);
    tw_buffer_range_t out = tw_buffer_range(vals[1].u_obj, vals[3].u_int, vals[4].u_int, KX_BUFFER_READ);
    tw_buffer_range_t in = tw_buffer_range(vals[2].u_obj, vals[5].u_int, vals[6].u_int, KX_BUFFER_WRITE);
    kx_arg_validate_length_min(static_cast<kx_int_t>(in.len), 1, KX_QSTR_in_buffer);
    check(common_hal_busio_i2c_write_read(self, static_cast<uint16_t>(vals[0].u_int), out.data, out.len,
                                          in.data, in.len));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(i2c_writeto_then_readfrom_obj, 1, i2c_writeto_then_readfrom);

const kx_rom_map_elem_t i2c_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_deinit), KX_ROM_PTR(&i2c_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___del__), KX_ROM_PTR(&i2c_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&kx_identity_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&i2c_exit_obj)},
    {KX_ROM_QSTR(KX_QSTR_probe), KX_ROM_PTR(&i2c_probe_obj)},
    {KX_ROM_QSTR(KX_QSTR_scan), KX_ROM_PTR(&i2c_scan_obj)},
    {KX_ROM_QSTR(KX_QSTR_try_lock), KX_ROM_PTR(&i2c_try_lock_obj)},
    {KX_ROM_QSTR(KX_QSTR_unlock), KX_ROM_PTR(&i2c_unlock_obj)},
    {KX_ROM_QSTR(KX_QSTR_readfrom_into), KX_ROM_PTR(&i2c_readfrom_into_obj)},
    {KX_ROM_QSTR(KX_QSTR_writeto), KX_ROM_PTR(&i2c_writeto_obj)},
    {KX_ROM_QSTR(KX_QSTR_writeto_then_readfrom), KX_ROM_PTR(&i2c_writeto_then_readfrom_obj)},
};
KX_DEFINE_CONST_DICT(i2c_locals_dict, i2c_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(busio_i2c_type, KX_QSTR_I2C, KX_TYPE_FLAG_NONE, make_new, i2c_make_new, locals_dict,
                         &i2c_locals_dict);
