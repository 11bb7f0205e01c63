// `microcontroller.ResetReason`: why the processor last reset (values of mcu_reset_reason_t).
#pragma once

#include "py/obj.h"
#include "shared-bindings/microcontroller/Processor.h"

extern const kx_obj_type_t mcu_reset_reason_type;
