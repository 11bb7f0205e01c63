// `microcontroller.nvm` on this port: the flash partition labelled "nvm" (id 1), one 4096-byte
// erase page between the firmware and the drive.
#pragma once

#include "py/obj.h"

struct nvm_bytearray_obj_t {
    kx_obj_base_t base; // nvm_bytearray_type; the flash holds the rest
};
