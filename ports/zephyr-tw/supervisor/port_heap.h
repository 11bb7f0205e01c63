// The supervisor heap's configuration and its hooks for tests (the heap's interface for the
// supervisor is in supervisor/port.h).
#pragma once

#include <cstddef>

#include "board_ram.h"

// The most RAM the TLSF heap may ever manage: the chip's whole 520 KB. It sizes the control
// structure.
constexpr size_t tarnkit_max_ram_size = 0x82000;

// Forgets the heap (without freeing anything) and makes the next port_heap_init use `regions`
// instead of the board's ram_bounds; null restores the board's table. For tests only.
void port_heap_use_ram_regions(const tw_ram_region_t *regions, size_t count);
// Bytes currently allocated from the TLSF pools (as block sizes). For tests.
size_t port_heap_tlsf_used();
