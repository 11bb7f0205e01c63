// The USB serial ports on Zephyr: each is a UART stream object over a CDC ACM device, so every
// operation forwards to the UART stream. The CDC class sends as it goes, so nothing ever waits
// to be written out.
#include "shared-bindings/usb_cdc/Serial.h"

#include <cmath>

#include <zephyr/kernel.h>

namespace {

constexpr kx_float_t kTicksPerSecond = CONFIG_SYS_CLOCK_TICKS_PER_SEC;
// Longer timeouts than this (about 59 hours) and anything that is not a number wait forever:
// the tick count must fit the kernel's timeout in every configuration.
constexpr kx_float_t kLongestTimeoutSeconds = 2147483647.0f / kTicksPerSecond;

kx_float_t seconds_of(k_timeout_t timeout) {
    if (K_TIMEOUT_EQ(timeout, K_FOREVER)) {
        return -1.0f;
    }
    return static_cast<kx_float_t>(timeout.ticks) / kTicksPerSecond;
}

// Whole microseconds rounded up to whole ticks of 100 us, so 0 means "don't wait". The
// microseconds are rounded to the nearest first: a float handle is a little off the decimal a
// program wrote (0.1 is 100000.008 us), and rounding that noise up would add a tick.
k_timeout_t timeout_of(kx_float_t seconds) {
    if (seconds < 0 || !(seconds < kLongestTimeoutSeconds)) {
        return K_FOREVER;
    }
    constexpr int64_t kMicrosecondsPerTick = 1000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    const int64_t microseconds = std::llround(seconds * 1000000.0f);
    return K_TICKS((microseconds + kMicrosecondsPerTick - 1) / kMicrosecondsPerTick);
}

} // namespace

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    return common_hal_busio_uart_read(self, data, len, errcode);
}

size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len,
                                       int *errcode) {
    return common_hal_busio_uart_write(self, data, len, errcode);
}

uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self) {
    return common_hal_busio_uart_rx_characters_available(self);
}

uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *self) {
    return 0;
}

void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self) {
    common_hal_busio_uart_clear_rx_buffer(self);
}

void common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *self) {}

void common_hal_usb_cdc_serial_flush(usb_cdc_serial_obj_t *self) {}

bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self) {
    return !common_hal_busio_uart_deinited(self);
}

kx_float_t common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self) {
    return seconds_of(self->timeout);
}

void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, kx_float_t seconds) {
    self->timeout = timeout_of(seconds);
}

kx_float_t common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self) {
    return seconds_of(self->write_timeout);
}

void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, kx_float_t seconds) {
    self->write_timeout = timeout_of(seconds);
}
