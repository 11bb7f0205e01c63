// The internal drive as a block device: a synthetic master boot record in front of the flash
// blocks, and the dirty-volume bookkeeping that drives the periodic write-back.
//
// The boot record is built on every read rather than stored, so the flash holds nothing but the
// FAT volume and the record always matches the partition's real size.
#include "supervisor/shared/flash.h"

#include <cstring>

#include "supervisor/shared/tick.h"

volatile bool filesystem_dirty = false;

namespace {

constexpr size_t kPartitionEntryOffset = 446;
constexpr uint8_t kPartitionTypeFat16Lba = 0x06;

void put_le32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// One partition, starting at block 1 and covering every flash block.
void build_partition_table(uint8_t *record) {
    uint32_t count = supervisor_flash_get_block_count();
    std::memset(record, 0, FILESYSTEM_BLOCK_SIZE);
    uint8_t *entry = record + kPartitionEntryOffset;
    uint8_t chs = count == 0 ? 0x00 : 0xFF;
    entry[0] = 0x00; // not bootable
    std::memset(entry + 1, chs, 3);
    entry[4] = kPartitionTypeFat16Lba;
    std::memset(entry + 5, chs, 3);
    put_le32(entry + 8, 1);
    put_le32(entry + 12, count);
    record[510] = 0x55;
    record[511] = 0xAA;
}

} // namespace

void supervisor_flash_flush() {
    port_internal_flash_flush();
    if (filesystem_dirty) {
        supervisor_disable_tick();
        filesystem_dirty = false;
    }
}

uint32_t flash_read_blocks(uint8_t *dest, uint32_t block_num, uint32_t num_blocks) {
    if (num_blocks == 0) {
        return 0;
    }
    if (block_num == 0) {
        build_partition_table(dest);
        return num_blocks == 1
                   ? 0
                   : supervisor_flash_read_blocks(dest + FILESYSTEM_BLOCK_SIZE, 0, num_blocks - 1);
    }
    return supervisor_flash_read_blocks(dest, block_num - 1, num_blocks);
}

uint32_t flash_write_blocks(const uint8_t *src, uint32_t block_num, uint32_t num_blocks) {
    if (block_num == 0) {
        // The boot record is synthetic: rewriting it alone changes nothing.
        return num_blocks <= 1 ? 0 : 1;
    }
    if (!filesystem_dirty) {
        // The periodic write-back runs on the supervisor tick until the next flush.
        filesystem_dirty = true;
        supervisor_enable_tick();
    }
    return supervisor_flash_write_blocks(src, block_num - 1, num_blocks);
}

bool flash_ioctl(size_t op, uint32_t arg, uint32_t *out) {
    *out = 0;
    switch (op) {
    case FLASH_IOCTL_INIT:
        supervisor_flash_init();
        return true;
    case FLASH_IOCTL_DEINIT:
    case FLASH_IOCTL_SYNC:
        supervisor_flash_flush();
        return true;
    case FLASH_IOCTL_BLOCK_COUNT:
        *out = supervisor_flash_get_block_count() + 1;
        return true;
    case FLASH_IOCTL_BLOCK_SIZE:
        *out = FILESYSTEM_BLOCK_SIZE;
        return true;
    default:
        return false;
    }
}
