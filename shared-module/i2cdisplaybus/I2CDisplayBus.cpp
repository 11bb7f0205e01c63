// I2CDisplayBus: commands and data to a panel controller over I2C. Every write starts with a
// control byte: 0x40 before a run of data bytes, 0x80 before each command byte.
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "shared-module/displayio/__init__.h"

namespace {

// Drives a panel controller through a busio I2C object and an optional reset output. The bus is
// locked by begin_transaction, each send then builds one prefixed transfer in the shared static
// buffer or a heap block and writes it to the stored address, and end_transaction unlocks. Sending
// takes no lock itself, so the caller must hold it. When the program's heap goes away, the I2C
// record is moved into this object so the display keeps working.
constexpr uint8_t CONTROL_DATA = 0x40;
constexpr uint8_t CONTROL_COMMAND = 0x80;

// Room for a refresh's largest data run (the refresh buffer) with its control byte, or for the
// commands of an init-sequence entry with theirs.
uint8_t transfer[DISPLAYIO_REFRESH_BUFFER_BYTES + 1];

// The type field doubles as the presence flag, so it has to be set before anything asks and put
// back to None once the pin is freed.
bool has_reset(const i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    return self->reset.base.type != &kx_type_NoneType;
}

// Writes one transfer; a bigger one than the static buffer takes (only a program's own send()
// can ask for that) comes from the heap.
void write_prefixed(i2cdisplaybus_i2cdisplaybus_obj_t *self, const uint8_t *data, uint32_t length,
                    bool commands) {
    // Commands double in size because each byte gets its own control byte, while data gets one for
    // the whole run: 3 command bytes need 6, 3 data bytes need 4.
    const size_t needed = commands ? 2 * size_t(length) : size_t(length) + 1;
    uint8_t *out = transfer;
    if (needed > sizeof transfer) {
        out = static_cast<uint8_t *>(m_malloc_maybe_without_collect(needed));
        if (out == nullptr) {
            return;
        }
    }
    size_t used = 0;
    if (commands) {
        for (uint32_t i = 0; i < length; ++i) {
            out[used++] = CONTROL_COMMAND;
            out[used++] = data[i];
        }
    } else {
        out[used++] = CONTROL_DATA;
        std::memcpy(out + used, data, length);
        used += length;
    }
    common_hal_busio_i2c_write(self->bus, self->address, out, used);
    if (out != transfer) {
        m_free(out);
    }
}

} // namespace

void common_hal_i2cdisplaybus_i2cdisplaybus_construct(i2cdisplaybus_i2cdisplaybus_obj_t *self,
                                                      busio_i2c_obj_t *i2c, uint16_t device_address,
                                                      const mcu_pin_obj_t *reset) {
    // Marked absent first, so the reset and deinit paths can rely on the flag even when no pin is
    // given.
    self->reset.base.type = &kx_type_NoneType;
    if (reset != nullptr) {
        self->reset.base.type = &digitalio_digitalinout_type;
        common_hal_digitalio_digitalinout_construct(&self->reset, reset);
        common_hal_digitalio_digitalinout_switch_to_output(&self->reset, true, DRIVE_MODE_PUSH_PULL);
        common_hal_never_reset_pin(reset);
        // The panel is pulsed out of reset before the probe below, which needs it to answer.
        common_hal_i2cdisplaybus_i2cdisplaybus_reset(self);
    }
    self->bus = i2c;
    // The result is kept so that only a lock taken here is released; one held by someone else
    // stays in place.
    const bool locked = common_hal_busio_i2c_try_lock(i2c);
    const bool found = common_hal_busio_i2c_probe(i2c, uint8_t(device_address));
    if (locked) {
        common_hal_busio_i2c_unlock(i2c);
    }
    if (!found) {
        display_buses[0].base.type = &kx_type_NoneType;
        // `bus` is the caller's object here, not the inline copy, so this frees the reset pin and
        // leaves the caller's I2C open.
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(self);
        kx_raise_ValueError_varg(KX_ERROR_TEXT("Unable to find I2C Display at %x"), int(device_address));
    }
    common_hal_busio_i2c_never_reset(i2c);
    self->address = device_address;
}

void common_hal_i2cdisplaybus_i2cdisplaybus_deinit(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    // Only the inline copy belongs to this object; a bus passed in by the program stays open for
    // its owner.
    if (self->bus == &self->inline_bus) {
        common_hal_busio_i2c_deinit(self->bus);
    }
    self->bus = nullptr;
    if (has_reset(self)) {
        common_hal_digitalio_digitalinout_deinit(&self->reset);
        self->reset.base.type = &kx_type_NoneType;
    }
}

// Pulses the line low for 4 microseconds, then leaves it high. Returns false when there is no
// reset pin to pulse.
bool common_hal_i2cdisplaybus_i2cdisplaybus_reset(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    if (!has_reset(self)) {
        return false;
    }
    common_hal_digitalio_digitalinout_set_value(&self->reset, false);
    common_hal_mcu_delay_us(4);
    common_hal_digitalio_digitalinout_set_value(&self->reset, true);
    return true;
}

// Tests the lock by taking it and giving it straight back, so the answer holds only for that
// moment.
bool common_hal_i2cdisplaybus_i2cdisplaybus_bus_free(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    if (!common_hal_busio_i2c_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_i2c_unlock(self->bus);
    return true;
}

// On false the lock belongs to someone else, so the caller must neither send nor end the
// transaction.
bool common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    return common_hal_busio_i2c_try_lock(self->bus);
}

// `chip_select` goes unused, since I2C selects the device by its address.
void common_hal_i2cdisplaybus_i2cdisplaybus_send(i2cdisplaybus_i2cdisplaybus_obj_t *self,
                                                 display_byte_type_t byte_type,
                                                 display_chip_select_behavior_t chip_select,
                                                 const uint8_t *data, uint32_t length) {
    write_prefixed(self, data, length, byte_type == DISPLAY_COMMAND);
}

void common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    common_hal_busio_i2c_unlock(self->bus);
}

// Marks the I2C object as reachable, so a collection does not free it while this bus still points
// to it.
void common_hal_i2cdisplaybus_i2cdisplaybus_collect_ptrs(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    gc_collect_ptr(self->bus);
}

// Unlike the panel reset above, this touches no pin: it moves a heap-held I2C object into the
// record. There is nothing to move after deinit, when already moved, or when the object lies
// outside the heap.
void i2cdisplaybus_i2cdisplaybus_reset(i2cdisplaybus_i2cdisplaybus_obj_t *self) {
    if (self->bus == nullptr || self->bus == &self->inline_bus || !gc_ptr_on_heap(self->bus)) {
        return;
    }
    // The copy must come before the original is marked deinited, or it would carry that mark too.
    std::memcpy(static_cast<void *>(&self->inline_bus), self->bus, sizeof(self->inline_bus));
    busio_i2c_obj_t *original = self->bus;
    self->bus = &self->inline_bus;
    common_hal_busio_i2c_mark_deinit(original);
}
