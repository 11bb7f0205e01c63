// Register spill for the conservative stack scan.
//
// A pointer held only in a callee-saved register would be missed by a scan of the machine
// stack, so the collector first stores those registers and the stack pointer in an array on the
// stack, then scans from that array up to the stack top. Each architecture's spill is a few
// instructions of assembly: py/gchelper_x86.S (the i386 host build) and py/gchelper_thumb.S
// (Cortex-M, Thumb-2); CMake picks the one for the build.
//
// The same files clear the dead part of the stack below a frame (gc_clear_dead_stack).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/stackctrl.h"

// Words in the spill array: r4-r11, r12 and sp on Thumb; ebx, esi, edi, ebp and esp on i386,
// the rest zero.
constexpr size_t GC_HELPER_REGS_COUNT = 10;

// Fills regs with the caller's callee-saved registers and its stack pointer; returns the
// stack pointer.
extern "C" uintptr_t gc_helper_get_regs_and_sp(uintptr_t *regs);

// Zeroes the machine stack from lo (rounded up to a word) up to the caller's frame; nothing when
// lo is null or not below the stack pointer.
extern "C" void gc_helper_clear_stack_below(void *lo);

// Zeroes the dead machine stack below the caller, down to the deepest the interpreter may go.
// A frame built later over that memory then starts clean: the words its code never writes
// (spill slots, padding) can't keep a stale pointer left there by code that ran before, which
// the conservative scan would take for a live one, for as long as that frame lives. Inlined, so
// that it leaves no frame of its own behind.
[[gnu::always_inline]] inline void gc_clear_dead_stack() {
    gc_helper_clear_stack_below(kx_stack_lowest_address());
}
