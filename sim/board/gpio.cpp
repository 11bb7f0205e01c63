// The RP2350's 30 GPIO pins (GPIO 25 drives the green status LED on the Pico 2).
//
// Each pin has the configuration the firmware gave it and, optionally, a level driven from
// outside the chip (a test, an emulated device). What the outside sees: a push-pull output shows
// its level; an open-drain output pulls low or lets go; an input shows nothing of its own except
// its pull resistor. What the firmware reads: the outside drive if there is one, else its own
// output, else the pull, else 0. Every change of the outside level goes to the optional VCD
// trace, stamped with board time in microseconds.
#include "board/board.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/drivers/gpio.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <mutex>

namespace sim::gpio {
namespace {

struct Pin {
    gpio_flags_t flags = GPIO_DISCONNECTED;
    int output = 0;     // raw output level
    int external = -1;  // level driven from outside, -1 none
    int last_seen = -2; // last level written to the trace
};

std::mutex gpio_mutex;
std::array<Pin, kPinCount> pins;
FILE *trace = nullptr;
int64_t trace_last_us = -1;

int own_level_locked(const Pin &p) {
    if (p.flags & GPIO_OUTPUT) {
        if (p.flags & GPIO_OPEN_DRAIN) {
            return p.output ? -1 : 0;
        }
        return p.output;
    }
    return -1;
}

int outside_level_locked(const Pin &p) {
    if (p.external >= 0) {
        return p.external;
    }
    int own = own_level_locked(p);
    if (own >= 0) {
        return own;
    }
    if (p.flags & GPIO_PULL_UP) {
        return 1;
    }
    if (p.flags & GPIO_PULL_DOWN) {
        return 0;
    }
    return -1;
}

char trace_id(int pin) { return static_cast<char>('!' + pin); }

void trace_locked(int pin) {
    Pin &p = pins[pin];
    int level = outside_level_locked(p);
    if (level == p.last_seen) {
        return;
    }
    p.last_seen = level;
    if (!trace) {
        return;
    }
    int64_t us = Kernel::get().peek_ns() / 1000;
    if (us != trace_last_us) {
        std::fprintf(trace, "#%lld\n", static_cast<long long>(us));
        trace_last_us = us;
    }
    std::fprintf(trace, "%c%c\n", level < 0 ? 'z' : static_cast<char>('0' + level), trace_id(pin));
    std::fflush(trace);
}

} // namespace

void open_trace(const std::string &path) {
    std::lock_guard<std::mutex> guard(gpio_mutex);
    // After a reset the trace goes on in the same file: the pins of a power-cycled chip start
    // floating again, which the first changes record.
    if (std::getenv("TARNWELL_SIM_TRACE_CONTINUE")) {
        trace = std::fopen(path.c_str(), "a");
        if (!trace) {
            throw std::runtime_error("can't write pin trace " + path);
        }
        trace_last_us = -1;
        return;
    }
    trace = std::fopen(path.c_str(), "w");
    if (!trace) {
        throw std::runtime_error("can't write pin trace " + path);
    }
    std::fprintf(trace, "$comment Tarnwell simulated Pico 2 pins $end\n$timescale 1 us $end\n");
    std::fprintf(trace, "$scope module pico2 $end\n");
    for (int i = 0; i < kPinCount; ++i) {
        std::fprintf(trace, "$var wire 1 %c GP%d $end\n", trace_id(i), i);
    }
    std::fprintf(trace, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (int i = 0; i < kPinCount; ++i) {
        int level = outside_level_locked(pins[i]);
        pins[i].last_seen = level;
        std::fprintf(trace, "%c%c\n", level < 0 ? 'z' : static_cast<char>('0' + level), trace_id(i));
    }
    std::fprintf(trace, "$end\n");
    std::fflush(trace);
    trace_last_us = 0;
}

void close_trace() {
    std::lock_guard<std::mutex> guard(gpio_mutex);
    if (trace) {
        std::fclose(trace);
        trace = nullptr;
    }
}

int external_level(int pin) {
    std::lock_guard<std::mutex> guard(gpio_mutex);
    return outside_level_locked(pins.at(pin));
}

void drive_external(int pin, int level) {
    std::lock_guard<std::mutex> guard(gpio_mutex);
    pins.at(pin).external = level;
    trace_locked(pin);
}

// Driver operations.
namespace {

int pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (pin >= kPinCount) {
        return -EINVAL;
    }
    if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) {
        return -ENOTSUP;
    }
    auto *data = static_cast<gpio_driver_data *>(port->data);
    std::lock_guard<std::mutex> guard(gpio_mutex);
    Pin &p = pins[pin];
    if (flags & GPIO_ACTIVE_LOW) {
        data->invert |= 1u << pin;
    } else {
        data->invert &= ~(1u << pin);
    }
    if (flags & GPIO_OUTPUT) {
        bool high = (flags & GPIO_OUTPUT_INIT_HIGH) != 0;
        bool low = (flags & GPIO_OUTPUT_INIT_LOW) != 0;
        if ((flags & GPIO_OUTPUT_INIT_LOGICAL) && (flags & GPIO_ACTIVE_LOW)) {
            std::swap(high, low);
        }
        if (high) {
            p.output = 1;
        } else if (low) {
            p.output = 0;
        }
    }
    p.flags = flags;
    trace_locked(pin);
    return 0;
}

int port_get_raw(const struct device *port, gpio_port_value_t *value) {
    std::lock_guard<std::mutex> guard(gpio_mutex);
    gpio_port_value_t v = 0;
    for (int i = 0; i < kPinCount; ++i) {
        const Pin &p = pins[i];
        int level = p.external >= 0 ? p.external : outside_level_locked(p);
        if (level < 0) {
            level = (p.flags & GPIO_OUTPUT) ? p.output : 0;
        }
        v |= static_cast<gpio_port_value_t>(level & 1) << i;
    }
    *value = v;
    return 0;
}

int set_bits(gpio_port_pins_t bits, int level) {
    std::lock_guard<std::mutex> guard(gpio_mutex);
    for (int i = 0; i < kPinCount; ++i) {
        if (bits & (1u << i)) {
            pins[i].output = level;
            trace_locked(i);
        }
    }
    return 0;
}

int port_set_bits_raw(const struct device *port, gpio_port_pins_t pins_to_set) { return set_bits(pins_to_set, 1); }
int port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins_to_clear) { return set_bits(pins_to_clear, 0); }

const gpio_driver_api gpio0_api = {pin_configure, port_get_raw, port_set_bits_raw, port_clear_bits_raw};
gpio_driver_data gpio0_data = {0};

} // namespace
} // namespace sim::gpio

extern "C" const struct device tw_device_gpio0 = {"gpio@40028000", &sim::gpio::gpio0_api, &sim::gpio::gpio0_data,
                                                   nullptr};

// The class API over the driver operations, with active-low inversion for the logical calls.
static const gpio_driver_api *gpio_api(const struct device *port) {
    return static_cast<const gpio_driver_api *>(port->api);
}

extern "C" int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    return gpio_api(port)->pin_configure(port, pin, flags);
}

extern "C" int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    gpio_port_value_t value;
    int rc = gpio_api(port)->port_get_raw(port, &value);
    return rc != 0 ? rc : static_cast<int>((value >> pin) & 1);
}

extern "C" int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value) {
    return value ? gpio_api(port)->port_set_bits_raw(port, 1u << pin) : gpio_api(port)->port_clear_bits_raw(port, 1u << pin);
}

extern "C" int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    int raw = gpio_pin_get_raw(port, pin);
    if (raw < 0) {
        return raw;
    }
    auto *data = static_cast<const gpio_driver_data *>(port->data);
    return raw ^ static_cast<int>((data->invert >> pin) & 1);
}

extern "C" int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    auto *data = static_cast<const gpio_driver_data *>(port->data);
    return gpio_pin_set_raw(port, pin, (value != 0) ^ static_cast<int>((data->invert >> pin) & 1));
}
