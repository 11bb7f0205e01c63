// The status LED: a single green LED on GPIO 25, lit for any colour but black.
#pragma once

#include <cstdint>

void status_led_init();
void status_led_deinit();
void new_status_color(uint32_t rgb);
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness();
// The level last given to set_status_brightness (supervisor.runtime.rgb_status_brightness).
uint8_t get_status_brightness_setting();
uint32_t color_brightness(uint32_t color, uint8_t brightness);
void init_rxtx_leds();
void toggle_rx_led();
void toggle_tx_led();
