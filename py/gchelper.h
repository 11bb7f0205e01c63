// Register spill for the conservative stack scan.
//
// A pointer held only in a callee-saved register would be missed by a scan of the machine
// stack, so the collector first stores those registers and the stack pointer in an array on the
// stack, then scans from that array up to the stack top. Each architecture's spill is a few
// instructions of assembly: py/gchelper_x86.S (the i386 host build) and py/gchelper_thumb.S
// (Cortex-M, Thumb-2); CMake picks the one for the build.
#pragma once

#include <cstddef>
#include <cstdint>

// Words in the spill array: r4-r11, r12 and sp on Thumb; ebx, esi, edi, ebp and esp on i386,
// the rest zero.
constexpr size_t GC_HELPER_REGS_COUNT = 10;

// Fills regs with the caller's callee-saved registers and its stack pointer; returns the
// stack pointer.
extern "C" uintptr_t gc_helper_get_regs_and_sp(uintptr_t *regs);
