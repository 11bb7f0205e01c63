// Safe mode: the reason, the start-up window, and the message the wait loop prints.
//
// The word the port keeps across a reset carries a reason for the next boot as
// 0xad0000af | reason << 8. This port keeps no such word (reads give 0), so only the reasons
// found during this boot take effect.
#include "supervisor/shared/safe_mode.h"

#include "supervisor/port.h"
#include "supervisor/shared/messages.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/tick.h"
#include "shared-bindings/microcontroller/Processor.h"

#include <zephyr/sys/printk.h>

namespace {

// Selects the top and bottom bytes, which identify the word, and leaves out the reason in bits 8
// to 15. The same mask serves to check the word and to clear its reason.
constexpr uint32_t kSavedWordMask = 0xff0000ff;
constexpr uint32_t kSavedWordMarker = 0xad0000af;
constexpr uint32_t kStatusYellow = 0x303000;
constexpr uint64_t kWindowMs = 1000;

safe_mode_t _safe_mode = SAFE_MODE_NONE;

// Reason 3, for example, gives 0xad0003af.
uint32_t saved_word_for(safe_mode_t reason) { return kSavedWordMarker | (static_cast<uint32_t>(reason) << 8); }

// Every reason that does not explain itself is reported as a crash of the core.
bool is_crash_reason(safe_mode_t reason) {
    switch (reason) {
    case SAFE_MODE_BROWNOUT:
    case SAFE_MODE_NO_TARNKIT:
    case SAFE_MODE_PROGRAMMATIC:
    case SAFE_MODE_STACK_OVERFLOW:
    case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
    case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
    case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
    case SAFE_MODE_USER:
    case SAFE_MODE_WATCHDOG:
        return false;
    default:
        return true;
    }
}

// Each text has its own KX_ERROR_TEXT because the macro takes a string literal and resolves it at
// compile time. Values without a case, such as an unknown byte from the saved word, get the last
// text.
kx_rom_error_text_t reason_text(safe_mode_t reason) {
    switch (reason) {
    case SAFE_MODE_BROWNOUT:
        return KX_ERROR_TEXT("Power dipped. Make sure you are providing enough power.");
    case SAFE_MODE_FLASH_WRITE_FAIL:
        return KX_ERROR_TEXT("Failed to write internal flash.");
    case SAFE_MODE_GC_ALLOC_OUTSIDE_VM:
        return KX_ERROR_TEXT("Heap allocation when VM not running.");
    case SAFE_MODE_HARD_FAULT:
        return KX_ERROR_TEXT("Hard fault: memory access or instruction error.");
    case SAFE_MODE_INTERRUPT_ERROR:
        return KX_ERROR_TEXT("Interrupt error.");
    case SAFE_MODE_NLR_JUMP_FAIL:
        return KX_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
    case SAFE_MODE_NO_TARNKIT:
        return KX_ERROR_TEXT("TARNKIT drive could not be found or created.");
    case SAFE_MODE_NO_HEAP:
        return KX_ERROR_TEXT("Unable to allocate to the heap.");
    case SAFE_MODE_PROGRAMMATIC:
        return KX_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
    case SAFE_MODE_SDK_FATAL_ERROR:
        return KX_ERROR_TEXT("Third-party firmware fatal error.");
    case SAFE_MODE_STACK_OVERFLOW:
        return KX_ERROR_TEXT("Stack overflow. Increase stack size.");
    case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
        return KX_ERROR_TEXT("Boot device must be first (interface #0).");
    case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
        return KX_ERROR_TEXT("USB devices need more endpoints than are available.");
    case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
        return KX_ERROR_TEXT("USB devices specify too many interface names.");
    case SAFE_MODE_USER:
        return KX_ERROR_TEXT("You pressed the reset button during boot.");
    case SAFE_MODE_WATCHDOG:
        return KX_ERROR_TEXT("Internal watchdog timer expired.");
    default:
        return KX_ERROR_TEXT("Unknown reason.");
    }
}

} // namespace

safe_mode_t get_safe_mode() { return _safe_mode; }
void set_safe_mode(safe_mode_t reason) { _safe_mode = reason; }

// Settles the reason for this boot: a reason left in the saved word wins at once, otherwise the
// user gets a one-second window to ask for safe mode. Callers need the return value, because a
// button press is reported only there and leaves _safe_mode at SAFE_MODE_NONE.
safe_mode_t wait_for_safe_mode_reset() {
    uint32_t reset_state = port_get_saved_word();
    uint8_t stored = static_cast<uint8_t>(reset_state >> 8);
    if ((reset_state & kSavedWordMask) == kSavedWordMarker && stored != 0) {
        // Clears the reason but keeps the marker, 0xad0003af becoming 0xad0000af, so one request
        // gives one safe-mode boot. The test for a nonzero reason above makes the next boot ignore
        // what remains.
        port_set_saved_word(reset_state & kSavedWordMask);
        set_safe_mode(static_cast<safe_mode_t>(stored));
        return static_cast<safe_mode_t>(stored);
    }
    set_safe_mode(SAFE_MODE_NONE);
    mcu_reset_reason_t reason = common_hal_mcu_processor_get_reset_reason();
    // Only these four kinds of reset open the window; after any other the boot goes on without the
    // delay.
    if (reason != RESET_REASON_POWER_ON && reason != RESET_REASON_SOFTWARE && reason != RESET_REASON_RESET_PIN &&
        reason != RESET_REASON_UNKNOWN) {
        return SAFE_MODE_NONE;
    }
    // Must be stored before the window opens, so that a reset at any moment in it finds the
    // reason. Where the port keeps no word, the button polled below is the only way in.
    port_set_saved_word(saved_word_for(SAFE_MODE_USER));

    // A reset during this second boots into safe mode: tell the user by blinking yellow.
    uint64_t start = supervisor_ticks_ms64();
    uint64_t now = start;
    bool button = false;
    status_led_init();
    while (now - start < kWindowMs) {
        // One blink lasts 250 ms, lit for the first half. At 300 ms the phase is 50, so the LED is
        // lit and changes again in 75 ms.
        uint64_t phase = (now - start) % 250;
        new_status_color(phase < 125 ? kStatusYellow : 0);
        button = port_boot_button_pressed();
        if (button) {
            break;
        }
        uint64_t until_change = phase < 125 ? 125 - phase : 250 - phase;
        uint64_t until_end = kWindowMs - (now - start);
        uint64_t wait = until_change < until_end ? until_change : until_end;
        // Converts milliseconds to ticks of 1024 per second, rounded up so that the sleep does not
        // end before the colour is due to change: 75 ms gives 77 ticks. The wait is at least 1 ms
        // here, as both candidates are above zero inside the loop.
        port_interrupt_after_ticks(static_cast<uint32_t>((wait * 1024 + 999) / 1000));
        port_idle_until_interrupt();
        now = supervisor_ticks_ms64();
    }
    new_status_color(0);
    status_led_deinit();
    if (button) {
        return SAFE_MODE_USER;
    }
    // The window passed without a reset, so the earlier word goes back and a later reset boots
    // normally.
    port_set_saved_word(reset_state);
    return SAFE_MODE_NONE;
}

void safe_mode_on_next_reset(safe_mode_t reason) { port_set_saved_word(saved_word_for(reason)); }

void reset_into_safe_mode(safe_mode_t reason) {
    // Relies on the order of the enum: only reasons above SAFE_MODE_BROWNOUT count as serious, and
    // both the current and the new one must be for the board to halt here.
    if (_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        // A second serious failure while already in safe mode: stop here rather than loop.
        printk("Already in safe mode\n");
        printk("Reason: %d\n", reason);
        printk("Current safe mode: %d\n", _safe_mode);
        for (;;) {
            // Sleeps about a second at a time instead of spinning.
            port_interrupt_after_ticks(1024);
            port_idle_until_interrupt();
        }
    }
    // The reason has to be saved before the reset, as the saved word is what the next boot looks
    // at.
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

// A crash reason such as SAFE_MODE_HARD_FAULT adds a line before its text and a request to report
// it after; SAFE_MODE_USER gets just the heading, its text and the way out.
void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(KX_ERROR_TEXT("\r\nYou are in safe mode because:\r\n"));
    bool crash = is_crash_reason(reason);
    if (crash) {
        serial_write_compressed(KX_ERROR_TEXT("Tarnwell core code crashed hard. Whoops!\r\n"));
    }
    serial_write_compressed(reason_text(reason));
    if (crash) {
        serial_write_compressed(
            KX_ERROR_TEXT("\r\nPlease file an issue with your program at https://tarnwell.quillfen.org/issues."));
    }
    serial_write_compressed(KX_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"));
}
