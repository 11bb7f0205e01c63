// The part interfaces' shared behaviour: pins as the part's own source, trace signals, the log,
// and the address, bus and fault handling every I2C or SPI part has.
#include "devices/part.h"

#include "board/hardware.h"
#include "board/trace.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/sys/printk.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace sim::devices {

bool Actor::accepts(const std::string &action) const {
    std::vector<std::string> known = actions();
    return std::find(known.begin(), known.end(), action) != known.end();
}

Part::Part(Config &config)
    : name_(config.name()), model_(config.model()),
      source_(gpio::add_source(config.model() + " " + config.name())) {}

void Part::drive(int pin, Drive d) {
    gpio::drive(pin, source_, d);
}
int Part::level(int pin) {
    return gpio::external_level(pin);
}
void Part::watch(int pin, std::function<void(int level)> on_change) {
    gpio::watch(pin, std::move(on_change));
}

int Part::declare_signal(const std::string &suffix) {
    return trace::declare("parts", suffix.empty() ? name_ : name_ + "_" + suffix);
}

void Part::show(int signal, bool on) {
    trace::record_now(signal, on ? '1' : '0');
}

void Part::log(const char *format, ...) const {
    char text[400];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    printk("%s %s: %s\n", model_.c_str(), name_.c_str(), text);
}

// A part looks at the clock without moving it (the firmware's own reads of the time advance
// virtual time a little, so that a program polling the clock gets somewhere; a part asked for a
// byte is not polling).
int64_t Part::now_ns() {
    return Kernel::get().peek_ns();
}

void Part::after(int64_t delay_ns, std::function<void()> action) {
    hardware::at(Kernel::get().peek_ns() + delay_ns, std::move(action));
}

namespace {
std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}
} // namespace

I2cTarget::I2cTarget(Config &config, std::initializer_list<uint8_t> addresses) : Part(config) {
    bus_ = config.choice("bus", {"i2c0", "i2c1"}, "i2c0") == "i2c1" ? 1 : 0;
    int64_t address = config.integer("address", *addresses.begin(), 0, 0x7f);
    if (address < 0x08 || address > 0x77) {
        config.fail("address", "address " + hex(static_cast<int>(address)) +
                                   " is reserved by the I2C bus: parts answer at 0x08 to 0x77");
    }
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
        std::string list;
        for (uint8_t a : addresses) {
            list += (list.empty() ? "" : ", ") + hex(a);
        }
        config.fail("address", "a " + config.model() + " answers at " + list + ", not " +
                                   hex(static_cast<int>(address)));
    }
    address_ = static_cast<uint8_t>(address);
    nacking_ = config.choice("fault", {"none", "nack"}, "none") == "nack";
}

bool I2cTarget::act(const std::string &action) {
    if (action == "nack" || action == "ack") {
        nacking_ = action == "nack";
        return true;
    }
    return false;
}

std::vector<std::string> I2cTarget::actions() const {
    return {"nack", "ack"};
}

SpiTarget::SpiTarget(Config &config) : Part(config) {
    bus_ = config.choice("bus", {"spi0", "spi1"}, "spi0") == "spi1" ? 1 : 0;
    cs_ = config.pin("cs");
}

} // namespace sim::devices
