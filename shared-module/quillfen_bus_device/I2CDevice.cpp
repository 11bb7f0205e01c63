// I2CDevice over any bus object: every operation is a call of the bus's own Python methods, so
// a bus written in Python serves as well as busio.I2C.
#include "shared-bindings/quillfen_bus_device/i2c_device/I2CDevice.h"

#include "py/nlr.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

namespace {

kx_obj_t call_bus(kx_obj_t bus, qstr method, kx_obj_t arg) {
    kx_obj_t dest[3];
    kx_load_method(bus, method, dest);
    if (arg == KX_OBJ_NULL) {
        return kx_call_method_n_kw(0, 0, dest);
    }
    dest[2] = arg;
    return kx_call_method_n_kw(1, 0, dest);
}

} // namespace

void common_hal_quillfen_bus_device_i2cdevice_construct(quillfen_bus_device_i2cdevice_obj_t *self,
                                                        kx_obj_t i2c, uint8_t device_address, bool probe) {
    self->i2c = i2c;
    self->device_address = device_address;
    if (!probe) {
        return;
    }
    common_hal_quillfen_bus_device_i2cdevice_lock(self);
    bool found = false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        found = kx_obj_is_true(call_bus(i2c, KX_QSTR_probe, KX_OBJ_NEW_SMALL_INT(device_address)));
        nlr_pop();
    } else {
        common_hal_quillfen_bus_device_i2cdevice_unlock(self);
        nlr_jump(nlr.ret_val);
    }
    common_hal_quillfen_bus_device_i2cdevice_unlock(self);
    if (!found) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("No I2C device at address: 0x%x"), device_address);
    }
}

// Waits for the bus, with background work going on; a pending exception (Ctrl-C) is raised.
void common_hal_quillfen_bus_device_i2cdevice_lock(quillfen_bus_device_i2cdevice_obj_t *self) {
    while (!kx_obj_is_true(call_bus(self->i2c, KX_QSTR_try_lock, KX_OBJ_NULL))) {
        kx_handle_pending(true);
        background_callback_run_all();
    }
}

void common_hal_quillfen_bus_device_i2cdevice_unlock(quillfen_bus_device_i2cdevice_obj_t *self) {
    call_bus(self->i2c, KX_QSTR_unlock, KX_OBJ_NULL);
}
