// Scenarios: the simulated board as a test tool for continuous integration.
//
// `tarnwell board --scenario FILE` boots the board and runs the file's steps against it in board
// time: it types at the console, waits for text, presses buttons and sets pins, expects pin
// levels and part states, copies files onto the drive as the computer would, resets and powers
// off. The process's exit status says how it went: 0 when every step passed, 1 when one failed
// (with the step, its line, what was expected and the last console lines), 2 when the file is
// bad (refused before the board boots, "FILE:LINE: problem"). The command-line shortcuts
// (--expect-text, --fail-text, --timeout) make a scenario without a file.
//
// The pieces: scenario_file.cpp reads the TOML file into steps (steps.h), console_text.cpp
// follows what the console shows, runner.cpp runs the steps on a thread of board time.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {
struct BoardOptions;
}

namespace sim::scenario {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command line asks for.
struct Request {
    std::string file;                      // --scenario FILE; empty for the shortcuts alone
    std::vector<std::string> expect_texts; // --expect-text, waited for in order after the file's steps
    std::vector<std::string> fail_texts;   // --fail-text; an empty text clears the list
    bool fail_texts_given = false;
    int64_t timeout_ms = -1; // --timeout: the whole run's limit in board time
    std::string serial_log;  // --serial-log: every console byte, as the board sent it
    // Board options the command line set itself, which the scenario then leaves alone.
    bool time_given = false;
    bool flash_given = false;
    bool hardware_given = false;

    bool wanted() const {
        return !file.empty() || !expect_texts.empty() || fail_texts_given || timeout_ms >= 0 ||
               !serial_log.empty();
    }
};

// Reads the scenario file and sets the board options it implies (virtual time, a blank flash kept
// in memory, repeatable random numbers, the hardware file it names); throws Error. The steps'
// part and pin names are checked by resolve(), once the hardware file has been read.
void read(const Request &request, BoardOptions &options);
void resolve();

// Whether this board runs a scenario.
bool active();
// Takes the console's place at power-up.
void connect();
// Starts the steps (or carries on after a reset), once the firmware's thread takes part in
// board time.
void start();
// Hands the progress on to the restarted simulator.
void keep_across_reset();
// The board powered off with `status`; returns the process's exit status, reporting a scenario
// that had not finished.
int finish(int status);

} // namespace sim::scenario
