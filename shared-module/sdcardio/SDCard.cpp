// The SD card driver: SPI mode as the SD Physical Layer defines it.
//
// Every exchange is framed by "lock and configure" (the bus lock, the card's clock and mode,
// chip select low) and "extra clock and unlock" (chip select high, one more byte so the card
// lets go of its data line, the lock released). A command is six bytes: 0x40 | index, the
// argument big-endian, the CRC7 shifted left with the end bit; the card answers with an R1 byte
// (bit 7 clear) after a few filler bytes, then for a data command the start token 0xFE, the data
// and a CRC16. Writes send a token (0xFE for one block, 0xFC for each block of CMD25), the data
// and its CRC16; the card answers with a data response (xxx0sss1: 010 accepted, 101 CRC error,
// 110 write error) and holds its data line low while it programs (busy). The stop token 0xFD
// ends a multi-block write.
//
// The block operations return 0 or a negative errno (-EIO, -ETIMEDOUT) and never raise: the
// FAT driver calls them from deep inside a filesystem operation. A Ctrl-C ends the waits at
// once (the bytes of a transfer already started still go out, so the card never sees half a
// frame); the caller raises it.
#include "shared-bindings/sdcardio/SDCard.h"

#include <array>
#include <cstring>

#include "py/moderrno.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "supervisor/shared/supervisor.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t kInitBaudrate = 250000;
constexpr uint32_t kLockTimeoutMs = 250;
constexpr uint32_t kReadyTimeoutMs = 300;
constexpr uint32_t kResponseTimeoutMs = 500;
constexpr uint32_t kInitTimeoutMs = 500;
constexpr uint32_t kInitPollMs = 50;
constexpr int kGoIdleAttempts = 5;
constexpr int kStopResponseBytes = 8; // the most bytes a card takes to answer a command

constexpr uint8_t kTokenSingle = 0xFE; // starts a data block (reads, CMD24)
constexpr uint8_t kTokenMulti = 0xFC;  // starts each block of CMD25
constexpr uint8_t kTokenStop = 0xFD;   // ends CMD25
constexpr uint8_t kIdle = 0x01;        // R1: in the idle state
constexpr uint8_t kIllegal = 0x04;     // R1: illegal command

constexpr uint32_t kIfCondArgument = 0x1AA; // 2.7-3.6 V, check pattern 0xAA
constexpr uint32_t kHighCapacity = 0x40000000;
constexpr uint8_t kCardCapacityStatus = 0x40; // in the OCR's first byte

enum Command : uint8_t {
    GO_IDLE_STATE = 0,
    SEND_IF_COND = 8,
    SEND_CSD = 9,
    STOP_TRANSMISSION = 12,
    SET_BLOCKLEN = 16,
    READ_SINGLE_BLOCK = 17,
    READ_MULTIPLE_BLOCK = 18,
    WRITE_MULTIPLE_BLOCK = 25,
    SD_SEND_OP_COND = 41, // after APP_CMD
    APP_CMD = 55,
    READ_OCR = 58,
    CRC_ON_OFF = 59,
};

constexpr int kEIO = -KX_EIO;
constexpr int kETIMEDOUT = -KX_ETIMEDOUT;

constexpr std::array<uint16_t, 256> crc16_table = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[i] = crc;
    }
    return table;
}();

// ---------------------------------------------------------------------------------------------
// Bytes on the bus. A transfer a Ctrl-C interrupted has still moved its bytes, so only a failed
// one counts as failure here.

bool moved(busio_spi_result_t result) {
    return result != BUSIO_SPI_FAILED;
}

bool write_bytes(sdcardio_sdcard_obj_t *self, const uint8_t *data, size_t len) {
    return moved(common_hal_busio_spi_write(self->bus, data, len));
}

bool write_byte(sdcardio_sdcard_obj_t *self, uint8_t byte) {
    return write_bytes(self, &byte, 1);
}

// Reads while sending 0xFF (the card's clock with its data-in line idle).
bool read_bytes(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t len) {
    std::memset(buf, 0xFF, len);
    return moved(common_hal_busio_spi_transfer(self->bus, buf, buf, len));
}

int read_byte(sdcardio_sdcard_obj_t *self) {
    uint8_t byte;
    return read_bytes(self, &byte, 1) ? byte : -1;
}

void select(sdcardio_sdcard_obj_t *self, bool selected) {
    common_hal_digitalio_digitalinout_set_value(self->cs, !selected);
}

bool lock_and_configure(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr || common_hal_digitalio_digitalinout_deinited(self->cs)) {
        return false;
    }
    if (!common_hal_busio_spi_wait_for_lock(self->bus, kLockTimeoutMs)) {
        return false;
    }
    if (!vm_is_running() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    common_hal_busio_spi_configure(self->bus, self->baudrate, 0, 0, 8);
    select(self, true);
    return true;
}

void extraclock_and_unlock(sdcardio_sdcard_obj_t *self) {
    select(self, false);
    write_byte(self, 0xFF);
    common_hal_busio_spi_unlock(self->bus);
}

// Reads bytes until (byte & mask) == value (or, with `differs`, until it isn't); the byte, or
// -1 when the time runs out, the bus fails or a Ctrl-C is pending.
int wait_for_masked_response(sdcardio_sdcard_obj_t *self, uint8_t mask, uint8_t value, uint32_t timeout_ms,
                             bool differs = false) {
    uint64_t start = supervisor_ticks_ms64();
    do {
        int byte = read_byte(self);
        if (byte < 0) {
            return -1;
        }
        if (((byte & mask) == value) != differs) {
            return byte;
        }
        if (kx_hal_is_interrupted()) {
            return -1;
        }
    } while (supervisor_ticks_ms64() - start < timeout_ms);
    return -1;
}

bool wait_ready(sdcardio_sdcard_obj_t *self, uint32_t timeout_ms = kReadyTimeoutMs) {
    return wait_for_masked_response(self, 0xFF, 0xFF, timeout_ms) >= 0;
}

// The start token of a data block, after the card's filler bytes. Anything else that comes
// instead is an error token (bit 3: out of range, ...) or noise: the block isn't coming.
bool wait_data_token(sdcardio_sdcard_obj_t *self) {
    return wait_for_masked_response(self, 0xFF, 0xFF, kResponseTimeoutMs, true) == kTokenSingle;
}

// A data block from the card into buf, with its CRC16 checked when the card computes it.
bool read_data_block(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t len) {
    uint8_t crc[2];
    if (!wait_data_token(self) || !read_bytes(self, buf, len) || !read_bytes(self, crc, 2)) {
        return false;
    }
    return !self->crc_on || sdcardio_crc16(buf, len) == ((crc[0] << 8) | crc[1]);
}

// Ends an open multi-block write: the stop token, one byte for the card to take it, then the
// card's busy time while it finishes programming.
int end_multi_block_write(sdcardio_sdcard_obj_t *self) {
    self->in_cmd25 = false;
    const uint8_t stop[2] = {kTokenStop, 0xFF};
    if (!write_bytes(self, stop, sizeof stop) || !wait_ready(self, kResponseTimeoutMs)) {
        return kEIO;
    }
    return 0;
}

// One command; the R1 answer (>= 0), or a negative errno. With `response`, the bytes after R1
// (an R3 or R7 answer), or with `data_block` a data block of that length, which comes only
// after an R1 of 0.
int cmd(sdcardio_sdcard_obj_t *self, uint8_t index, uint32_t arg, uint8_t *response = nullptr,
        size_t response_len = 0, bool data_block = false, bool wait = true) {
    if (self->in_cmd25 && end_multi_block_write(self) != 0) {
        return kEIO;
    }
    uint8_t frame[6] = {static_cast<uint8_t>(0x40 | index), static_cast<uint8_t>(arg >> 24),
                        static_cast<uint8_t>(arg >> 16),    static_cast<uint8_t>(arg >> 8),
                        static_cast<uint8_t>(arg),          0};
    frame[5] = static_cast<uint8_t>((sdcardio_crc7(frame, 5) << 1) | 1);
    if (wait && !wait_ready(self)) {
        return kETIMEDOUT;
    }
    if (!write_bytes(self, frame, sizeof frame)) {
        return kEIO;
    }
    int r1 = wait_for_masked_response(self, 0x80, 0x00, kResponseTimeoutMs);
    if (r1 < 0) {
        return kEIO;
    }
    if (response == nullptr) {
        return r1;
    }
    if (data_block) {
        if (r1 != 0) {
            return r1;
        }
        return read_data_block(self, response, response_len) ? r1 : kEIO;
    }
    return read_bytes(self, response, response_len) ? r1 : kEIO;
}

int app_cmd(sdcardio_sdcard_obj_t *self, uint8_t index, uint32_t arg) {
    int r1 = cmd(self, APP_CMD, 0);
    if (r1 < 0 || (r1 & ~kIdle) != 0) {
        return r1 < 0 ? r1 : kEIO;
    }
    return cmd(self, index, arg);
}

// ---------------------------------------------------------------------------------------------
// Initialisation.

// Repeats SD_SEND_OP_COND until the card leaves the idle state (an answer of 0), for at most
// half a second; a version 2 card also reports its OCR before each try.
bool wait_for_operating_condition(sdcardio_sdcard_obj_t *self, uint32_t arg, bool read_ocr) {
    uint64_t start = supervisor_ticks_ms64();
    while (supervisor_ticks_ms64() - start < kInitTimeoutMs && !kx_hal_is_interrupted()) {
        kx_hal_delay_ms(kInitPollMs);
        uint8_t ocr[4];
        if (read_ocr) {
            cmd(self, READ_OCR, 0, ocr, sizeof ocr);
        }
        if (app_cmd(self, SD_SEND_OP_COND, arg) == 0) {
            return true;
        }
    }
    return false;
}

// The capacity the CSD gives, in 512-byte blocks; 0 for a structure this driver doesn't know.
uint32_t capacity_from_csd(const uint8_t csd[16]) {
    switch (csd[0] >> 6) {
    case 0: { // version 1: (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN bytes
        uint32_t read_bl_len = csd[5] & 0xF;
        uint32_t c_size_mult = ((csd[9] & 3) << 1) | (csd[10] >> 7);
        uint32_t c_size = ((csd[6] & 3) << 10) | (csd[7] << 2) | (csd[8] >> 6);
        if (read_bl_len < 9) {
            return 0;
        }
        return (1u << (read_bl_len - 9)) * (1u << (c_size_mult + 2)) * (c_size + 1);
    }
    case 1: { // version 2: (C_SIZE + 1) * 512 KB, C_SIZE 22 bits (SDHC and SDXC)
        uint64_t c_size = (static_cast<uint32_t>(csd[7] & 0x3F) << 16) | (csd[8] << 8) | csd[9];
        uint64_t blocks = (c_size + 1) * 1024;
        return blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
    }
    default:
        return 0;
    }
}

// Brings the card from power-up (or any state a previous user left it in) to ready for data.
// On the bus with the lock held and chip select low. Returns null or the reason it failed.
kx_rom_error_text_t initialise_locked(sdcardio_sdcard_obj_t *self) {
    // Into SPI mode and the idle state. A card whose last user left a multi-block write open
    // answers no command until that write ends, so a failed try sends the stop token first.
    bool idle = false;
    for (int attempt = 0; attempt < kGoIdleAttempts && !idle; ++attempt) {
        if (attempt > 0) {
            write_byte(self, kTokenStop);
        }
        idle = cmd(self, GO_IDLE_STATE, 0) == kIdle;
    }
    if (!idle) {
        return KX_ERROR_TEXT("no SD card");
    }
    // Let the card check every CRC from now on (it checks only CMD0 and CMD8 otherwise).
    self->crc_on = cmd(self, CRC_ON_OFF, 1) == kIdle;

    uint8_t answer[4];
    int r1 = cmd(self, SEND_IF_COND, kIfCondArgument, answer, sizeof answer);
    if (r1 == kIdle) {
        // Version 2: the card must echo the voltage range and the check pattern.
        if ((answer[2] & 0xF) != ((kIfCondArgument >> 8) & 0xF) || answer[3] != (kIfCondArgument & 0xFF)) {
            return KX_ERROR_TEXT("couldn't determine SD card version");
        }
        if (!wait_for_operating_condition(self, kHighCapacity, true)) {
            return KX_ERROR_TEXT("timeout waiting for v2 card");
        }
        uint8_t ocr[4];
        if (cmd(self, READ_OCR, 0, ocr, sizeof ocr) == 0 && (ocr[0] & kCardCapacityStatus)) {
            self->cdv = 1;
        }
    } else if (r1 == (kIdle | kIllegal)) {
        // Version 1 knows no SEND_IF_COND, and no high capacity.
        if (!wait_for_operating_condition(self, 0, false)) {
            return KX_ERROR_TEXT("timeout waiting for v1 card");
        }
    } else {
        return KX_ERROR_TEXT("couldn't determine SD card version");
    }

    uint8_t csd[16];
    if (cmd(self, SEND_CSD, 0, csd, sizeof csd, true) != 0) {
        return KX_ERROR_TEXT("no response from SD card");
    }
    if ((csd[0] >> 6) > 1) {
        return KX_ERROR_TEXT("SD card CSD format not supported");
    }
    self->sectors = capacity_from_csd(csd);
    if (cmd(self, SET_BLOCKLEN, SDCARD_BLOCK_SIZE) != 0) {
        return KX_ERROR_TEXT("can't set 512 block size");
    }
    return nullptr;
}

// Whether blocks [start, start + count) are on the card; a block number past the card would
// otherwise wrap around in a byte address and reach the wrong block.
bool blocks_on_card(sdcardio_sdcard_obj_t *self, uint32_t start, uint32_t count) {
    return start < self->sectors && count <= self->sectors - start;
}

// A CMD25 that failed part-way: the stop token, so the card takes commands again.
void abandon_multi_block_write(sdcardio_sdcard_obj_t *self) {
    self->in_cmd25 = false;
    write_byte(self, kTokenStop);
    write_byte(self, 0xFF);
    wait_ready(self, kResponseTimeoutMs);
}

} // namespace

// ---------------------------------------------------------------------------------------------

uint8_t sdcardio_crc7(const uint8_t *data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint8_t>(crc << 1);
            if ((byte ^ crc) & 0x80) {
                crc ^= 0x09;
            }
            byte = static_cast<uint8_t>(byte << 1);
        }
    }
    return crc & 0x7F;
}

uint16_t sdcardio_crc16(const uint8_t *data, size_t len, uint16_t crc) {
    for (size_t i = 0; i < len; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ crc16_table[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

void common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus, kx_obj_t cs,
                                          uint32_t baudrate) {
    if (kx_obj_is_type(cs, &digitalio_digitalinout_type)) {
        self->cs = KX_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(cs);
        digitalinout_check_for_deinit(self->cs);
        self->own_cs = false;
    } else {
        self->cs = digitalinout_protocol_from_pin(cs, KX_QSTR_cs, false, false, &self->own_cs);
    }
    self->cdv = 512;
    self->baudrate = kInitBaudrate;
    self->sectors = 0;
    self->next_block = 0;
    self->in_cmd25 = false;
    self->persistent_mount = false;
    self->crc_on = false;
    digitalinout_raise_for_result(
        common_hal_digitalio_digitalinout_switch_to_output(self->cs, true, DRIVE_MODE_PUSH_PULL));
    self->bus = bus; // from here on the card is live (and deinit has something to do)

    kx_rom_error_text_t error = nullptr;
    bool locked = lock_and_configure(self);
    if (locked) {
        // At least 74 clocks with chip select high wake the card, then it is selected.
        static const uint8_t ones[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        select(self, false);
        write_bytes(self, ones, sizeof ones);
        select(self, true);
        error = initialise_locked(self);
        extraclock_and_unlock(self);
        if (error == nullptr) {
            self->baudrate = baudrate;
            return;
        }
    }
    if (self->own_cs) {
        common_hal_digitalio_digitalinout_deinit(self->cs);
    }
    self->bus = nullptr;
    kx_handle_pending(true); // a Ctrl-C during the initialisation is raised as itself
    if (!locked) {
        kx_raise_OSError(KX_EAGAIN);
    }
    kx_raise_OSError_msg(error);
}

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    if (self->own_cs) {
        common_hal_digitalio_digitalinout_deinit(self->cs);
    }
}

void common_hal_sdcardio_sdcard_check_for_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        kx_raise_ValueError(
            KX_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
}

uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) {
    return self->sectors;
}

int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (!lock_and_configure(self)) {
        return kETIMEDOUT;
    }
    int result = 0;
    uint32_t address = start_block * static_cast<uint32_t>(self->cdv);
    if (!blocks_on_card(self, start_block, count)) {
        result = kEIO;
    } else if (count == 1) {
        result = cmd(self, READ_SINGLE_BLOCK, address, buf, SDCARD_BLOCK_SIZE, true);
        result = result > 0 ? kEIO : result;
    } else if ((result = cmd(self, READ_MULTIPLE_BLOCK, address)) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!read_data_block(self, buf + i * SDCARD_BLOCK_SIZE, SDCARD_BLOCK_SIZE)) {
                result = kEIO;
                break;
            }
        }
        // The card goes on sending until it is told to stop; the first byte after the command
        // may still be data, so a non-zero "answer" is followed by the real one (after filler).
        int answer = cmd(self, STOP_TRANSMISSION, 0, nullptr, 0, false, false);
        for (int i = 0; answer > 0 && i < kStopResponseBytes; ++i) {
            int byte = read_byte(self);
            if (byte == 0xFF) {
                continue;
            }
            if (byte < 0 || (byte & 0x80)) {
                break;
            }
            answer = byte;
        }
        if (result == 0 && answer != 0) {
            result = kEIO;
        }
    } else {
        result = result > 0 ? kEIO : result;
    }
    extraclock_and_unlock(self);
    return result;
}

int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block,
                                           const uint8_t *buf, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (!lock_and_configure(self)) {
        return kETIMEDOUT;
    }
    if (!blocks_on_card(self, start_block, count)) {
        extraclock_and_unlock(self);
        return kEIO;
    }
    if (!self->in_cmd25 || start_block != self->next_block) {
        int r1 = cmd(self, WRITE_MULTIPLE_BLOCK, start_block * static_cast<uint32_t>(self->cdv));
        if (r1 != 0) {
            extraclock_and_unlock(self);
            return r1 < 0 ? r1 : kEIO;
        }
        self->in_cmd25 = true;
    }
    int result = 0;
    for (uint32_t i = 0; i < count && result == 0; ++i) {
        self->next_block = start_block + i;
        const uint8_t *data = buf + i * SDCARD_BLOCK_SIZE;
        uint16_t crc = self->crc_on ? sdcardio_crc16(data, SDCARD_BLOCK_SIZE) : 0xFFFF;
        const uint8_t trailer[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
        if (!wait_ready(self)) {
            result = kETIMEDOUT;
        } else if (!write_byte(self, kTokenMulti) || !write_bytes(self, data, SDCARD_BLOCK_SIZE) ||
                   !write_bytes(self, trailer, sizeof trailer)) {
            result = kEIO;
        } else {
            int response = wait_for_masked_response(self, 0x11, 0x01, kResponseTimeoutMs);
            if (response < 0 || (response & 0x1F) != 0x05) {
                result = kEIO; // no data response, or the card refused the block (CRC or write error)
            } else if (wait_for_masked_response(self, 0xFF, 0x00, kResponseTimeoutMs, true) < 0) {
                result = kEIO; // busy for too long
            }
        }
    }
    if (result != 0) {
        abandon_multi_block_write(self);
    } else {
        self->next_block = start_block + count;
    }
    extraclock_and_unlock(self);
    return result;
}

int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!lock_and_configure(self)) {
        return kETIMEDOUT;
    }
    int result = self->in_cmd25 ? end_multi_block_write(self) : 0;
    extraclock_and_unlock(self);
    return result;
}
