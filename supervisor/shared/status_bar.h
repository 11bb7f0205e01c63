// The terminal title bar: the running file or the last result, and the firmware version, set
// with the terminal's window-title escape sequence.
#pragma once

#include "py/obj.h"

// Also a Python object: supervisor.status_bar.
struct supervisor_status_bar_obj_t {
    kx_obj_base_t base;
    bool console;
    bool display;
    bool updated;
};

extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;

void supervisor_status_bar_init();
void supervisor_status_bar_update();
void supervisor_status_bar_request_update(bool force_dirty);
void supervisor_status_bar_clear();
void supervisor_status_bar_suspend();
void supervisor_status_bar_resume();
