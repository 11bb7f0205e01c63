// What the supervisor asks of the board port: start-up, stack bounds, the word kept across a
// reset, time, idling and waking, and the supervisor heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

// ---------------------------------------------------------------------------------------------
// Start-up, reset and stack (port.cpp).
safe_mode_t port_init();
void reset_port();
void port_boot_info();
[[noreturn]] void reset_cpu();
uint32_t *port_stack_get_top();
size_t port_stack_get_limit();
uint32_t port_get_saved_word();
void port_set_saved_word(uint32_t word);
bool port_boot_button_pressed();

// ---------------------------------------------------------------------------------------------
// Time, idling and waking (port.cpp). Raw ticks count at 1024 per second, each divided into 32
// subticks.
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_enable_tick();
void port_disable_tick();
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt();
void port_wake_main_task();
void port_background_task();
void port_start_background_tick();
void port_finish_background_tick();
void port_background_tick();

// ---------------------------------------------------------------------------------------------
// Supervisor heap (port_heap.cpp).
void port_heap_init();
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size();
// Bytes free in the supervisor heap altogether, in however many blocks.
size_t port_heap_get_free_size();
