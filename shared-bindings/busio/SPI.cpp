// `busio.SPI`'s Python side. Configuring and every transfer need the lock; buffers are sliced
// as for I2C.
#include "shared-bindings/busio/SPI.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/moderrno.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util/buffer_range.h"

namespace {

busio_spi_obj_t *locked(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<busio_spi_obj_t>(self_in);
    if (!common_hal_busio_spi_has_lock(self)) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Function requires lock"));
    }
    return self;
}

// A transfer a pending exception cut short raises that exception; any other failure OSError 5.
void check(busio_spi_result_t result) {
    if (result == BUSIO_SPI_INTERRUPTED) {
        kx_handle_pending(true);
    }
    if (result != BUSIO_SPI_OK) {
        kx_raise_OSError(KX_EIO);
    }
}

const kx_arg_t make_new_args[] = {
    {KX_QSTR_clock, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_MOSI, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_MISO, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_half_duplex, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
};

// Buses come from the device tree only: the pins are checked, then the request is refused.
kx_obj_t spi_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    validate_obj_is_free_pin(vals[0].u_obj, KX_QSTR_clock);
    const mcu_pin_obj_t *mosi = validate_obj_is_free_pin_or_none(vals[1].u_obj, KX_QSTR_MOSI);
    const mcu_pin_obj_t *miso = validate_obj_is_free_pin_or_none(vals[2].u_obj, KX_QSTR_MISO);
    if (mosi == nullptr && miso == nullptr) {
        kx_raise_ValueError(KX_ERROR_TEXT("Must provide MISO or MOSI pin"));
    }
    kx_raise_NotImplementedError_varg(KX_ERROR_TEXT("Use device tree to define %q devices"), KX_QSTR_SPI);
}

kx_obj_t spi_deinit(kx_obj_t self) {
    common_hal_busio_spi_deinit(KX_OBJ_TO_PTR<busio_spi_obj_t>(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(spi_deinit_obj, spi_deinit);

kx_obj_t spi_exit(size_t n_args, const kx_obj_t *args) {
    return spi_deinit(args[0]);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spi_exit_obj, 4, 4, spi_exit);

const kx_arg_t configure_args[] = {
    {KX_QSTR_baudrate, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 100000}},
    {KX_QSTR_polarity, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_phase, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_bits, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 8}},
};

kx_obj_t spi_configure(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    busio_spi_obj_t *self = locked(args[0]);
    kx_arg_val_t vals[std::size(configure_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, configure_args, vals);
    kx_int_t baudrate = kx_arg_validate_int_min(vals[0].u_int, 1, KX_QSTR_baudrate);
    kx_int_t polarity = kx_arg_validate_int_range(vals[1].u_int, 0, 1, KX_QSTR_polarity);
    kx_int_t phase = kx_arg_validate_int_range(vals[2].u_int, 0, 1, KX_QSTR_phase);
    kx_int_t bits = kx_arg_validate_int_range(vals[3].u_int, 8, 9, KX_QSTR_bits);
    if (!common_hal_busio_spi_configure(self, static_cast<uint32_t>(baudrate), static_cast<uint8_t>(polarity),
                                        static_cast<uint8_t>(phase), static_cast<uint8_t>(bits))) {
        kx_raise_OSError(KX_EIO);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(spi_configure_obj, 1, spi_configure);

kx_obj_t spi_try_lock(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_busio_spi_try_lock(KX_OBJ_TO_PTR<busio_spi_obj_t>(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(spi_try_lock_obj, spi_try_lock);

kx_obj_t spi_unlock(kx_obj_t self) {
    common_hal_busio_spi_unlock(KX_OBJ_TO_PTR<busio_spi_obj_t>(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(spi_unlock_obj, spi_unlock);

kx_obj_t spi_write(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    busio_spi_obj_t *self = locked(args[0]);
    kx_arg_val_t vals[std::size(tw_one_buffer_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, tw_one_buffer_args, vals);
    tw_buffer_range_t range = tw_buffer_range(vals[0].u_obj, vals[1].u_int, vals[2].u_int, KX_BUFFER_READ);
    check(common_hal_busio_spi_write(self, range.data, range.len));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(spi_write_obj, 1, spi_write);

const kx_arg_t readinto_args[] = {
    {KX_QSTR_buffer, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_start, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_end, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = TW_BUFFER_END_DEFAULT}},
    {KX_QSTR_write_value, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
};

kx_obj_t spi_readinto(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    busio_spi_obj_t *self = locked(args[0]);
    kx_arg_val_t vals[std::size(readinto_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, readinto_args, vals);
    tw_buffer_range_t range = tw_buffer_range(vals[0].u_obj, vals[1].u_int, vals[2].u_int, KX_BUFFER_WRITE);
    check(common_hal_busio_spi_read(self, range.data, range.len, static_cast<uint8_t>(vals[3].u_int)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(spi_readinto_obj, 1, spi_readinto);

kx_obj_t spi_write_readinto(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    busio_spi_obj_t *self = locked(args[0]);
    kx_arg_val_t vals[std::size(tw_two_buffer_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, tw_two_buffer_args, vals);
    tw_buffer_range_t out = tw_buffer_range(vals[0].u_obj, vals[2].u_int, vals[3].u_int, KX_BUFFER_READ);
    tw_buffer_range_t in = tw_buffer_range(vals[1].u_obj, vals[4].u_int, vals[5].u_int, KX_BUFFER_WRITE);
    if (out.len != in.len) {
        kx_raise_ValueError(KX_ERROR_TEXT("buffer slices must be of equal length"));
    }
    check(common_hal_busio_spi_transfer(self, out.data, in.data, out.len));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(spi_write_readinto_obj, 1, spi_write_readinto);

kx_obj_t spi_get_frequency(kx_obj_t self) {
    return kx_obj_new_int_from_uint(common_hal_busio_spi_get_frequency(KX_OBJ_TO_PTR<busio_spi_obj_t>(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(spi_get_frequency_obj, spi_get_frequency);
constexpr kx_rom_property_t spi_frequency_obj = kx_rom_property_getter(&spi_get_frequency_obj);

const kx_rom_map_elem_t spi_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_deinit), KX_ROM_PTR(&spi_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___del__), KX_ROM_PTR(&spi_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&kx_identity_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&spi_exit_obj)},
    {KX_ROM_QSTR(KX_QSTR_configure), KX_ROM_PTR(&spi_configure_obj)},
    {KX_ROM_QSTR(KX_QSTR_try_lock), KX_ROM_PTR(&spi_try_lock_obj)},
    {KX_ROM_QSTR(KX_QSTR_unlock), KX_ROM_PTR(&spi_unlock_obj)},
    {KX_ROM_QSTR(KX_QSTR_readinto), KX_ROM_PTR(&spi_readinto_obj)},
    {KX_ROM_QSTR(KX_QSTR_write), KX_ROM_PTR(&spi_write_obj)},
    {KX_ROM_QSTR(KX_QSTR_write_readinto), KX_ROM_PTR(&spi_write_readinto_obj)},
    {KX_ROM_QSTR(KX_QSTR_frequency), KX_ROM_PTR(&spi_frequency_obj)},
};
KX_DEFINE_CONST_DICT(spi_locals_dict, spi_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(busio_spi_type, KX_QSTR_SPI, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new, spi_make_new,
                         locals_dict, &spi_locals_dict);
