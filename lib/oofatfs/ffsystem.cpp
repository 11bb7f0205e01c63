// Defaults for what the FAT driver asks of the system. All are weak: the platform replaces
// them with its clock, its random source and its interrupt check.
#include "lib/oofatfs/ff.h"

// 2016-09-01 16:43:34, a fixed stamp for systems without a clock.
constexpr DWORD FIXED_FATTIME = 0x49218571;

__attribute__((weak)) DWORD get_fattime(void) {
    return FIXED_FATTIME;
}

// Without a random source, successive volumes still get different numbers.
__attribute__((weak)) DWORD make_volid(void) {
    static DWORD counter;
    counter += 0x9E3779B9u;
    return get_fattime() ^ counter;
}

// Nothing ever interrupts a call.
__attribute__((weak)) bool ff_interrupted(void) {
    return false;
}
