// SPIDevice over any bus object, through the bus's own Python methods.
#include "shared-bindings/quillfen_bus_device/spi_device/SPIDevice.h"

#include "py/objarray.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Brackets each SPI transaction with bus lock, configuration and chip select. Construction stores
// the settings and leaves the device deselected; enter takes the lock, applies the settings,
// selects the device and returns the bus for the caller to use; exit deselects, sends optional
// extra clocks and unlocks. An exit must therefore follow each successful enter, or the bus stays
// locked.
kx_obj_t call_bus(kx_obj_t bus, qstr method, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    // Two slots for what kx_load_method fills in, then eight for arguments: exactly the four
    // name/value pairs configure takes, so a longer call needs a larger array.
    kx_obj_t dest[2 + 8];
    kx_load_method(bus, method, dest);
    for (size_t i = 0; i < n_args + 2 * n_kw; ++i) {
        dest[2 + i] = args[i];
    }
    return kx_call_method_n_kw(n_args, n_kw, dest);
}

} // namespace

void common_hal_quillfen_bus_device_spidevice_construct(
    quillfen_bus_device_spidevice_obj_t *self, kx_obj_t spi, digitalio_digitalinout_obj_t *chip_select,
    bool cs_active_value, uint32_t baudrate, uint8_t polarity, uint8_t phase, uint8_t extra_clocks) {
    self->spi = spi;
    self->chip_select = chip_select;
    self->cs_active_value = cs_active_value;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
    if (chip_select != nullptr) {
        digitalinout_check_for_deinit(chip_select);
        // The device starts deselected.
        digitalinout_raise_for_result(common_hal_digitalio_digitalinout_switch_to_output(
            chip_select, !cs_active_value, DRIVE_MODE_PUSH_PULL));
    }
}

kx_obj_t common_hal_quillfen_bus_device_spidevice_enter(quillfen_bus_device_spidevice_obj_t *self) {
    if (self->chip_select != nullptr) {
        digitalinout_check_for_deinit(self->chip_select); // before the lock, which would stay taken
    }
    while (!kx_obj_is_true(call_bus(self->spi, KX_QSTR_try_lock, 0, 0, nullptr))) {
        kx_handle_pending(true);
        background_callback_run_all();
    }
    // Keyword arguments lie flat as name, value, name, value. The baudrate is a full uint32_t,
    // which may not fit a small int.
    const kx_obj_t settings[] = {
        KX_OBJ_NEW_QSTR(KX_QSTR_baudrate), kx_obj_new_int_from_uint(self->baudrate),
        KX_OBJ_NEW_QSTR(KX_QSTR_polarity), KX_OBJ_NEW_SMALL_INT(self->polarity),
        KX_OBJ_NEW_QSTR(KX_QSTR_phase),    KX_OBJ_NEW_SMALL_INT(self->phase),
        KX_OBJ_NEW_QSTR(KX_QSTR_bits),     KX_OBJ_NEW_SMALL_INT(8),
    };
    // Clock polarity is set before chip select goes active, so the device doesn't see the clock
    // line change while selected.
    call_bus(self->spi, KX_QSTR_configure, 0, 4, settings);
    if (self->chip_select != nullptr) {
        common_hal_digitalio_digitalinout_set_value(self->chip_select, self->cs_active_value);
    }
    return self->spi;
}

void common_hal_quillfen_bus_device_spidevice_exit(quillfen_bus_device_spidevice_obj_t *self) {
    // The pin may have been deinitialized since enter; skipping it still lets the unlock below
    // run.
    if (self->chip_select != nullptr && !common_hal_digitalio_digitalinout_deinited(self->chip_select)) {
        common_hal_digitalio_digitalinout_set_value(self->chip_select, !self->cs_active_value);
    }
    if (self->extra_clocks > 0) {
        uint8_t ones = 0xff;
        kx_obj_t buffer = kx_obj_new_bytearray_by_ref(1, &ones);
        // Rounds up to whole bytes: 8 extra clocks send one byte, 9 send two.
        for (int i = 0; i < (self->extra_clocks + 7) / 8; ++i) {
            call_bus(self->spi, KX_QSTR_write, 1, 0, &buffer);
        }
    }
    call_bus(self->spi, KX_QSTR_unlock, 0, 0, nullptr);
}
