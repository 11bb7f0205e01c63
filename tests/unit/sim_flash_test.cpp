// The simulated NOR flash and its partition table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include "board/board.h"

namespace {

// mkstemp fills in the name and creates the file. Removing it again leaves a path with no file,
// which the simulator opens as a blank chip. Tests delete the file themselves at the end.
std::string temp_flash_path() {
    char name[] = "/tmp/tarnwell-flash-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    std::remove(name);
    return name;
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. fa starts as
// null, so a caller can test for a failed open.
const flash_area *open_area(uint8_t id) {
    const flash_area *fa = nullptr;
    EXPECT_EQ(flash_area_open(id, &fa), 0);
    return fa;
}

// Rows are in address order, not id order, and each starts where the one before ends. The last
// ends at 0x181000 + 0x27F000 = 0x400000, which is 4 MiB.
TEST(SimFlash, partitions_cover_the_four_megabytes_as_the_board_lays_them_out) {
    struct Expected {
        uint8_t id;
        off_t offset;
        size_t size;
        const char *label;
    } cases[] = {{0, 0x000000, 0x17F000, "code-partition"},
                 {3, 0x17F000, 0x1000, "tarnkit-journal"},
                 {1, 0x180000, 0x1000, "nvm"},
                 {2, 0x181000, 0x27F000, "tarnkit"}};
    for (const auto &c : cases) {
        const flash_area *fa = open_area(c.id);
        ASSERT_NE(fa, nullptr);
        EXPECT_EQ(fa->fa_off, c.offset);
        EXPECT_EQ(fa->fa_size, c.size);
        EXPECT_STREQ(fa->fa_label, c.label);
    }
    const flash_area *none = nullptr;
    EXPECT_EQ(flash_area_open(4, &none), -ENOENT);
    flash_pages_info info;
    // The offset counts from the start of the chip, not of the partition. 0x181000 + 5000 is
    // 0x182388, which lies in the page at 0x182000.
    ASSERT_EQ(flash_get_page_info_by_offs(flash_area_get_device(open_area(2)), 0x181000 + 5000, &info), 0);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_EQ(info.start_offset, 0x182000);
    EXPECT_EQ(flash_get_parameters(flash_area_get_device(open_area(2)))->erase_value, 0xFF);
}

TEST(SimFlash, programming_only_clears_bits_and_erase_sets_whole_pages_to_ff) {
    std::string path = temp_flash_path();
    sim::flash::open(path, {});
    const flash_area *fa = open_area(2);
    uint8_t byte = 0;
    ASSERT_EQ(flash_area_read(fa, 0, &byte, 1), 0);
    EXPECT_EQ(byte, 0xFF) << "a missing file is a blank chip";

    const uint8_t first = 0xF0, second = 0x3C;
    ASSERT_EQ(flash_area_write(fa, 10, &first, 1), 0);
    // The second write goes over the first without an erase, so just the bits set in both remain:
    // 0xF0 & 0x3C = 0x30.
    ASSERT_EQ(flash_area_write(fa, 10, &second, 1), 0);
    ASSERT_EQ(flash_area_read(fa, 10, &byte, 1), 0);
    EXPECT_EQ(byte, 0x30);

    EXPECT_EQ(flash_area_erase(fa, 100, 4096), -EINVAL) << "erase must be page aligned";
    ASSERT_EQ(flash_area_erase(fa, 0, 4096), 0);
    ASSERT_EQ(flash_area_read(fa, 10, &byte, 1), 0);
    EXPECT_EQ(byte, 0xFF);

    // Starts on the last byte and runs one past the partition. The read below starts right at its
    // end.
    EXPECT_EQ(flash_area_write(fa, fa->fa_size - 1, &first, 2), -EINVAL);
    EXPECT_EQ(flash_area_read(fa, fa->fa_size, &byte, 1), -EINVAL);
    std::remove(path.c_str());
}

TEST(SimFlash, written_data_is_in_the_file_at_once) {
    std::string path = temp_flash_path();
    sim::flash::open(path, {});
    const flash_area *fa = open_area(1);
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(flash_area_write(fa, 8, data, sizeof data), 0);
    // Reads the file through a separate stream while the flash is still open, with no flush or
    // close in between.
    std::ifstream file(path, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Four bytes were written, yet the file holds the whole chip.
    ASSERT_EQ(image.size(), 4u * 1024 * 1024);
    EXPECT_EQ(image[0x180000 + 8], 1);
    EXPECT_EQ(image[0x180000 + 11], 4);
    // The cast matters where char is signed: 0xFF would compare as -1.
    EXPECT_EQ(static_cast<uint8_t>(image[0x180000 + 12]), 0xFF);

    sim::flash::open(path, {}); // a power cycle reads it back
    uint8_t back[4];
    ASSERT_EQ(flash_area_read(fa, 8, back, 4), 0);
    EXPECT_EQ(back[3], 4);
    std::remove(path.c_str());
}

TEST(SimFlash, injected_failure_hits_exactly_the_nth_operation) {
    std::string path = temp_flash_path();
    sim::FlashFault fault;
    fault.kind = sim::FlashFault::Kind::fail;
    // Operations count from 1, so the second write fails and the third works again.
    fault.at_operation = 2;
    sim::flash::open(path, fault);
    const flash_area *fa = open_area(2);
    const uint8_t zero = 0;
    EXPECT_EQ(flash_area_write(fa, 0, &zero, 1), 0);
    EXPECT_EQ(flash_area_write(fa, 1, &zero, 1), -EIO);
    EXPECT_EQ(flash_area_write(fa, 2, &zero, 1), 0);
    uint8_t bytes[3];
    ASSERT_EQ(flash_area_read(fa, 0, bytes, 3), 0);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0xFF) << "the failed write changed nothing";
    EXPECT_EQ(bytes[2], 0);
    std::remove(path.c_str());
}

} // namespace
