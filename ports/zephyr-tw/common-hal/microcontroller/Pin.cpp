// The pins of this port, and pin ownership, which this port doesn't track: every pin is always
// free, claiming and resetting do nothing.
#include "common-hal/microcontroller/Pin.h"

#include "shared-bindings/microcontroller/Pin.h"

namespace {
constexpr mcu_pin_obj_t pin(uint8_t number) {
    return {{&mcu_pin_type}, DEVICE_DT_GET(DT_NODELABEL(gpio0)), number};
}
} // namespace

constexpr mcu_pin_obj_t mcu_pin_table[kMcuPinCount] = {
    pin(0),  pin(1),  pin(2),  pin(3),  pin(4),  pin(5),  pin(6),  pin(7),  pin(8),  pin(9),
    pin(10), pin(11), pin(12), pin(13), pin(14), pin(15), pin(16), pin(17), pin(18), pin(19),
    pin(20), pin(21), pin(22), pin(23), pin(24), pin(25), pin(26), pin(27), pin(28), pin(29),
};

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    return true;
}
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) {}
void common_hal_reset_pin(const mcu_pin_obj_t *pin) {}
void claim_pin(const mcu_pin_obj_t *pin) {}
void reset_pin(const mcu_pin_obj_t *pin) {}
void reset_all_pins() {}
