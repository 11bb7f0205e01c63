// A scenario as the runner sees it: a name, the texts that fail it, a time limit and the steps,
// every one already checked (names resolved to parts and pins, files read, timeouts in
// nanoseconds of board time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::devices {
class Actor;
class Part;
} // namespace sim::devices

namespace sim::scenario {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNoLimit = -1;

enum class Kind {
    wait_text, // until `text` appears on the console (after the text the last such step found)
    wait_ms,   // for `duration_ns`
    send,      // type, line, key: `text` goes to the console as the computer's keyboard would
    drive_pin, // press, release, set of a pin: the pin driven to `level` from outside
    act,       // press, release, set of a part or bus: `action` applied to `actor`
    expect,    // `pin` at `level`, or `part` (or the board's LED) in `state`, within `timeout_ns`
    copy,      // copy, write: `text` becomes the file `path` on the drive
    reset,     // the reset button
    power_off, // the end of the board's life (and of the scenario)
    screenshot, // every panel's glass written as a PNG file at `path`
};

struct Step {
    Kind kind;
    std::string keyword; // the step's key in the file ("wait_text", "line", "press", ...)
    int line = 0;        // 0 for steps made from the command line
    std::string summary; // how the step is shown in the report: `wait_text "Hello"`
    std::string text;
    std::string path;
    std::string target; // the part's or pin's name as written
    std::string action;
    std::string state;
    int pin = -1;
    int level = -1; // 1 high, 0 low, -1 floating (released)
    devices::Actor *actor = nullptr;
    devices::Part *part = nullptr; // expect of a part; null with pin -1 for the board's LED
    int64_t duration_ns = 0;
    int64_t timeout_ns = kNoLimit;
};

struct Scenario {
    std::string file; // as given; empty for the command-line shortcuts alone
    std::string name;
    std::vector<std::string> fail_texts;
    int64_t limit_ns = kNoLimit; // the whole run's limit in board time
    std::string serial_log;      // where every console byte goes, as the board sent it
    std::vector<Step> steps;
};

// The scenario read() has loaded.
Scenario &loaded();

} // namespace sim::scenario
