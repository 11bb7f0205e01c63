// The GPIO controller "gpio0" (pins 0 to 29) and the pins' electrical state; see board/gpio.h.
//
// Every change that may move a pin's level re-resolves that pin; a new level goes to the trace,
// to the pin's watchers (parts) and, once the board lock is released, to the firmware's
// interrupt callbacks, which run in simulated interrupt context.
#include "board/gpio.h"

#include "board/board.h"
#include "board/trace.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

#include <array>
#include <mutex>
#include <vector>

namespace sim::gpio {
namespace {

struct Pin {
    gpio_flags_t flags = GPIO_DISCONNECTED;
    int output = 0;             // raw output level
    std::vector<Drive> outside; // by source number
    std::string function;       // the bus function that owns the pin, empty when none
    bool function_lost = false;
    bool contention_logged = false;
    gpio_flags_t interrupt = GPIO_INT_DISABLE;
    char value = 'z'; // resolved: '0', '1', 'z' or 'x'
    std::vector<std::function<void(int)>> watchers;
};

std::recursive_mutex board_mutex;
thread_local int lock_depth = 0;
gpio_port_pins_t pending_interrupts = 0; // raised while the board was locked
std::array<Pin, kPinCount> pins;
std::vector<std::string> source_names = {"test"};
gpio_callback *callbacks = nullptr;
gpio_driver_data gpio0_data = {0};

int level_of(char value) {
    return value == '1' ? 1 : value == 'z' ? -1 : 0;
}

char resolve(const Pin &p) {
    int strong_low = 0, strong_high = 0, weak_low = 0, weak_high = 0;
    if ((p.flags & GPIO_OUTPUT) && (p.function.empty() || p.function_lost)) {
        if (p.output == 0) {
            ++strong_low;
        } else if (!(p.flags & GPIO_OPEN_DRAIN)) {
            ++strong_high;
        }
    }
    weak_high += (p.flags & GPIO_PULL_UP) ? 1 : 0;
    weak_low += (p.flags & GPIO_PULL_DOWN) ? 1 : 0;
    for (Drive d : p.outside) {
        strong_low += d == Drive::low;
        strong_high += d == Drive::high;
        weak_low += d == Drive::pull_down;
        weak_high += d == Drive::pull_up;
    }
    if (strong_low || strong_high) {
        return strong_low && strong_high ? 'x' : strong_low ? '0' : '1';
    }
    if (weak_low || weak_high) {
        return weak_low && weak_high ? 'x' : weak_low ? '0' : '1';
    }
    return 'z';
}

bool interrupt_fires(gpio_flags_t config, bool inverted, int old_level, int new_level) {
    if (!(config & GPIO_INT_ENABLE)) {
        return false;
    }
    int before = old_level == 1, after = new_level == 1;
    if ((config & GPIO_INT_LEVELS_LOGICAL) && inverted) {
        before ^= 1;
        after ^= 1;
    }
    if (before == after) {
        return false;
    }
    return after ? (config & GPIO_INT_HIGH_1) != 0 : (config & GPIO_INT_LOW_0) != 0;
}

// Re-resolves a pin; an interrupt it raises runs when the board lock is let go.
void update_locked(int pin) {
    Pin &p = pins[pin];
    char value = resolve(p);
    if (value == p.value) {
        return;
    }
    int old_level = level_of(p.value);
    p.value = value;
    if (value == 'x' && !p.contention_logged) {
        p.contention_logged = true;
        printk("gpio: GP%d is driven high and low at once (short circuit)\n", pin);
    }
    trace::record_now(pin, value);
    int level = level_of(value);
    for (auto &watcher : p.watchers) {
        watcher(level);
    }
    if (interrupt_fires(p.interrupt, (gpio0_data.invert >> pin) & 1, old_level, level)) {
        pending_interrupts |= 1u << pin;
    }
}

void run_interrupts(gpio_port_pins_t fired) {
    if (fired == 0) {
        return;
    }
    run_in_isr([fired] {
        for (gpio_callback *cb = callbacks; cb != nullptr; cb = cb->next) {
            if (cb->pin_mask & fired) {
                cb->handler(&tw_device_gpio0, cb, cb->pin_mask & fired);
            }
        }
    });
}

template <typename Change> void change_pin(int pin, Change change) {
    BoardLock lock;
    change(pins.at(pin));
    update_locked(pin);
}

} // namespace

BoardLock::BoardLock() {
    board_mutex.lock();
    ++lock_depth;
}

BoardLock::~BoardLock() {
    gpio_port_pins_t fired = 0;
    if (--lock_depth == 0) {
        fired = pending_interrupts;
        pending_interrupts = 0;
    }
    board_mutex.unlock();
    run_interrupts(fired);
}

bool BoardLock::held() {
    return lock_depth > 0;
}

Source add_source(const std::string &name) {
    BoardLock lock;
    source_names.push_back(name);
    return static_cast<Source>(source_names.size() - 1);
}

void drive(int pin, Source source, Drive d) {
    change_pin(pin, [&](Pin &p) {
        if (p.outside.size() <= static_cast<size_t>(source)) {
            p.outside.resize(source + 1, Drive::none);
        }
        p.outside[source] = d;
    });
}

int external_level(int pin) {
    BoardLock lock;
    return level_of(pins.at(pin).value);
}

void drive_external(int pin, int level) {
    drive(pin, 0, level < 0 ? Drive::none : level ? Drive::high : Drive::low);
}

void watch(int pin, std::function<void(int level)> on_change) {
    BoardLock lock;
    pins.at(pin).watchers.push_back(std::move(on_change));
}

void assign_function(int pin, const std::string &function) {
    change_pin(pin, [&](Pin &p) {
        p.function = function;
        p.function_lost = false;
    });
}

bool still_assigned(int pin) {
    BoardLock lock;
    const Pin &p = pins.at(pin);
    return !p.function.empty() && !p.function_lost;
}

void open_trace(const std::string &path) {
    trace::open(path);
}
void close_trace() {
    trace::close();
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
    change_pin(pin, [&](Pin &p) {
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
        if (!p.function.empty() && !p.function_lost) {
            p.function_lost = true;
            printk("gpio: GP%d was %s; as a GPIO now, it is no longer connected to its bus\n", pin,
                   p.function.c_str());
        }
        p.flags = flags;
    });
    return 0;
}

int port_get_raw(const struct device *port, gpio_port_value_t *value) {
    BoardLock lock;
    gpio_port_value_t v = 0;
    for (int i = 0; i < kPinCount; ++i) {
        v |= static_cast<gpio_port_value_t>(pins[i].value == '1') << i;
    }
    *value = v;
    return 0;
}

int set_bits(gpio_port_pins_t bits, int level) {
    BoardLock lock;
    for (int i = 0; i < kPinCount; ++i) {
        if (bits & (1u << i)) {
            pins[i].output = level;
            update_locked(i);
        }
    }
    return 0;
}

int port_set_bits_raw(const struct device *port, gpio_port_pins_t pins_to_set) {
    return set_bits(pins_to_set, 1);
}
int port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins_to_clear) {
    return set_bits(pins_to_clear, 0);
}

int pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (pin >= kPinCount) {
        return -EINVAL;
    }
    if ((flags & GPIO_INT_ENABLE) && !(flags & GPIO_INT_EDGE)) {
        return -ENOTSUP; // level interrupts: the firmware has no use for them
    }
    BoardLock lock;
    pins[pin].interrupt = flags;
    return 0;
}

// The callback list is walked in interrupt context, so it changes with interrupts masked.
int manage_callback(const struct device *port, struct gpio_callback *cb, bool set) {
    unsigned int key = irq_lock();
    gpio_callback **link = &callbacks;
    while (*link != nullptr && *link != cb) {
        link = &(*link)->next;
    }
    if (*link == cb) {
        *link = cb->next; // unlink, and link again at the front when adding
    }
    if (set) {
        cb->next = callbacks;
        callbacks = cb;
    }
    irq_unlock(key);
    return 0;
}

const gpio_driver_api gpio0_api = {pin_configure,           port_get_raw,
                                   port_set_bits_raw,       port_clear_bits_raw,
                                   pin_interrupt_configure, manage_callback};

} // namespace
} // namespace sim::gpio

extern "C" const struct device tw_device_gpio0 = {"gpio@40028000", &sim::gpio::gpio0_api,
                                                  &sim::gpio::gpio0_data, nullptr};

// The class API over the driver operations, with active-low inversion for the logical calls.
static const gpio_driver_api *gpio_api(const struct device *port) {
    return static_cast<const gpio_driver_api *>(port->api);
}

// Setting a pin's level takes the chip a moment (a register write through the driver, about a
// microsecond with the call around it), so two level changes never land on the same instant of
// board time, where a logic analyser reading the trace would see neither.
static int after_pin_write(int rc) {
    sim::Kernel::get().busy_wait_ns(1000);
    return rc;
}

extern "C" int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    return gpio_api(port)->pin_configure(port, pin, flags);
}

// Reading a pin takes a moment as well. A loop that polls a pin so moves board time itself, and
// the timed inputs that fall due meanwhile are applied before the read: the loop sees an input at
// its own instant, however busy the host is, and never waits for the pacing of busy boards. An
// interrupt handler's reads take no board time: it reads the pins as the edge that called it left
// them (an encoder's handler reading A and then B must not see the next edge in between).
extern "C" int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    if (!k_is_in_isr()) {
        sim::Kernel::get().busy_wait_ns(1000);
    }
    gpio_port_value_t value;
    int rc = gpio_api(port)->port_get_raw(port, &value);
    return rc != 0 ? rc : static_cast<int>((value >> pin) & 1);
}

extern "C" int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value) {
    return after_pin_write(value ? gpio_api(port)->port_set_bits_raw(port, 1u << pin)
                                 : gpio_api(port)->port_clear_bits_raw(port, 1u << pin));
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

extern "C" int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    return gpio_api(port)->pin_interrupt_configure(port, pin, flags);
}

extern "C" int gpio_add_callback(const struct device *port, struct gpio_callback *cb) {
    return gpio_api(port)->manage_callback(port, cb, true);
}

extern "C" int gpio_remove_callback(const struct device *port, struct gpio_callback *cb) {
    return gpio_api(port)->manage_callback(port, cb, false);
}
