// The SD card checksums against the values every SD card knows: the CRC7 bytes of the commands a
// card must take before CRC checking can be turned off, and CRC16 check values.
#include <gtest/gtest.h>

#include <cstring>

#include "shared-bindings/sdcardio/SDCard.h"

namespace {

TEST(SdcardCrc, command_crc7_matches_the_fixed_bytes_of_well_known_commands) {
    const struct {
        uint8_t frame[5];
        uint8_t last_byte; // (CRC7 << 1) | end bit
    } cases[] = {
        {{0x40, 0x00, 0x00, 0x00, 0x00}, 0x95}, // CMD0
        {{0x48, 0x00, 0x00, 0x01, 0xAA}, 0x87}, // CMD8, 2.7-3.6 V, pattern 0xAA
        {{0x51, 0x00, 0x00, 0x00, 0x00}, 0x55}, // CMD17, block 0
        {{0x77, 0x00, 0x00, 0x00, 0x00}, 0x65}, // CMD55
        {{0x69, 0x40, 0x00, 0x00, 0x00}, 0x77}, // ACMD41 with HCS
        {{0x7A, 0x00, 0x00, 0x00, 0x00}, 0xFD}, // CMD58
    };
    for (const auto &c : cases) {
        EXPECT_EQ((sdcardio_crc7(c.frame, 5) << 1) | 1, c.last_byte) << std::hex << int(c.frame[0]);
    }
}

TEST(SdcardCrc, data_crc16_matches_its_check_values_and_continues_across_calls) {
    uint8_t ones[512];
    std::memset(ones, 0xFF, sizeof ones);
    EXPECT_EQ(sdcardio_crc16(ones, sizeof ones), 0x7FA1); // a block of 0xFF
    const auto *digits = reinterpret_cast<const uint8_t *>("123456789");
    EXPECT_EQ(sdcardio_crc16(digits, 9), 0x31C3);
    EXPECT_EQ(sdcardio_crc16(digits + 4, 5, sdcardio_crc16(digits, 4)), 0x31C3);
    EXPECT_EQ(sdcardio_crc16(digits, 0), 0);
}

} // namespace
