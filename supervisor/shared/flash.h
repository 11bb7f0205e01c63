// The internal drive's block device: the flash partition as 512-byte blocks.
//
// Two views of the same blocks. The supervisor_flash_* calls address the partition itself
// (flash block 0 is the partition's first 512 bytes) and go through a one-page write-back cache
// in the port; they return 0 on success and 1 on failure. The native block device (flash_*
// below) is what the FAT driver and the USB host see: block 0 is a synthetic master boot record
// describing one FAT partition that covers every flash block, and block n is flash block n - 1.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t FILESYSTEM_BLOCK_SIZE = 512;

// The port's side: the partition and its cache (internal_flash.cpp).
void supervisor_flash_init();
uint32_t supervisor_flash_get_block_size();
uint32_t supervisor_flash_get_block_count();
uint32_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t num_blocks);
uint32_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t num_blocks);
// Writes the cached page back and keeps it cached.
void port_internal_flash_flush();
// Writes the cached page back and frees the cache.
void supervisor_flash_release_cache();

// Writes back (keeping the cache); once the volume is clean, gives up the tick request that the
// first write after the last flush made.
void supervisor_flash_flush();

// The native block device. Reads and writes return 0 on success, 1 on failure.
enum flash_ioctl_op_t : uint8_t {
    FLASH_IOCTL_INIT = 1,
    FLASH_IOCTL_DEINIT = 2,
    FLASH_IOCTL_SYNC = 3,
    FLASH_IOCTL_BLOCK_COUNT = 4,
    FLASH_IOCTL_BLOCK_SIZE = 5,
};
uint32_t flash_read_blocks(uint8_t *dest, uint32_t block_num, uint32_t num_blocks);
uint32_t flash_write_blocks(const uint8_t *src, uint32_t block_num, uint32_t num_blocks);
// Answers `op` into *out (0 unless the operation gives a value); false for unknown operations.
bool flash_ioctl(size_t op, uint32_t arg, uint32_t *out);

// Set by the first write after a flush; cleared by supervisor_flash_flush.
extern volatile bool filesystem_dirty;
