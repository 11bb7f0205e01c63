// `sdcardio.SDCard`: an SD or SDHC card in SPI mode on a shared SPI bus, as a block device of
// 512-byte blocks that `storage.VfsFat` can mount.
//
// The card is only spoken to while the bus lock is held, and the lock is let go after every
// operation, so other devices on the bus work between block operations. A multi-block write
// (CMD25) stays open between calls while the writes go on at the next block, so a filesystem
// writing consecutive blocks pays the command once; any other command, sync() or deinit() ends
// it. Commands and data carry their CRCs and the card is asked to check them, so a block that
// noise on the bus damaged is an I/O error, never data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/SPI.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

constexpr size_t SDCARD_BLOCK_SIZE = 512;

struct sdcardio_sdcard_obj_t {
    kx_obj_base_t base;
    busio_spi_obj_t *bus;             // null once deinitialised
    digitalio_digitalinout_obj_t *cs; // the chip select, driven low while the card is spoken to
    int cdv;                          // block number to command address: 512 (byte addressing) or 1
    uint32_t baudrate;                // 250 kHz while initialising, then the requested rate
    uint32_t sectors;                 // capacity in 512-byte blocks
    uint32_t next_block;              // the block an open multi-block write expects next
    bool in_cmd25;                    // a multi-block write is open
    bool persistent_mount;            // may be used while no program runs (never for cards made in Python)
    bool own_cs;                      // cs was made from a pin here and goes with the card
    bool crc_on;                      // the card checks command and data CRCs
};

extern const kx_obj_type_t sdcardio_sdcard_type;

// Initialises the card; raises OSError with the reason ("no SD card", ...) when it can't.
// `cs` is a Pin or a DigitalInOut.
void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, kx_obj_t cs,
                                          uint32_t baudrate);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_sdcard_check_for_deinit(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// 0, or -EIO / -ETIMEDOUT. `count` blocks of 512 bytes.
int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          uint32_t count);
int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block,
                                           const uint8_t *buf, uint32_t count);
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);

// The checksums of SPI mode: CRC7 (x^7 + x^3 + 1) over a command's first five bytes, and the
// data blocks' CRC16 (x^16 + x^12 + x^5 + 1, starting from 0).
uint8_t sdcardio_crc7(const uint8_t *data, size_t len);
uint16_t sdcardio_crc16(const uint8_t *data, size_t len, uint16_t crc = 0);
