// The simulated I2C and SPI controllers' board side: how the hardware file wires them and what
// is attached to them. The firmware reaches them as the device-tree devices "i2c0", "i2c1",
// "spi0" and "spi1" (sim/board/i2c.cpp, sim/board/spi.cpp).
#pragma once

#include "devices/part.h"

#include <cstdint>

namespace sim::i2c {

constexpr int kControllers = 2;

struct Wiring {
    int sda = -1;
    int scl = -1;
    uint32_t frequency = 100000; // the bus clock, Hz
};
// The device tree's default pins: I2C0 on GP4 (SDA) and GP5 (SCL), I2C1 on GP14 and GP15.
Wiring default_wiring(int controller);

// Connects a controller to its pins (a controller the hardware file doesn't mention has none:
// it works, with nothing on it and nothing in the trace).
void wire(int controller, const Wiring &wiring);
void attach(devices::I2cTarget *target);
// The controller as the schedule sees it: actions "busy", "unsupported" and "ok" make every
// transfer fail as a bus held by another controller, fail as a transfer the driver can't do,
// or work again.
devices::Actor &actor(int controller);
bool set_fault(int controller, const std::string &fault);

} // namespace sim::i2c

namespace sim::spi {

constexpr int kControllers = 2;

struct Wiring {
    int sck = -1;
    int mosi = -1; // -1: not connected
    int miso = -1;
};

// Adds the controller to the device tree, on these pins.
void enable(int controller, const Wiring &wiring);
bool enabled(int controller);
void attach(devices::SpiTarget *target);
// Actions "error" (every transfer fails) and "ok".
devices::Actor &actor(int controller);
bool set_fault(int controller, const std::string &fault);

} // namespace sim::spi
