// The internal drive as the USB host sees it: the device the firmware composes, and the disk
// "TARNKIT" reached through Zephyr's disk access as the mass-storage class reaches it (status
// and write protection, range checks, the FAT driver's window, auto-reload on sync).
#include <gtest/gtest.h>

#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/usbd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/board.h"
#include "py/objexcept.h"
#include "py/state.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/supervisor.h"
#include "supervisor/usb.h"

namespace {

constexpr const char *kDisk = "TARNKIT";
constexpr uint32_t kSector = 512;
constexpr uint32_t kSectors = 5105; // the boot record and the partition's 5104 blocks

std::vector<uint8_t> sector_of(uint8_t fill) {
    return std::vector<uint8_t>(kSector, fill);
}

class UsbDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        supervisor_flash_release_cache();
        char name[] = "/tmp/tarnwell-usb-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        std::remove(name);
        path_ = name;
        sim::flash::open(path_, {});
        ASSERT_TRUE(filesystem_init(true, false));
        usb_init(); // once per process; later calls do nothing
        // A trigger makes the reload exception pending, as for a running program.
        kx_obj_exception_initialize0(&KX_STATE_VM(kx_reload_exception), &kx_type_ReloadException);
        autoreload_enable();
    }

    void TearDown() override {
        autoreload_disable();
        autoreload_reset();
        autoreload_resume(AUTORELOAD_SUSPEND_USB);
        KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_NULL;
        filesystem_set_internal_concurrent_write_protection(false);
        filesystem_set_internal_writable_by_usb(false);
        filesystem_flush();
        std::remove(path_.c_str());
    }

    static int sync() { return disk_access_ioctl(kDisk, DISK_IOCTL_CTRL_SYNC, nullptr); }

    std::vector<uint8_t> read(uint32_t sector, uint32_t count = 1) {
        std::vector<uint8_t> data(count * kSector);
        EXPECT_EQ(disk_access_read(kDisk, data.data(), sector, count), 0);
        return data;
    }

    std::string path_;
};

TEST_F(UsbDrive, the_device_is_the_composite_pico_2_with_console_and_drive) {
    const usbd_context *dev = sim::usb::device();
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(dev->enabled);
    EXPECT_EQ(dev->vid, 0x1209);
    EXPECT_EQ(dev->pid, 0x000C);
    EXPECT_EQ(dev->bcd_usb, 0x0200);
    EXPECT_EQ(dev->bcd_device, 0x0404);
    EXPECT_EQ(dev->device_class, 0xEF);
    EXPECT_EQ(dev->device_subclass, 0x02);
    EXPECT_EQ(dev->device_protocol, 0x01);
    EXPECT_FALSE(dev->self_powered);
    ASSERT_NE(dev->fs_config, nullptr);
    EXPECT_EQ(dev->fs_config->attributes & USB_SCD_SELF_POWERED, 0u);
    ASSERT_NE(dev->fs_config->str_desc_nd, nullptr);
    EXPECT_STREQ(dev->fs_config->str_desc_nd->string, "FS Configuration");

    ASSERT_EQ(dev->string_count, 3);
    EXPECT_EQ(dev->strings[0]->utype, USBD_DUT_STRING_LANG);
    EXPECT_EQ(dev->strings[0]->langid, 0x0409);
    EXPECT_STREQ(dev->strings[1]->string, "Raspberry Pi Foundation");
    EXPECT_STREQ(dev->strings[2]->string, "Raspberry Pi Pico 2");

    std::vector<std::string> classes(dev->classes, dev->classes + dev->class_count);
    EXPECT_EQ(classes, (std::vector<std::string>{"cdc_acm_0", "msc_0"})) << "the data port is off by default";
}

TEST_F(UsbDrive, status_follows_who_may_write_and_the_usb_lock) {
    fs_user_mount_t *drive = filesystem_tarnkit_vfs();
    ASSERT_NE(drive, nullptr);
    // This must be the first status the process asks for: the disk takes the lock only once.
    ASSERT_TRUE(blockdev_lock(drive)) << "someone else holds the drive";
    EXPECT_EQ(disk_access_status(kDisk), DISK_STATUS_WR_PROTECT) << "locked by another";
    blockdev_unlock(drive);
    EXPECT_EQ(disk_access_status(kDisk), DISK_STATUS_OK);
    EXPECT_FALSE(blockdev_lock(drive)) << "the USB side took the drive";
    EXPECT_EQ(disk_access_status(kDisk), DISK_STATUS_OK) << "and keeps it";

    struct Case {
        bool concurrent_protection, usb_writable, ignore;
        int status;
    } cases[] = {
        {true, false, false, DISK_STATUS_WR_PROTECT}, // Python is the writer
        {true, true, false, DISK_STATUS_OK},          // the USB host is the writer
        {false, false, false, DISK_STATUS_OK},        // both may write
        {true, false, true, DISK_STATUS_OK},          // while boot.py runs
    };
    for (const Case &c : cases) {
        filesystem_set_internal_concurrent_write_protection(c.concurrent_protection);
        filesystem_set_internal_writable_by_usb(c.usb_writable);
        filesystem_set_ignore_write_protection_internal(c.ignore);
        EXPECT_EQ(disk_access_status(kDisk), c.status)
            << c.concurrent_protection << c.usb_writable << c.ignore;
    }
    filesystem_set_ignore_write_protection_internal(false);
}

TEST_F(UsbDrive, geometry_and_ranges_cover_the_boot_record_and_the_partition) {
    uint32_t count = 0, size = 0;
    ASSERT_EQ(disk_access_ioctl(kDisk, DISK_IOCTL_GET_SECTOR_COUNT, &count), 0);
    ASSERT_EQ(disk_access_ioctl(kDisk, DISK_IOCTL_GET_SECTOR_SIZE, &size), 0);
    EXPECT_EQ(count, kSectors);
    EXPECT_EQ(size, kSector);

    std::vector<uint8_t> record = read(0);
    EXPECT_EQ(record[450], 0x06);
    EXPECT_EQ(record[510], 0x55);
    EXPECT_EQ(record[511], 0xAA);
    read(kSectors - 1);

    std::vector<uint8_t> buffer(2 * kSector);
    struct Range {
        uint32_t sector, count;
    } outside[] = {{kSectors, 1}, {kSectors - 1, 2}, {0xFFFFFFFFu, 2}};
    for (const Range &r : outside) {
        EXPECT_EQ(disk_access_read(kDisk, buffer.data(), r.sector, r.count), -5) << r.sector;
        EXPECT_EQ(disk_access_write(kDisk, buffer.data(), r.sector, r.count), -5) << r.sector;
    }
    EXPECT_EQ(disk_access_ioctl(kDisk, DISK_IOCTL_GET_ERASE_BLOCK_SZ, &count), -134) << "not supported";
}

TEST_F(UsbDrive, a_synced_write_of_file_content_requests_one_reload) {
    FATFS *fs = filesystem_tarnkit();
    ASSERT_NE(fs, nullptr);
    uint32_t data_sector = fs->database + 40; // a free cluster well inside the volume
    std::vector<uint8_t> data = sector_of(0x5a);
    ASSERT_EQ(disk_access_write(kDisk, data.data(), data_sector, 1), 0);
    EXPECT_FALSE(autoreload_pending()) << "nothing before the host syncs";
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending()) << "writes suspend auto-reload";
    ASSERT_EQ(sync(), 0);
    EXPECT_TRUE(autoreload_pending());
    EXPECT_EQ(read(data_sector), data);

    autoreload_reset();
    ASSERT_EQ(sync(), 0);
    EXPECT_FALSE(autoreload_pending()) << "a second sync without writes";

    // The boot sector alone, rewritten as it is, changes nothing a program reads.
    std::vector<uint8_t> boot = read(fs->volbase);
    ASSERT_EQ(disk_access_write(kDisk, boot.data(), fs->volbase, 1), 0);
    ASSERT_EQ(sync(), 0);
    EXPECT_FALSE(autoreload_pending());

    // A write that starts in the reserved area but runs into the FAT does.
    std::vector<uint8_t> span = read(fs->volbase, static_cast<uint32_t>(fs->fatbase - fs->volbase + 1));
    ASSERT_EQ(
        disk_access_write(kDisk, span.data(), fs->volbase, static_cast<uint32_t>(span.size() / kSector)), 0);
    ASSERT_EQ(sync(), 0);
    EXPECT_TRUE(autoreload_pending());
}

TEST_F(UsbDrive, a_host_write_to_the_sector_in_the_fat_window_updates_it) {
    FATFS *fs = filesystem_tarnkit();
    FILINFO info;
    ASSERT_EQ(f_stat(fs, "/code.py", &info), FR_OK); // loads a root directory sector
    LBA_t held = fs->winsect;
    ASSERT_GT(held, fs->fatbase);
    for (uint32_t position : {0u, 2u}) { // first of the written sectors, or inside the run
        SCOPED_TRACE(position);
        std::vector<uint8_t> run = read(static_cast<uint32_t>(held - position), 3);
        run[position * kSector + 11] ^= 0x01; // an attribute bit of the first entry
        ASSERT_EQ(disk_access_write(kDisk, run.data(), static_cast<uint32_t>(held - position), 3), 0);
        EXPECT_EQ(fs->winsect, held);
        EXPECT_EQ(std::memcmp(fs->win, run.data() + position * kSector, kSector), 0);
    }
}

TEST_F(UsbDrive, a_write_that_fails_on_flash_is_reported) {
    FATFS *fs = filesystem_tarnkit();
    uint32_t data_sector = fs->database + 100; // erased: the write goes straight to flash
    filesystem_flush();
    sim::flash::open(path_, {sim::FlashFault::Kind::fail, 1});
    std::vector<uint8_t> data = sector_of(0x11);
    EXPECT_EQ(disk_access_write(kDisk, data.data(), data_sector, 1), -5);
    sim::flash::open(path_, {});
    EXPECT_NE(read(data_sector), data);
}

} // namespace
