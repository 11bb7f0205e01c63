// The fault handlers: a fault prints one line on the console (and the log) that names the fault
// and the address involved, then asks for safe mode on the next boot and resets, as the
// supervisor does for its own serious failures (a second one while in safe mode stops the board
// instead of looping). A stack overflow into the limit of the interpreter thread's stack gets
// the stack-overflow reason, every other fault the hard-fault reason.
//
// One trap is not a fault: a semihosting call (BKPT 0xAB) made while QEMU has semihosting
// disabled. It is turned into a failed call, so the board runs on without its host files.
#include "fault.h"

#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

#include <cstdio>

#include "board.h"
#include "hw.h"
#include "semihosting.h"
#include "supervisor/shared/safe_mode.h"

using namespace qemu_board;

namespace {

constexpr uint16_t kSemihostingTrap = 0xBEAB; // BKPT 0xAB
constexpr uintptr_t kDFSR = 0xE000ED30;
constexpr uint32_t kExceptionHardFault = 3;
constexpr uint32_t kExceptionMemManage = 4;
constexpr uint32_t kExceptionBusFault = 5;
constexpr uint32_t kExceptionUsageFault = 6;
constexpr uint32_t kExceptionSecureFault = 7;
// An address with nothing behind it on this board: reading it is a bus error.
constexpr uintptr_t kUnmappedAddress = 0x90000000;
// Where the bus-fault injection would put what it read (it never gets there).
volatile uint32_t fault_probe;

// Words of the frame the processor stacks on exception entry.
enum frame_word { FRAME_R0 = 0, FRAME_PC = 6 };

struct fault_t {
    const char *kind;
    const char *what;
    uint32_t address;
    bool stack_overflow;
};

uint32_t current_exception() {
    uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr & 0x1FF;
}

// What the configurable fault status says, for a fault at `pc`.
fault_t describe_cfsr(const char *kind, uint32_t cfsr, uint32_t pc, uint32_t stack_limit) {
    if (cfsr & CFSR_STKOF) {
        return {"Stack overflow", "stack pointer went below the stack's limit at", stack_limit, true};
    }
    if (cfsr & CFSR_PRECISERR) {
        return {kind, "bus error on data access at", (cfsr & CFSR_BFARVALID) ? reg(kBFAR) : pc, false};
    }
    if (cfsr & CFSR_IMPRECISERR) {
        return {kind, "imprecise bus error on data access near pc", pc, false};
    }
    if (cfsr & CFSR_IBUSERR) {
        return {kind, "bus error fetching an instruction at", pc, false};
    }
    if (cfsr & CFSR_DACCVIOL) {
        return {kind, "memory access violation at", (cfsr & CFSR_MMARVALID) ? reg(kMMFAR) : pc, false};
    }
    if (cfsr & CFSR_IACCVIOL) {
        return {kind, "instruction fetch violation at", pc, false};
    }
    if (cfsr & CFSR_UNDEFINSTR) {
        return {kind, "undefined instruction at", pc, false};
    }
    if (cfsr & CFSR_INVSTATE) {
        return {kind, "invalid execution state at", pc, false};
    }
    if (cfsr & CFSR_INVPC) {
        return {kind, "invalid exception return at", pc, false};
    }
    if (cfsr & CFSR_NOCP) {
        return {kind, "coprocessor access at", pc, false};
    }
    if (cfsr & CFSR_UNALIGNED) {
        return {kind, "unaligned access at", pc, false};
    }
    if (cfsr & CFSR_DIVBYZERO) {
        return {kind, "division by zero at", pc, false};
    }
    return {kind, "fault at", pc, false};
}

fault_t describe(uint32_t exception, uint32_t pc, uint32_t stack_limit) {
    const uint32_t cfsr = reg(kCFSR);
    switch (exception) {
    case kExceptionMemManage:
        return describe_cfsr("Memory fault", cfsr, pc, stack_limit);
    case kExceptionBusFault:
        return describe_cfsr("Bus fault", cfsr, pc, stack_limit);
    case kExceptionUsageFault:
        return describe_cfsr("Usage fault", cfsr, pc, stack_limit);
    case kExceptionSecureFault:
        return {"Secure fault", "access violation at", reg(kSFAR), false};
    case kExceptionHardFault:
        if ((reg(kHFSR) & HFSR_FORCED) && cfsr != 0) {
            return describe_cfsr("Hard fault", cfsr, pc, stack_limit); // an escalated fault
        }
        return {"Hard fault", "vector table read or fault while faulting, pc", pc, false};
    default:
        return {"Unexpected interrupt", "at pc", pc, false};
    }
}

[[noreturn]] void report(const fault_t &fault) {
    char line[128];
    std::snprintf(line, sizeof line, "\r\n%s: %s 0x%08lx\r\n", fault.kind, fault.what,
                  static_cast<unsigned long>(fault.address));
    console_write_polled(line);
    printk("%s", line + 2);
    reset_into_safe_mode(fault.stack_overflow ? SAFE_MODE_STACK_OVERFLOW : SAFE_MODE_HARD_FAULT);
    halt(1); // not reached: the reset (or, already in safe mode, the idle loop) takes over
}

// A semihosting trap without semihosting: the call fails with -1.
bool emulate_failed_semihosting_call(uint32_t *frame) {
    if (current_exception() != kExceptionHardFault ||
        *reinterpret_cast<const uint16_t *>(frame[FRAME_PC]) != kSemihostingTrap) {
        return false;
    }
    semihosting::mark_unavailable();
    frame[FRAME_R0] = static_cast<uint32_t>(-1);
    frame[FRAME_PC] += 2;
    reg(kHFSR) = HFSR_DEBUGEVT; // write-one-to-clear
    reg(kDFSR) = reg(kDFSR);
    return true;
}

__attribute__((noinline)) uint32_t recurse_without_end(volatile uint32_t *previous, uint32_t depth) {
    volatile uint32_t frame[32];
    frame[0] = previous[0] + 1;
    if (depth == 0) {
        return frame[0];
    }
    return recurse_without_end(frame, depth - 1) + frame[1];
}

} // namespace

// Finds the stacked frame (on the thread stack or the interrupt stack) and hands it on.
extern "C" __attribute__((naked)) void fault_entry() {
    asm volatile("tst lr, #4\n"
                 "ite eq\n"
                 "mrseq r0, msp\n"
                 "mrsne r0, psp\n"
                 "mov r1, lr\n"
                 "b fault_handle\n");
}

extern "C" __attribute__((used)) void fault_handle(uint32_t *frame, uint32_t exc_return) {
    if (emulate_failed_semihosting_call(frame)) {
        return;
    }
    const bool thread_stack = (exc_return & 4) != 0;
    uint32_t limit;
    if (thread_stack) {
        asm volatile("mrs %0, psplim" : "=r"(limit));
    } else {
        asm volatile("mrs %0, msplim" : "=r"(limit));
    }
    // A frame stacked past the limit holds nothing to trust.
    const bool overflow = (reg(kCFSR) & CFSR_STKOF) != 0;
    report(describe(current_exception(), overflow ? 0 : frame[FRAME_PC], limit));
}

void fault_report_unexpected_interrupt() {
    report({"Unexpected interrupt", "number", current_exception() - 16, false});
}

void qemu_board::fault_injection_check() {
    const Options &opts = options();
    if (opts.fault == FaultKind::none || retained().faults_injected != 0 ||
        k_uptime_get() < static_cast<int64_t>(opts.fault_at_ms)) {
        return;
    }
    retained().faults_injected = 1;
    switch (opts.fault) {
    case FaultKind::bus:
        fault_probe = reg(kUnmappedAddress);
        break;
    case FaultKind::undefined:
        asm volatile("udf #0");
        break;
    case FaultKind::stack: {
        volatile uint32_t seed = 0;
        recurse_without_end(&seed, 0xFFFFFFFF);
        break;
    }
    case FaultKind::none:
        break;
    }
}
