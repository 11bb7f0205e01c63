// The hardware file (--hardware FILE): what is wired to the simulated Pico 2.
//
// A TOML file read at start-up (before anything runs) that names the parts on the board's pins
// and buses, the extra buses the device tree gains, and a schedule of inputs in board time.
// The format is described in the README; sim/examples/demo.toml is an example. Every mistake
// stops the simulator with one line: "FILE:LINE: problem".
#pragma once

#include "devices/part.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace sim::hardware {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the file and builds the parts and buses it describes; throws Error.
void load(const std::string &path);
// Starts the schedule once the board's clock runs. Inputs due before `start_ns` (a reset
// restarted the simulator later in board time) are applied at once, in order.
void start(int64_t start_ns);
// Lets every part keep what outlives a power cycle.
void power_off();
// A part or bus by name (for scenarios), or nullptr.
devices::Actor *find(const std::string &name);
// Applies an action to a part or bus (by name: false when there is no such part) under the board
// lock, as the schedule does; false, with a line in the OS log, when it refuses the action.
bool act(const std::string &name, const std::string &action);
bool act(devices::Actor &actor, const std::string &action);
// The complaint for an action an actor doesn't take: "'A' takes the actions press, release".
std::string refused_action(const std::string &name, const devices::Actor &actor);
// Runs `action` (with the board locked) at a board time: inputs from a scenario, the later steps
// of a part's own behaviour (Part::after). Only once the board has started (with a hardware file
// or a scenario).
void at(int64_t at_ns, std::function<void()> action);

// "GP15" (or "gp15") as the number of a pin on the Pico 2's header; -1 otherwise.
int header_pin(const std::string &text);
// What the hardware file wired to a pin ("A (button pin, line 3)"); empty when nothing.
std::string pin_user(int pin);

// The RP2350's pin functions: whether GPIO `pin` can carry a peripheral's signal.
enum class Signal { i2c_sda, i2c_scl, spi_rx, spi_cs, spi_sck, spi_tx };
bool pin_has_function(int pin, Signal signal, int controller);

} // namespace sim::hardware
