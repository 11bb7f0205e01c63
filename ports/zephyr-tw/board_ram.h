// The board's free RAM regions: the memory the supervisor heap may manage.
//
// On the Pico 2 there is one region, from the end of the firmware's static data (the image's
// end address from the linker) to the end of on-chip RAM. On the simulated board the same
// region lies inside the simulator's RAM.
#pragma once

#include <cstddef>
#include <cstdint>

struct tw_ram_region_t {
    uint8_t *start;
    uint8_t *end; // one past the last byte
};

extern const tw_ram_region_t ram_bounds[];
extern const size_t ram_bounds_count;
