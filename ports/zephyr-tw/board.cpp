// The Raspberry Pi Pico 2's board hooks: nothing to do at reset or start-up beyond the
// supervisor's own work. Pins, displays and volumes hook in here as their modules arrive.
#include "supervisor/board.h"

#include "supervisor/shared/serial.h"
#include "supervisor/usb.h"

void reset_board() {}
void board_init() {}
void reset_all_pins() {}
void stack_init() {}
void reset_displays() {}
void common_hal_displayio_auto_primary_display() {}
uint32_t maybe_refresh_epaperdisplay() { return 0; }

void supervisor_workflow_start() {
    usb_init();
    serial_init();
}

void supervisor_workflow_reset() {}
void unmount_user_volumes() {}
bool mount_table_has_volumes() { return false; }
void change_directory(const char *path) {}
