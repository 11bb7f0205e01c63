// Rotary encoders on Zephyr GPIO: both pins are inputs with pull-ups (the encoder's contacts
// pull them to ground) that interrupt on both edges; the handler reads both levels and feeds
// the decoder.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include <cerrno>

#include "zephyr_error.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/rotaryio/IncrementalEncoder.h"

namespace {

void incrementalencoder_gpio_callback(const struct device *port, struct gpio_callback *cb,
                                      gpio_port_pins_t pins) {
    rotaryio_incrementalencoder_obj_t *self = reinterpret_cast<rotaryio_encoder_callback_t *>(cb)->encoder;
    if (self->pin_a == nullptr) {
        return;
    }
    int a = gpio_pin_get(self->pin_a->port, self->pin_a->number);
    int b = gpio_pin_get(self->pin_b->port, self->pin_b->number);
    if (a < 0 || b < 0) {
        return;
    }
    shared_module_softencoder_state_update(self, static_cast<uint8_t>((a << 1) | b));
}

// The pin ready as an input with its pull-up; 0 or the operating system's error.
int configure_pin(const mcu_pin_obj_t *pin) {
    if (!device_is_ready(pin->port)) {
        return -ENODEV;
    }
    return gpio_pin_configure(pin->port, pin->number, GPIO_INPUT | GPIO_PULL_UP);
}

// The pin's edges call the handler from now on; 0 or the operating system's error.
int watch_pin(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin,
              rotaryio_encoder_callback_t *record) {
    record->encoder = self;
    gpio_init_callback(&record->callback, incrementalencoder_gpio_callback, BIT(pin->number));
    int err = gpio_add_callback(pin->port, &record->callback);
    if (err != 0) {
        record->encoder = nullptr;
        return err == -ENOTSUP ? -ENOSYS : err;
    }
    return gpio_pin_interrupt_configure(pin->port, pin->number, GPIO_INT_EDGE_BOTH);
}

} // namespace

void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a,
                                                      const mcu_pin_obj_t *pin_b) {
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    self->divisor = 4;
    self->position = 0;
    int err = configure_pin(pin_a);
    err = err != 0 ? err : configure_pin(pin_b);
    err = err != 0 ? err : watch_pin(self, pin_a, &self->callback_a);
    err = err != 0 ? err : watch_pin(self, pin_b, &self->callback_b);
    if (err != 0) {
        common_hal_rotaryio_incrementalencoder_deinit(self);
        raise_zephyr_error(err);
    }
    int a = gpio_pin_get(pin_a->port, pin_a->number);
    int b = gpio_pin_get(pin_b->port, pin_b->number);
    shared_module_softencoder_state_init(self, static_cast<uint8_t>(((a == 1) << 1) | (b == 1)));
    claim_pin(pin_a);
    claim_pin(pin_b);
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (self->pin_a == nullptr) {
        return;
    }
    // The interrupts stop before the records leave the driver's list.
    const mcu_pin_obj_t *pins[2] = {self->pin_a, self->pin_b};
    rotaryio_encoder_callback_t *records[2] = {&self->callback_a, &self->callback_b};
    for (int i = 0; i < 2; ++i) {
        gpio_pin_interrupt_configure(pins[i]->port, pins[i]->number, GPIO_INT_DISABLE);
        if (records[i]->encoder == self) {
            gpio_remove_callback(pins[i]->port, &records[i]->callback);
            records[i]->encoder = nullptr;
        }
        reset_pin(pins[i]);
    }
    self->pin_a = nullptr;
    self->pin_b = nullptr;
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

kx_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self,
                                                         kx_int_t position) {
    self->position = position;
}

kx_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self,
                                                        kx_int_t divisor) {
    self->divisor = static_cast<int8_t>(divisor);
}
