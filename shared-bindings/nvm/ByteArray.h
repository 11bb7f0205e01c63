// `nvm.ByteArray`: bytes in flash that keep their values without power, as a bytearray of
// fixed length (`microcontroller.nvm` is the one instance). Every store erases and rewrites the
// flash pages it touches, so a program should change many bytes with one slice assignment.
#pragma once

#include <cstdint>

#include "common-hal/nvm/ByteArray.h"
#include "py/obj.h"

extern const kx_obj_type_t nvm_bytearray_type;
extern const nvm_bytearray_obj_t common_hal_mcu_nvm_obj;

// The partition's size; 0 when it can't be opened.
uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self);
bool common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t start, uint32_t len,
                                        uint8_t *out);
// False when a page couldn't be read, erased or written (pages before it keep their new bytes).
bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t start,
                                        const uint8_t *values, uint32_t len);
