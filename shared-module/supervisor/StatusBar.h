// supervisor.status_bar: which sinks (the serial console, the on-screen terminal) show the
// title bar. The record itself is the supervisor's, in supervisor/shared/status_bar.h.
#pragma once

#include "supervisor/shared/status_bar.h"

bool shared_module_supervisor_status_bar_get_console(supervisor_status_bar_obj_t *self);
bool shared_module_supervisor_status_bar_get_display(supervisor_status_bar_obj_t *self);
// A change erases the bar already written on that sink, then writes the bar anew.
void shared_module_supervisor_status_bar_set_console(supervisor_status_bar_obj_t *self, bool enabled);
void shared_module_supervisor_status_bar_set_display(supervisor_status_bar_obj_t *self, bool enabled);
