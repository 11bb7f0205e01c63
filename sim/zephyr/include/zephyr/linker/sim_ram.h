/*
 * The simulated board's RAM: 520 KB like the RP2350's, of which the first part stands for the
 * firmware's static data, as the linker would lay it out on the board. The rest, from the end
 * of the image to the end of RAM, is the kernel heap's arena (k_malloc, sim/zephyr/heap.cpp).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The simulated end of the image's static data: the first byte after it. */
uint8_t *sim_ram_image_end(void);
/* One past the last byte of the simulated RAM. */
uint8_t *sim_ram_end(void);

#ifdef __cplusplus
}
#endif
