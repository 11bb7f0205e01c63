// The registers of the emulated board that this layer drives: the Cortex-M33's system control
// block, SysTick and interrupt controller, and the CMSDK UARTs of the mps2-an505 board, with the
// board's memory map. Only what the layer uses is named here.
#pragma once

#include <cstdint>

namespace qemu_board {

inline volatile uint32_t &reg(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t *>(address);
}

// ---- Memory map --------------------------------------------------------------------------------
constexpr uintptr_t kFlashBase = 0x80000000;    // 4 MB of PSRAM stand for the flash chip
constexpr uintptr_t kRetainedBase = 0x383FFFE0; // 32 bytes at the top of SSRAM2
constexpr uint32_t kCpuHz = 20000000;           // the processor clock that SysTick counts

// ---- System control block ----------------------------------------------------------------------
constexpr uintptr_t kICSR = 0xE000ED04;
constexpr uint32_t ICSR_PENDSTSET = 1u << 26;
constexpr uintptr_t kVTOR = 0xE000ED08;
constexpr uintptr_t kAIRCR = 0xE000ED0C;
constexpr uint32_t AIRCR_VECTKEY = 0x05FA0000;
constexpr uint32_t AIRCR_SYSRESETREQ = 1u << 2;
constexpr uintptr_t kCCR = 0xE000ED14;
constexpr uint32_t CCR_STKOFHFNMIGN = 1u << 10;
constexpr uintptr_t kSHPR3 = 0xE000ED20; // SysTick priority in bits 31:24
constexpr uintptr_t kSHCSR = 0xE000ED24;
constexpr uint32_t SHCSR_MEMFAULTENA = 1u << 16;
constexpr uint32_t SHCSR_BUSFAULTENA = 1u << 17;
constexpr uint32_t SHCSR_USGFAULTENA = 1u << 18;
constexpr uint32_t SHCSR_SECUREFAULTENA = 1u << 19;
constexpr uintptr_t kCFSR = 0xE000ED28;
constexpr uintptr_t kHFSR = 0xE000ED2C;
constexpr uint32_t HFSR_FORCED = 1u << 30;
constexpr uint32_t HFSR_DEBUGEVT = 1u << 31;
constexpr uintptr_t kMMFAR = 0xE000ED34;
constexpr uintptr_t kBFAR = 0xE000ED38;
constexpr uintptr_t kCPACR = 0xE000ED88;
constexpr uintptr_t kSFSR = 0xE000EDE4;
constexpr uintptr_t kSFAR = 0xE000EDE8;

// Configurable fault status bits (CFSR: memory management, bus and usage fault fields).
constexpr uint32_t CFSR_IACCVIOL = 1u << 0;
constexpr uint32_t CFSR_DACCVIOL = 1u << 1;
constexpr uint32_t CFSR_MMARVALID = 1u << 7;
constexpr uint32_t CFSR_IBUSERR = 1u << 8;
constexpr uint32_t CFSR_PRECISERR = 1u << 9;
constexpr uint32_t CFSR_IMPRECISERR = 1u << 10;
constexpr uint32_t CFSR_BFARVALID = 1u << 15;
constexpr uint32_t CFSR_UNDEFINSTR = 1u << 16;
constexpr uint32_t CFSR_INVSTATE = 1u << 17;
constexpr uint32_t CFSR_INVPC = 1u << 18;
constexpr uint32_t CFSR_NOCP = 1u << 19;
constexpr uint32_t CFSR_STKOF = 1u << 20;
constexpr uint32_t CFSR_UNALIGNED = 1u << 24;
constexpr uint32_t CFSR_DIVBYZERO = 1u << 25;

// ---- SysTick -----------------------------------------------------------------------------------
constexpr uintptr_t kSYST_CSR = 0xE000E010;
constexpr uint32_t SYST_ENABLE = 1u << 0;
constexpr uint32_t SYST_TICKINT = 1u << 1;
constexpr uint32_t SYST_CLKSOURCE_CPU = 1u << 2;
constexpr uintptr_t kSYST_RVR = 0xE000E014;
constexpr uintptr_t kSYST_CVR = 0xE000E018;

// ---- Interrupt controller ----------------------------------------------------------------------
inline void nvic_enable(unsigned irq) {
    reg(0xE000E100 + 4 * (irq / 32)) = 1u << (irq % 32);
}
inline void nvic_disable(unsigned irq) {
    reg(0xE000E180 + 4 * (irq / 32)) = 1u << (irq % 32);
}
inline void nvic_set_pending(unsigned irq) {
    reg(0xE000E200 + 4 * (irq / 32)) = 1u << (irq % 32);
}
inline void nvic_clear_pending(unsigned irq) {
    reg(0xE000E280 + 4 * (irq / 32)) = 1u << (irq % 32);
}
// Priorities are one byte per interrupt; the processor uses the top bits of each.
inline void nvic_set_priority(unsigned irq, uint8_t priority) {
    *reinterpret_cast<volatile uint8_t *>(0xE000E400 + irq) = priority;
}
// Interrupts 0-15 of the board are the SSE-200's own; the peripherals' start at 32.
constexpr unsigned kIrqCount = 96;

// ---- CMSDK APB UART ----------------------------------------------------------------------------
// A one-byte receive buffer and a one-byte transmit buffer; QEMU holds back further input until
// the byte is read.
struct cmsdk_uart_t {
    uint32_t data;
    uint32_t state; // bit 0: transmit buffer full, bit 1: receive buffer full
    uint32_t ctrl;
    uint32_t intstatus; // reads the interrupt status; writing 1s clears them
    uint32_t bauddiv;
};
constexpr uint32_t UART_STATE_TXFULL = 1u << 0;
constexpr uint32_t UART_STATE_RXFULL = 1u << 1;
constexpr uint32_t UART_STATE_RXOVERRUN = 1u << 3;
constexpr uint32_t UART_CTRL_TX_EN = 1u << 0;
constexpr uint32_t UART_CTRL_RX_EN = 1u << 1;
constexpr uint32_t UART_CTRL_RX_INTEN = 1u << 3;
constexpr uint32_t UART_INT_RX = 1u << 1;
constexpr uint32_t UART_BAUDDIV = 16; // the smallest divider QEMU accepts; QEMU does not pace bytes

inline volatile cmsdk_uart_t *uart(unsigned index) {
    return reinterpret_cast<volatile cmsdk_uart_t *>(0x40200000 + 0x1000 * index);
}
// Each UART's receive interrupt: UART n raises interrupt 32 + 2n.
constexpr unsigned uart_rx_irq(unsigned index) {
    return 32 + 2 * index;
}

// The board's UARTs and what they carry (QEMU's -serial options connect them in this order).
constexpr unsigned kConsoleUart = 0; // the console serial port (the USB CDC console on the Pico 2)
constexpr unsigned kDataUart = 1;    // the second serial port (the USB CDC data port)
constexpr unsigned kLogUart = 2;     // the operating system's log (printk)

} // namespace qemu_board
