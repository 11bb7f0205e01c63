// Start-up of the emulated board: the vector table, the stacks and the reset handler, which
// prepares the processor and the C++ runtime, then starts the interpreter thread on its own
// stack and runs the firmware's `main` there.
//
// Two stacks: the interrupt stack (MSP) for handlers and faults, and the interpreter thread's
// stack (PSP), the "main stack" of the firmware. Each has its limit register set to its lowest
// address, so an overflow is a stack-overflow fault instead of a silent overwrite of whatever
// lies below. The thread's stack is painted with a pattern at start-up: the lowest word that no
// longer holds it marks the deepest the stack has ever been (tools/tarnwell-qemu reads it).
#include <zephyr/kernel.h>

#include <array>
#include <cstring>

#include "board.h"
#include "fault.h"
#include "hw.h"

int main(void);

extern "C" {
extern uint8_t __bss_start[];
extern uint8_t __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void tw_reset_handler();
}

namespace {

using namespace qemu_board;
using handler_t = void (*)();

constexpr size_t kInterruptStackSize = 4096;
// The interpreter thread's stack, as the board's configuration gives it.
constexpr size_t kMainStackSize = CONFIG_MAIN_STACK_SIZE;
// The pattern of a stack word never written (tools/tarnwell-qemu looks for it).
constexpr uint32_t kStackPaint = 0xC5AC5AC5;

} // namespace

// Named for tools that look for the stacks in the image (tools/tarnwell-qemu).
extern "C" {
__attribute__((section(".stacks.interrupt"), aligned(32))) uint8_t tw_interrupt_stack[kInterruptStackSize];
__attribute__((section(".stacks.main"), aligned(32))) uint8_t tw_main_stack[kMainStackSize];
}

namespace {

void unexpected_interrupt() {
    fault_report_unexpected_interrupt();
}
void systick_interrupt() {
    kernel_tick();
}
void console_interrupt() {
    uart_rx_interrupt(kConsoleUart);
}
void data_port_interrupt() {
    uart_rx_interrupt(kDataUart);
}

// Exception numbers 1-15 are the processor's, 16 onwards the board's interrupts.
constexpr size_t kVectorCount = 16 + kIrqCount;
struct vector_table_t {
    void *initial_stack;
    std::array<handler_t, kVectorCount - 1> handlers; // exception n at handlers[n - 1]
};

constexpr vector_table_t make_vector_table() {
    vector_table_t table{tw_interrupt_stack + kInterruptStackSize, {}};
    for (handler_t &h : table.handlers) {
        h = unexpected_interrupt;
    }
    table.handlers[0] = tw_reset_handler;
    for (size_t exception = 2; exception <= 7; ++exception) { // NMI, the faults and SecureFault
        table.handlers[exception - 1] = fault_entry;
    }
    table.handlers[15 - 1] = systick_interrupt;
    table.handlers[16 + uart_rx_irq(kConsoleUart) - 1] = console_interrupt;
    table.handlers[16 + uart_rx_irq(kDataUart) - 1] = data_port_interrupt;
    return table;
}

__attribute__((section(".vectors"), used)) constexpr vector_table_t vector_table = make_vector_table();

// The interpreter thread: the board's devices, then the firmware.
[[noreturn]] void interpreter_thread() {
    log_init();
    console_init();
    read_options();
    kernel_init(reinterpret_cast<uintptr_t>(tw_main_stack), kMainStackSize);
    flash_init();
    halt(main());
}

// Moves the caller onto the thread stack (PSP, with its limit) and jumps to `entry`.
[[noreturn]] __attribute__((naked)) void enter_thread(uintptr_t top, uintptr_t limit, handler_t entry) {
    asm volatile("msr psplim, r1\n"
                 "msr psp, r0\n"
                 "mrs r3, control\n"
                 "orr r3, r3, #2\n" // SPSEL: thread mode runs on PSP
                 "msr control, r3\n"
                 "isb\n"
                 "bx r2\n");
}

} // namespace

extern "C" void tw_reset_handler() {
    reg(kCPACR) |= 0xFu << 20; // the FPU (coprocessors 10 and 11)
    asm volatile("dsb\n isb" ::: "memory");
    std::memset(__bss_start, 0, static_cast<size_t>(__bss_end - __bss_start));
    asm volatile("msr msplim, %0" ::"r"(tw_interrupt_stack));
    auto *paint = reinterpret_cast<uint32_t *>(tw_main_stack);
    for (size_t i = 0; i < kMainStackSize / sizeof(uint32_t); ++i) {
        paint[i] = kStackPaint;
    }
    reg(kVTOR) = reinterpret_cast<uint32_t>(&vector_table);
    reg(kSHCSR) |= SHCSR_MEMFAULTENA | SHCSR_BUSFAULTENA | SHCSR_USGFAULTENA | SHCSR_SECUREFAULTENA;
    asm volatile("dsb\n isb" ::: "memory");
    for (void (**init)() = __init_array_start; init != __init_array_end; ++init) {
        (*init)();
    }
    enter_thread(reinterpret_cast<uintptr_t>(tw_main_stack + kMainStackSize),
                 reinterpret_cast<uintptr_t>(tw_main_stack), interpreter_thread);
}
