// The title bar. Updates are deferred to a background callback so that a burst of requests
// writes the bar once; while suspended (the raw REPL) nothing is written at all.
#include "supervisor/shared/status_bar.h"

#include "shared-bindings/supervisor/StatusBar.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/supervisor.h"
#include "supervisor/shared/version.h"

// Writes the title as one escape sequence through the serial console, muting the console or
// display sink according to this object's flags. Requests queue a callback, which writes only if
// the dirty flag is set and the bar isn't suspended. A forced request made during suspension
// therefore stays pending until resume queues the callback again.
supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {
    {&supervisor_status_bar_type}, true, true, false};

namespace {
bool _suspended = false;
bool _forced_dirty = false;
background_callback_t status_bar_background_cb;

void status_bar_background(void *unused) {
    if (!_suspended && _forced_dirty) {
        supervisor_status_bar_update();
    }
}
} // namespace

void supervisor_status_bar_init() {
    shared_module_supervisor_status_bar_obj.console = true;
    shared_module_supervisor_status_bar_obj.display = true;
    shared_module_supervisor_status_bar_obj.updated = false;
    _suspended = false;
    _forced_dirty = false;
}

void supervisor_status_bar_update() {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    // Cleared before writing, so a forced request arriving during the writes stays pending.
    _forced_dirty = false;
    supervisor_status_bar_obj_t &bar = shared_module_supervisor_status_bar_obj;
    bar.updated = true;
    bool disable_console = !bar.console || !serial_connected();
    // The previous settings are put back after the terminator, so a sink muted beforehand stays
    // muted.
    bool previous_console = serial_console_write_disable(disable_console);
    bool previous_display = serial_display_write_disable(!bar.display);

    serial_write("\033]0;");
    serial_write("\xf0\x9f\x90\x8d"); // a snake
    supervisor_execution_status();
    serial_write(" | ");
    serial_write(TARNWELL_VERSION);
    serial_write("\033\\");

    serial_console_write_disable(previous_console);
    serial_display_write_disable(previous_display);
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_clear() {
    if (!_suspended) {
        // An empty title, sent to whichever sinks are enabled without consulting the bar's own
        // flags.
        serial_write("\033]0;\033\\");
    }
}

void supervisor_status_bar_suspend() {
    _suspended = true;
}

void supervisor_status_bar_resume() {
    _suspended = false;
    // Passing false leaves the dirty flag alone: with no forced request pending, the callback
    // writes nothing.
    supervisor_status_bar_request_update(false);
}
