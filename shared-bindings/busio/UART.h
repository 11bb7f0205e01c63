// `busio.UART`: the board's hardware UART (board.UART()); in this build it has no methods.
#pragma once

#include "common-hal/busio/UART.h"
#include "py/obj.h"

extern const kx_obj_type_t busio_uart_type;
