// `SPIDevice`'s Python side.
#include "shared-bindings/quillfen_bus_device/spi_device/SPIDevice.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

namespace {

using device_t = quillfen_bus_device_spidevice_obj_t;

// Turns Python's constructor arguments and `with` protocol into calls on the common_hal SPIDevice
// functions. The constructor parses and range-checks its arguments, then allocates the object and
// hands it the settings. Entering a `with` block runs the common_hal enter function and gives the
// block whatever that returns, and leaving it runs the matching exit. The order of this table
// fixes the indexes into `vals`, so moving an entry means changing the constructor too.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_spi, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_chip_select, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_cs_active_value, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_baudrate, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 100000}},
    {KX_QSTR_polarity, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_phase, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_extra_clocks, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
};

kx_obj_t spidevice_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    // None is let through here and becomes a null chip_select below, which stands for a device
    // without one.
    kx_obj_t cs =
        kx_arg_validate_type_or_none(vals[1].u_obj, &digitalio_digitalinout_type, KX_QSTR_chip_select);
    kx_int_t baudrate = kx_arg_validate_int_min(vals[3].u_int, 1, KX_QSTR_baudrate);
    kx_int_t polarity = kx_arg_validate_int_range(vals[4].u_int, 0, 1, KX_QSTR_polarity);
    kx_int_t phase = kx_arg_validate_int_range(vals[5].u_int, 0, 1, KX_QSTR_phase);
    // The range checks are what make the narrowing casts below lossless: 255 is the largest
    // extra_clocks a uint8_t holds, and 256 would turn into 0.
    kx_int_t extra_clocks = kx_arg_validate_int_range(vals[6].u_int, 0, 255, KX_QSTR_extra_clocks);
    device_t *self = kx_obj_malloc(device_t, &quillfen_bus_device_spidevice_type);
    common_hal_quillfen_bus_device_spidevice_construct(
        self, vals[0].u_obj, cs == KX_OBJ_NONE ? nullptr : KX_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(cs),
        vals[2].u_bool, static_cast<uint32_t>(baudrate), static_cast<uint8_t>(polarity),
        static_cast<uint8_t>(phase), static_cast<uint8_t>(extra_clocks));
    return KX_OBJ_FROM_PTR(self);
}

// Returns the bus rather than the device, so `with device as spi:` binds `spi` to the locked and
// configured bus.
kx_obj_t spidevice_enter(kx_obj_t self) {
    return common_hal_quillfen_bus_device_spidevice_enter(KX_OBJ_TO_PTR<device_t>(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(spidevice_enter_obj, spidevice_enter);

kx_obj_t spidevice_exit(size_t n_args, const kx_obj_t *args) {
    common_hal_quillfen_bus_device_spidevice_exit(KX_OBJ_TO_PTR<device_t>(args[0]));
    // None is false, so an exception raised inside the `with` block carries on after the exit.
    return KX_OBJ_NONE;
}
// Exactly four arguments: the device and the exception type, value and traceback that `__exit__`
// receives, of which the last three are ignored.
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(spidevice_exit_obj, 4, 4, spidevice_exit);

const kx_rom_map_elem_t spidevice_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&spidevice_enter_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&spidevice_exit_obj)},
};
KX_DEFINE_CONST_DICT(spidevice_locals_dict, spidevice_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(quillfen_bus_device_spidevice_type, KX_QSTR_SPIDevice, KX_TYPE_FLAG_NONE, make_new,
                         spidevice_make_new, locals_dict, &spidevice_locals_dict);
