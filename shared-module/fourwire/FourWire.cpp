// FourWire: commands and data to a panel controller over SPI.
//
// With a data/command line the line tells the two apart; without one (3-wire panels) every byte
// goes out as a 9-bit word, the data/command bit first, packed back to back into bytes.
#include <cstring>

#include "py/gc.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/fourwire/FourWire.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/__init__.h"
#include "supervisor/port.h"

namespace {

// A push-pull output at high level on the pin (null for None), owned by the bus when it made it.
digitalio_digitalinout_obj_t *output_on(kx_obj_t pin, qstr name, bool use_port_allocation, bool *owns) {
    digitalio_digitalinout_obj_t *out =
        digitalinout_protocol_from_pin(pin, name, true, use_port_allocation, owns);
    if (out != nullptr) {
        common_hal_digitalio_digitalinout_switch_to_output(out, true, DRIVE_MODE_PUSH_PULL);
        common_hal_never_reset_pin(out->pin);
    }
    return out;
}

void release_output(digitalio_digitalinout_obj_t *out, bool owned) {
    if (out == nullptr || !owned) {
        return;
    }
    common_hal_digitalio_digitalinout_deinit(out);
    if (!gc_ptr_on_heap(out)) {
        port_free(out);
    }
}

void pulse_chip_select(fourwire_fourwire_obj_t *self) {
    if (self->chip_select == nullptr) {
        return;
    }
    common_hal_digitalio_digitalinout_set_value(self->chip_select, true);
    common_hal_mcu_delay_us(1);
    common_hal_digitalio_digitalinout_set_value(self->chip_select, false);
}

// Every byte as a 9-bit word (1 for data, 0 for a command, then the byte), packed into bytes
// most significant bit first; the last byte is padded with zeros.
void send_nine_bit(fourwire_fourwire_obj_t *self, display_byte_type_t byte_type, const uint8_t *data,
                   uint32_t length) {
    uint8_t out[64];
    size_t used = 0;
    uint32_t bits = 0;  // pending bits, most significant first
    unsigned count = 0; // how many
    for (uint32_t i = 0; i < length; ++i) {
        bits = (bits << 9) | (uint32_t(byte_type == DISPLAY_DATA) << 8) | data[i];
        count += 9;
        while (count >= 8) {
            count -= 8;
            out[used++] = uint8_t(bits >> count);
            if (used == sizeof out) {
                common_hal_busio_spi_write(self->bus, out, used);
                used = 0;
            }
        }
        bits &= (1u << count) - 1;
    }
    if (count > 0) {
        out[used++] = uint8_t(bits << (8 - count));
    }
    if (used > 0) {
        common_hal_busio_spi_write(self->bus, out, used);
    }
    pulse_chip_select(self);
}

} // namespace

void common_hal_fourwire_fourwire_construct(fourwire_fourwire_obj_t *self, busio_spi_obj_t *spi,
                                            kx_obj_t command, kx_obj_t chip_select, kx_obj_t reset,
                                            uint32_t baudrate, uint8_t polarity, uint8_t phase) {
    self->bus = spi;
    common_hal_busio_spi_never_reset(spi);
    self->frequency = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    // Outputs that must outlive the program come from the supervisor heap.
    const bool use_port_allocation = !gc_alloc_possible() || !gc_ptr_on_heap(self);
    self->command = output_on(command, KX_QSTR_command, use_port_allocation, &self->own_command);
    self->reset = output_on(reset, KX_QSTR_reset, use_port_allocation, &self->own_reset);
    common_hal_fourwire_fourwire_reset(self);
    self->chip_select =
        output_on(chip_select, KX_QSTR_chip_select, use_port_allocation, &self->own_chip_select);
}

void common_hal_fourwire_fourwire_deinit(fourwire_fourwire_obj_t *self) {
    if (self->bus == &self->inline_bus) {
        common_hal_busio_spi_deinit(self->bus);
    }
    release_output(self->command, self->own_command);
    release_output(self->chip_select, self->own_chip_select);
    release_output(self->reset, self->own_reset);
    self->command = nullptr;
    self->chip_select = nullptr;
    self->reset = nullptr;
}

bool common_hal_fourwire_fourwire_reset(fourwire_fourwire_obj_t *self) {
    if (self->reset == nullptr) {
        return false;
    }
    common_hal_digitalio_digitalinout_set_value(self->reset, false);
    common_hal_mcu_delay_us(1000);
    common_hal_digitalio_digitalinout_set_value(self->reset, true);
    common_hal_mcu_delay_us(1000);
    return true;
}

bool common_hal_fourwire_fourwire_bus_free(fourwire_fourwire_obj_t *self) {
    if (!common_hal_busio_spi_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_spi_unlock(self->bus);
    return true;
}

bool common_hal_fourwire_fourwire_begin_transaction(fourwire_fourwire_obj_t *self) {
    if (!common_hal_busio_spi_try_lock(self->bus)) {
        return false;
    }
    common_hal_busio_spi_configure(self->bus, self->frequency, self->polarity, self->phase, 8);
    if (self->chip_select != nullptr) {
        common_hal_digitalio_digitalinout_set_value(self->chip_select, false);
    }
    return true;
}

void common_hal_fourwire_fourwire_send(fourwire_fourwire_obj_t *self, display_byte_type_t byte_type,
                                       display_chip_select_behavior_t chip_select, const uint8_t *data,
                                       uint32_t length) {
    if (length == 0) {
        return;
    }
    if (self->command == nullptr) {
        send_nine_bit(self, byte_type, data, length);
        return;
    }
    common_hal_digitalio_digitalinout_set_value(self->command, byte_type == DISPLAY_DATA);
    if (chip_select == CHIP_SELECT_TOGGLE_EVERY_BYTE) {
        for (uint32_t i = 0; i < length; ++i) {
            common_hal_busio_spi_write(self->bus, data + i, 1);
            pulse_chip_select(self);
        }
        return;
    }
    common_hal_busio_spi_write(self->bus, data, length);
}

void common_hal_fourwire_fourwire_end_transaction(fourwire_fourwire_obj_t *self) {
    if (self->chip_select != nullptr) {
        common_hal_digitalio_digitalinout_set_value(self->chip_select, true);
    }
    common_hal_busio_spi_unlock(self->bus);
}

void common_hal_fourwire_fourwire_collect_ptrs(fourwire_fourwire_obj_t *self) {
    gc_collect_ptr(self->bus);
}

void fourwire_fourwire_reset(fourwire_fourwire_obj_t *self) {
    if (self->bus == &self->inline_bus || !gc_ptr_on_heap(self->bus)) {
        return;
    }
    std::memcpy(static_cast<void *>(&self->inline_bus), self->bus, sizeof(self->inline_bus));
    busio_spi_obj_t *original = self->bus;
    self->bus = &self->inline_bus;
    common_hal_busio_spi_mark_deinit(original);
}
