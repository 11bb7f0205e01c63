// Faults on the emulated board: the processor's fault handlers, which print one line on the
// console saying what went wrong and where, then reset into safe mode; and the faults that the
// board injects on request (--fault) for testing that path.
#pragma once

// The entry of NMI, HardFault, MemManage, BusFault, UsageFault and SecureFault.
extern "C" void fault_entry();
// An interrupt with no handler: reported like a fault.
void fault_report_unexpected_interrupt();
