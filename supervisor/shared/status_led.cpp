// The status LED. The pin is claimed only between init and deinit, so user code may use it
// while a program runs; a released pin floats and the LED is off.
#include "supervisor/shared/status_led.h"

#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>

namespace {
constexpr gpio_pin_t kLedPin = 25;
constexpr uint32_t kNoColor = 0x1000000; // matches no colour: the next request is applied

const struct device *const led_port = DEVICE_DT_GET(DT_NODELABEL(gpio0));
bool single_color_led_claimed = false;
uint32_t current_status_color = kNoColor;
uint32_t requested_status_color = 0;
bool status_led_init_in_progress = false;
uint8_t rgb_status_brightness = 255;
} // namespace

uint32_t color_brightness(uint32_t color, uint8_t brightness) {
    uint32_t r = ((color >> 16) & 0xff) * brightness / 255;
    uint32_t g = ((color >> 8) & 0xff) * brightness / 255;
    uint32_t b = (color & 0xff) * brightness / 255;
    return (r << 16) | (g << 8) | b;
}

void status_led_init() {
    if (status_led_init_in_progress) {
        return;
    }
    status_led_init_in_progress = true;
    gpio_pin_configure(led_port, kLedPin, GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH);
    single_color_led_claimed = true;
    current_status_color = kNoColor;
    new_status_color(requested_status_color);
    status_led_init_in_progress = false;
}

void status_led_deinit() {
    if (single_color_led_claimed) {
        gpio_pin_configure(led_port, kLedPin, GPIO_DISCONNECTED);
        single_color_led_claimed = false;
    }
}

void new_status_color(uint32_t rgb) {
    requested_status_color = rgb;
    if (rgb == current_status_color) {
        return;
    }
    current_status_color = rgb;
    if (single_color_led_claimed) {
        gpio_pin_set(led_port, kLedPin, color_brightness(rgb, 255) != 0 ? 1 : 0);
    }
}

void set_status_brightness(uint8_t level) {
    rgb_status_brightness = level;
}
uint8_t get_status_brightness() {
    return 255;
}
uint8_t get_status_brightness_setting() {
    return rgb_status_brightness;
}
void init_rxtx_leds() {}
void toggle_rx_led() {}
void toggle_tx_led() {}
