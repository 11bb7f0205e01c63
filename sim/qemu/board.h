// The emulated board's pieces and how start-up wires them together (see startup.cpp).
//
// The board runs one thread, the interpreter's (the firmware's main thread), on the process
// stack; interrupt handlers (SysTick with the kernel timers, the UART receive interrupts) and
// the fault handlers run on the main stack. Kernel waits sleep the processor until an interrupt
// changes what they wait for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qemu_board {

// What the QEMU command line asked of the board (-semihosting-config arg=...).
enum class FaultKind { none, bus, undefined, stack };
struct Options {
    const char *flash_path = "tarnwell-flash.bin";
    bool random_seeded = false;
    uint64_t random_seed = 0;
    FaultKind fault = FaultKind::none;
    uint32_t fault_at_ms = 0;              // board time of the injected fault
    uint32_t power_off_at_ms = UINT32_MAX; // board time at which QEMU ends (status 0)
};
const Options &options();
// Reads the options; an unknown one is reported on the console and ends QEMU with status 2.
void read_options();

// Start-up steps, in the order startup.cpp calls them (read_options comes after the UARTs).
void log_init();
void console_init();
void kernel_init(uintptr_t main_stack_start, size_t main_stack_size);
void flash_init();

// The kernel clock in processor cycles since start-up (kCpuHz per second).
uint64_t cycles_now();
// The SysTick handler's work: the clock and the kernel timers.
void kernel_tick();
// The cycle count at which the board itself next needs the SysTick handler (console input due,
// the power-off), or UINT64_MAX.
uint64_t board_next_event_cycles();

// A UART's receive interrupt, and the serial ports' work at each SysTick (console.cpp).
void uart_rx_interrupt(unsigned index);
void console_tick();
uint64_t console_next_event_cycles();

// Writes text straight to the console UART, polling (fault reports, fatal start-up errors).
void console_write_polled(const char *text);
// Stops the board after a start-up error that leaves nothing to run: ends QEMU with `status`.
[[noreturn]] void halt(int status);

// An injected fault is due (checked by the kernel's waits on the interpreter thread).
void fault_injection_check();

// The retained bytes (kept across a reset, cleared at power-up): the first 16 are the firmware's
// (retained_mem, the watchdog scratch registers on the Pico 2), the rest the board's own.
constexpr size_t kRetainedFirmwareSize = 16;
struct retained_t {
    uint8_t firmware[kRetainedFirmwareSize];
    uint32_t faults_injected; // an injected fault happens once per power-up, not after each reset
};
retained_t &retained();

} // namespace qemu_board
