// The splash group, and the start and stop hooks of the on-screen terminal.
//
// The splash lives in static memory, outside the garbage-collected heap, so it survives every
// program run and can be a display's root between runs. Its member list is static too and
// read-only: programs can show it (displayio.TARNWELL_TERMINAL) but not change it.
#include "supervisor/shared/display.h"

#include "shared-bindings/displayio/Group.h"

namespace {

kx_obj_t splash_items[3] = {};
kx_obj_list_t splash_members = {{&kx_type_list}, 3, 0, splash_items};

} // namespace

displayio_group_t tarnwell_splash = {
    .base = {&displayio_group_type},
    .members = &splash_members,
    .absolute_transform = {0, 0, 2, 2, 2, 0, 0, false, false, false},
    .dirty_area = {0, 0, 0, 0, nullptr},
    .x = 0,
    .y = 0,
    .scale = 2,
    .item_removed = false,
    .in_group = false,
    .hidden = false,
    .hidden_by_parent = false,
    .readonly = true,
};

// The terminal's text grids are not in the splash yet, so there is nothing to build or free: the
// splash shows an empty (cleared) screen.
void supervisor_start_terminal(uint16_t width_px, uint16_t height_px) {}

void supervisor_stop_terminal() {}

bool supervisor_terminal_started() {
    return false;
}
