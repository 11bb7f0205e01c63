// Board-level and workflow hooks the run loop calls around every program run. Most do nothing
// on this board; the hardware, display and filesystem modules fill theirs in as they arrive.
#pragma once

#include <cstdint>

void reset_board();
void board_init();
void reset_all_pins();
void stack_init();
void reset_displays();
void common_hal_displayio_auto_primary_display();
// Milliseconds until an outstanding e-paper refresh may be tried again, 0 when none.
uint32_t maybe_refresh_epaperdisplay();
void supervisor_workflow_start();
void supervisor_workflow_reset();
// Unmounts every volume whose record lives on the garbage-collected heap.
void unmount_user_volumes();
bool mount_table_has_volumes();
void change_directory(const char *path);
