// The supervisor's display: the splash group that a display shows whenever the program has not
// set a root group of its own, and the on-screen terminal drawn in it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared-module/displayio/Group.h"
#include "shared-module/terminalio/Terminal.h"

// Read-only, scale 2; its members are the terminal's tile grids.
extern displayio_group_t tarnwell_splash;

// Builds the terminal for a display of that size (nothing when it is already started).
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px);
void supervisor_stop_terminal();
bool supervisor_terminal_started();

// The console's terminal (its scroll area is null while stopped).
extern terminalio_terminal_obj_t supervisor_terminal;
// Console output for the terminal; nothing while it is stopped.
void supervisor_terminal_write(const char *text, size_t length);
