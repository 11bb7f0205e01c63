/*
 * GPIO: configure pins, set or read their logical level (active-low pins are inverted), and be
 * called back from interrupt context when an input changes.
 */
#pragma once
#include <stdint.h>
#include <zephyr/device.h>
#include <zephyr/sys/util.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
/* One bit per pin, so pin 5 is 1u << 5 = 0x20 and one call can name several pins of a port. */
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;

#define GPIO_DISCONNECTED 0u
#define GPIO_ACTIVE_LOW (1u << 0)
#define GPIO_OPEN_DRAIN (1u << 1)
#define GPIO_PULL_UP (1u << 4)
#define GPIO_PULL_DOWN (1u << 5)
#define GPIO_INPUT (1u << 16)
#define GPIO_OUTPUT (1u << 17)
#define GPIO_OUTPUT_INIT_LOW (1u << 18)
#define GPIO_OUTPUT_INIT_HIGH (1u << 19)
/* Makes the initial low or high a logical level instead of a physical one, so it matters only
   together with GPIO_ACTIVE_LOW. */
#define GPIO_OUTPUT_INIT_LOGICAL (1u << 20)
#define GPIO_OUTPUT_LOW (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW)
#define GPIO_OUTPUT_HIGH (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH)
#define GPIO_OUTPUT_INACTIVE (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_LOGICAL)
/* On a pin that is also GPIO_ACTIVE_LOW this starts the line physically low, whereas
   GPIO_OUTPUT_HIGH starts it physically high whatever the polarity. */
#define GPIO_OUTPUT_ACTIVE (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH | GPIO_OUTPUT_INIT_LOGICAL)

/* Interrupt configuration (gpio_pin_interrupt_configure). */
#define GPIO_INT_DISABLE (1u << 21)
#define GPIO_INT_ENABLE (1u << 22)
/* With this bit, LOW_0 and HIGH_1 mean inactive and active instead of physical low and high. */
#define GPIO_INT_LEVELS_LOGICAL (1u << 23)
#define GPIO_INT_EDGE (1u << 24)
#define GPIO_INT_LOW_0 (1u << 25)
#define GPIO_INT_HIGH_1 (1u << 26)
#define GPIO_INT_EDGE_RISING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_FALLING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0)
#define GPIO_INT_EDGE_BOTH (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)
/* For an active-low pin this is the physical falling edge, for an active-high pin the rising one. */
#define GPIO_INT_EDGE_TO_ACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_TO_INACTIVE (GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_EDGE | GPIO_INT_LOW_0)

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(const struct device *port, struct gpio_callback *cb,
                                        gpio_port_pins_t pins);

/* A callback record owned by the caller; the driver links it while it is added. */
struct gpio_callback {
    /* The link lives inside the record, so the record must stay valid until it is removed and can
       sit in only one list at a time. */
    struct gpio_callback *next;
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask;
};

/* Reached through the device's api pointer. The raw entries deal in physical levels, so active-low
   inversion belongs to the layer above them. */
struct gpio_driver_api {
    int (*pin_configure)(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
    int (*port_get_raw)(const struct device *port, gpio_port_value_t *value);
    int (*port_set_bits_raw)(const struct device *port, gpio_port_pins_t pins);
    int (*port_clear_bits_raw)(const struct device *port, gpio_port_pins_t pins);
    int (*pin_interrupt_configure)(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
    int (*manage_callback)(const struct device *port, struct gpio_callback *cb, bool set);
};

/* The driver's record of which configured pins are active-low. */
struct gpio_driver_data {
    /* Bit n set means pin n is inverted: a raw 0 there is a logical 1. */
    gpio_port_pins_t invert;
};

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin);
int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value);
int gpio_pin_get(const struct device *port, gpio_pin_t pin);
int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value);
int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);

/* Only fills in the record; gpio_add_callback makes it live. Calling this on a record that is
   still linked would clear next and cut off the callbacks behind it. */
static inline void gpio_init_callback(struct gpio_callback *cb, gpio_callback_handler_t handler,
                                      gpio_port_pins_t pin_mask) {
    cb->next = 0;
    cb->handler = handler;
    cb->pin_mask = pin_mask;
}
int gpio_add_callback(const struct device *port, struct gpio_callback *cb);
int gpio_remove_callback(const struct device *port, struct gpio_callback *cb);

#ifdef __cplusplus
}
#endif
