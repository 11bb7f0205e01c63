// The pin trace (--trace-pins): a VCD file of every signal the simulated board has, stamped with
// board time in nanoseconds, for GTKWave, PulseView or sigrok-cli.
//
// Signals 0 to 29 are the chip's pins GP0 to GP29; parts wired to the board declare their own
// (an LED's light, say) before the trace opens. Values are VCD's '0', '1', 'z' (floating) and
// 'x' (two drivers disagree). The file never goes back in time: a change stamped earlier than
// the last one written (a bus waveform is written ahead of the clock, see sim/board/i2c.cpp) is
// written at that later time.
#pragma once

#include <cstdint>
#include <string>

namespace sim::trace {

constexpr int kPinSignals = 30;

// Adds a signal in a scope of the trace ("parts", say); returns its number. Only before open().
int declare(const std::string &scope, const std::string &name);
// Starts the file with every signal's current value. After a reset the trace goes on in the
// same file, which the simulator says through the environment.
void open(const std::string &path);
void close();
bool active();
// Sets a signal's value at a board time (ns); unchanged values write nothing.
void record(int signal, char value, int64_t at_ns);
void record_now(int signal, char value);

} // namespace sim::trace
