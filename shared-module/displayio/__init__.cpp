// The display registry: allocation of the slots, the primary display, release, the reset after
// every program run, the background refresh and the collector's roots.
#include "shared-module/displayio/__init__.h"

#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/busdisplay/BusDisplay.h"
#include "shared-bindings/fourwire/FourWire.h"
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/supervisor.h"

// Keeps one display and one bus in static slots and carries them through program start, background
// ticks, program end and release. The type word that begins a slot steers the code: functions
// compare it with the known types before calling into the object. Allocation hands out an empty
// slot still marked None, and once the caller has built an object there, reset, refresh and
// garbage collection find it by its type. Which display is primary is held apart from the slots,
// as a number that release drops.
primary_display_t displays[1];
primary_display_bus_t display_buses[1];

namespace {

// Index of the primary display: -1 for none, 0 for the only slot. The getter also checks that the
// slot is occupied, so a 0 alone does not yield a display.
int primary_display_number = -1;

bool slot_empty(const kx_obj_base_t &slot) {
    return slot.type == nullptr || slot.type == &kx_type_NoneType;
}

// Clearing removes the remains of an earlier object. The None mark keeps the slot empty until a
// real type is written, so a second call before that gets the same slot again.
template <typename Slot> Slot *allocate_slot(Slot *slot) {
    if (!slot_empty(slot->base)) {
        return nullptr;
    }
    std::memset(static_cast<void *>(slot), 0, sizeof(Slot));
    slot->base.type = &kx_type_NoneType;
    return slot;
}

bool display_present() {
    return !slot_empty(displays[0].base);
}

bool display_is(const kx_obj_type_t *type) {
    return displays[0].base.type == type;
}

bool bus_is(const kx_obj_type_t *type) {
    return display_buses[0].base.type == type;
}

} // namespace

primary_display_t *allocate_display() {
    return allocate_slot(&displays[0]);
}

primary_display_t *allocate_display_or_raise() {
    primary_display_t *slot = allocate_display();
    if (slot == nullptr) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Too many displays"));
    }
    return slot;
}

primary_display_bus_t *allocate_display_bus() {
    return allocate_slot(&display_buses[0]);
}

primary_display_bus_t *allocate_display_bus_or_raise() {
    primary_display_bus_t *slot = allocate_display_bus();
    if (slot == nullptr) {
        kx_raise_RuntimeError(
            KX_ERROR_TEXT("Too many display busses; forgot displayio.release_displays() ?"));
    }
    return slot;
}

kx_obj_t common_hal_displayio_get_primary_display() {
    if (primary_display_number == 0 && display_present()) {
        return KX_OBJ_FROM_PTR(&displays[0]);
    }
    return KX_OBJ_NONE;
}

void common_hal_displayio_set_primary_display(kx_obj_t display) {
    if (display == KX_OBJ_NONE) {
        primary_display_number = -1;
        return;
    }
    // Compares by address: only the object sitting in the slot is accepted, and an equal-looking
    // one elsewhere ends in the TypeError.
    if (display_present() && display == KX_OBJ_FROM_PTR(&displays[0])) {
        primary_display_number = 0;
        return;
    }
    kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q or %q, not %q"), KX_QSTR_Display,
                            KX_QSTR_AnyDisplay, KX_QSTR_None, kx_obj_get_type_qstr(display));
}

void common_hal_displayio_auto_primary_display() {
    if (display_present()) {
        primary_display_number = 0;
    }
}

// Takes the display down while its bus is still up, then the bus. Both slots end as None whatever
// they held, so either can be allocated again at once.
void common_hal_displayio_release_displays() {
    primary_display_number = -1;
    if (display_is(&busdisplay_busdisplay_type)) {
        release_busdisplay(&displays[0].display);
    }
    displays[0].base.type = &kx_type_NoneType;
    if (bus_is(&fourwire_fourwire_type)) {
        common_hal_fourwire_fourwire_deinit(&display_buses[0].fourwire);
    } else if (bus_is(&i2cdisplaybus_i2cdisplaybus_type)) {
        common_hal_i2cdisplaybus_i2cdisplaybus_deinit(&display_buses[0].i2cdisplay_bus);
    }
    display_buses[0].base.type = &kx_type_NoneType;
    supervisor_stop_terminal();
}

void reset_displays() {
    if (bus_is(&fourwire_fourwire_type)) {
        fourwire_fourwire_reset(&display_buses[0].fourwire);
    } else if (bus_is(&i2cdisplaybus_i2cdisplaybus_type)) {
        i2cdisplaybus_i2cdisplaybus_reset(&display_buses[0].i2cdisplay_bus);
    } else if (display_buses[0].base.type == nullptr) {
        // Static memory starts out zeroed, so a bus slot that was never used has a null type; from
        // here on it reads as None.
        display_buses[0].base.type = &kx_type_NoneType;
    }
    if (display_is(&busdisplay_busdisplay_type)) {
        reset_busdisplay(&displays[0].display);
    }
}

void displayio_background() {
    // A pending keyboard interrupt or a due reload comes first: no refresh is started that would
    // delay it.
    if (KX_STATE_THREAD(kx_pending_exception) == KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception)) ||
        autoreload_ready()) {
        return;
    }
    if (display_is(&busdisplay_busdisplay_type)) {
        busdisplay_busdisplay_background(&displays[0].display);
    }
}

void displayio_refresh_before_stop() {
    if (!display_is(&busdisplay_busdisplay_type) ||
        !common_hal_busdisplay_busdisplay_get_auto_refresh(&displays[0].display)) {
        return;
    }
    nlr_buf_t nlr;
    // The first return of nlr_push is 0. If the refresh raises, control comes back here with a
    // nonzero value and skips the block; nlr_pop belongs only to the normal path, because the
    // raise has already unlinked the buffer.
    if (nlr_push(&nlr) == 0) {
        common_hal_busdisplay_busdisplay_refresh(&displays[0].display, 0xFFFFFFFF, 0);
        nlr_pop();
    }
}

void displayio_gc_collect() {
    if (display_present()) {
        // The slot lies outside the heap, so it is scanned word by word as possible pointers;
        // otherwise heap objects held only by the display could be freed.
        gc_collect_root(reinterpret_cast<void **>(&displays[0]), sizeof(displays[0]) / sizeof(void *));
    }
    if (!slot_empty(display_buses[0].base)) {
        gc_collect_root(reinterpret_cast<void **>(&display_buses[0]),
                        sizeof(display_buses[0]) / sizeof(void *));
    }
}
