// Live windows for the panels of the hardware file (--window). Each screen gets a viewer
// process, tools/tarnwell-window (Python with Tk, a 64-bit program beside our 32-bit one),
// connected by a Unix socket: the simulator sends the screen's picture as a binary PPM frame
// whenever it has changed, looking 30 times a second of wall time, and the viewer shows the
// latest scaled up. At power-off the last picture is sent and the socket closed; the viewer
// keeps showing it until its window is closed. A reset (which starts the simulator again)
// keeps the viewers: their sockets are handed over to the restarted simulator.
#pragma once

#include <string>

namespace sim::devices {

// Starts a viewer for every screen, or takes over the ones a reset handed over, and waits for
// each to say its window is open. scale 0 chooses one that makes the window about 480 pixels
// wide. Throws std::runtime_error (with what went wrong) when a viewer can't start.
void start_windows(int scale);

// Sends every screen's final picture and closes the connections (the windows stay open).
void stop_windows();

// Before the simulator starts itself again for a reset: leaves the connections open across
// the exec and says in the environment which screen has which.
void keep_windows_across_reset();

// Whether --window can work here: a desktop to show it on (DISPLAY or WAYLAND_DISPLAY), or a
// viewer of the user's own (TARNWELL_WINDOW_VIEWER). Empty when so, else what is missing.
std::string window_unavailable_reason();

} // namespace sim::devices
