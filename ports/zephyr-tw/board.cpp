// The Raspberry Pi Pico 2's board hooks: the volumes a program mounted, and the current
// directory. Pins and displays hook in here as their modules arrive.
#include "supervisor/board.h"

#include "extmod/vfs.h"
#include "py/nlr.h"
#include "shared-bindings/os/__init__.h"

#include "supervisor/shared/serial.h"
#include "supervisor/usb.h"

void reset_board() {}
void board_init() {}
void reset_all_pins() {}
void stack_init() {}
uint32_t maybe_refresh_epaperdisplay() { return 0; }

void supervisor_workflow_start() {
    usb_init();
    serial_init();
}

void supervisor_workflow_reset() {}
void unmount_user_volumes() { kx_vfs_unmount_heap_mounts(); }
bool mount_table_has_volumes() { return kx_vfs_mount_table_has_volumes(); }

// The current directory for the next program; a path that can't be entered leaves it as it is.
void change_directory(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir(path);
        nlr_pop();
    }
}
