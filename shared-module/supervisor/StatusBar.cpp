// Switching the title bar's sinks on and off.
#include "shared-module/supervisor/StatusBar.h"

#include "shared-module/terminalio/Terminal.h"
#include "supervisor/shared/display.h"

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self) {
    return self->console;
}

bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self) {
    return self->display;
}

void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->console == enabled) {
        return;
    }
    if (self->updated) {
        supervisor_status_bar_clear();
    }
    self->console = enabled;
    supervisor_status_bar_update();
}

void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled) {
    if (self->display == enabled) {
        return;
    }
    if (self->updated) {
        terminalio_terminal_clear_status_bar(&supervisor_terminal);
    }
    self->display = enabled;
    supervisor_status_bar_update();
}
