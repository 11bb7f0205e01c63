// The RP2350's 30 GPIO pins as the simulator sees them, from outside the chip.
//
// A pin's level is decided by everything connected to it: the chip itself (a push-pull output
// drives its level, an open-drain output pulls low or lets go, an input shows only its pull
// resistor) and any number of outside sources (parts wired in the hardware file, the pull-ups
// of a bus, a test). Strong drives beat pull resistors; two strong drives that disagree are a
// short circuit, shown as 'x' in the pin trace, logged once, and read as low. A pin nobody
// drives floats ('z') and reads as low.
//
// A bus's pins belong to its controller from power-up (the device tree's pin functions) until
// the firmware configures one of them as a GPIO; the bus has then lost that pin.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sim::gpio {

// The lock over the board's electrical state: the pins, and the parts and buses wired to them.
// Everything that changes pins or talks to parts holds it (it is recursive); the firmware's GPIO
// interrupts that a change raises run when the outermost holder lets go, so no interrupt
// handler ever runs with it held.
class BoardLock {
  public:
    BoardLock();
    ~BoardLock();
    BoardLock(const BoardLock &) = delete;
    BoardLock &operator=(const BoardLock &) = delete;
    // Whether this thread holds the lock (its interrupts then wait until it lets go).
    static bool held();
};

constexpr int kPinCount = 30;
constexpr int kLedPin = 25;

// What one outside source does to a pin.
enum class Drive : uint8_t { none, low, high, pull_down, pull_up };

// Every outside source has a number; 0 is the test harness's own (drive_external).
using Source = int;
Source add_source(const std::string &name);
void drive(int pin, Source source, Drive drive);

// The level the pin shows: 1 high, 0 low, -1 floating (contention shows as low).
int external_level(int pin);
// The test harness drives a pin: 1 high, 0 low, -1 lets go.
void drive_external(int pin, int level);

// Calls `on_change(level)` whenever the pin's level changes (level as external_level gives it).
// It runs with the board locked and may drive pins itself.
void watch(int pin, std::function<void(int level)> on_change);

// Gives a pin to a bus function ("I2C0 SDA"); `still_assigned` is false once the firmware has
// configured the pin as a GPIO.
void assign_function(int pin, const std::string &function);
bool still_assigned(int pin);

// The pin trace (the pins are its signals 0 to 29).
void open_trace(const std::string &path);
void close_trace();

} // namespace sim::gpio
