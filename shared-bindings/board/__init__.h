// The `board` module: the board's pins by their printed names and its buses, as the board file
// (ports/zephyr-tw/board.cpp, made from the device tree) lists them, in that order.
#pragma once

#include "py/objdict.h"

// Its table. The buses the device tree may or may not have (the SPI controllers) are added when
// the board starts, after the fixed part.
extern kx_obj_dict_t board_module_globals;
