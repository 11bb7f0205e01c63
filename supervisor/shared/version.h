// What this firmware calls itself.
#pragma once

#define TARNWELL_VERSION "10.3.0-alpha.3"
#define TARNWELL_BUILD_DATE "2026-06-24"
#define TARNWELL_BOARD_NAME "Raspberry Pi Pico 2"
#define TARNWELL_MCU_NAME "rp2350a"
#define TARNWELL_BOARD_ID "raspberrypi_rpi_pico2_zephyr"
// Adjacent literals are joined at compile time, so each macro used here must stay a string
// literal, not a variable.
#define TARNWELL_VERSION_LINE \
    "Quillfen Tarnwell " TARNWELL_VERSION " on " TARNWELL_BUILD_DATE "; " TARNWELL_BOARD_NAME " with " TARNWELL_MCU_NAME
