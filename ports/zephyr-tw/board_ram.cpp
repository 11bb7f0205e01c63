// The board's free RAM regions (see board_ram.h).
#include "board_ram.h"

#include <iterator>

#if defined(TARNWELL_HOST)
#include <zephyr/linker/sim_ram.h>

const tw_ram_region_t ram_bounds[] = {{sim_ram_image_end(), sim_ram_end()}};
#elif defined(TARNWELL_QEMU)
// QEMU's mps2-an505 board: the 520 KB the linker script gives the image, from its end.
extern "C" char _end[];
extern "C" char _ram_end[];

const tw_ram_region_t ram_bounds[] = {
    {reinterpret_cast<uint8_t *>(_end), reinterpret_cast<uint8_t *>(_ram_end)}};
#else
// The end of the image's static data, placed by the linker script.
extern "C" char _end[];
// The RP2350's on-chip SRAM ends here (0x20000000 + 520 KB).
constexpr uintptr_t RP2350_RAM_END = 0x20082000;

const tw_ram_region_t ram_bounds[] = {
    {reinterpret_cast<uint8_t *>(_end), reinterpret_cast<uint8_t *>(RP2350_RAM_END)}};
#endif

const size_t ram_bounds_count = std::size(ram_bounds);
