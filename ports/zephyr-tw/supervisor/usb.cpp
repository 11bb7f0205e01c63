// The USB device on Zephyr's device stack: a composite device with the console serial port (and
// the data port when boot.py asked for it) and the internal drive as a mass-storage disk.
//
// usb_init builds the device once, after boot.py, so that boot.py can still choose the serial
// ports and who may write the drive. Each serial port's receive queue gets a 128-byte buffer
// from the supervisor heap.
//
// The drive is Zephyr's disk "TARNKIT", served by the mass-storage class on its own thread. Its
// operations go straight to the flash block device (the synthetic boot record in front of the
// partition), bypassing the FAT driver, with three duties towards the rest of the firmware:
// - auto-reload is suspended from the host's first write until its synchronise request, and
//   triggered once at that request if the host changed anything at or past the first FAT
//   sector, so a file copy reloads the program once, after it is complete;
// - a written sector that the FAT driver holds in its window is copied there, so that Python's
//   view of the FAT and directories stays current;
// - the host sees a write-protected disk whenever the writability rules make Python the writer.
#include "supervisor/usb.h"

#include <zephyr/device.h>
#include <zephyr/drivers/disk.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/sys/printk.h>
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

#include <cerrno>
#include <cstring>

#include "common-hal/busio/UART.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/supervisor.h"

namespace {

constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x000C;
constexpr uint16_t kUsbRelease = 0x0200;
constexpr uint16_t kDeviceRelease = 0x0404;
// Composite device with interface association descriptors.
constexpr uint8_t kDeviceClass = 0xEF;
constexpr uint8_t kDeviceSubclass = 0x02;
constexpr uint8_t kDeviceProtocol = 0x01;
constexpr uint8_t kMaxPower = 250; // 500 mA, in 2 mA units
constexpr uint16_t kReceiveBufferSize = 128;
constexpr int kDiskNotSupported = -134; // -ENOTSUP in Zephyr's errno numbering

USBD_DEVICE_DEFINE(main_usbd, DEVICE_DT_GET(DT_NODELABEL(zephyr_udc0)), kVendorId, kProductId);
USBD_DESC_LANG_DEFINE(main_lang);
USBD_DESC_MANUFACTURER_DEFINE(main_manufacturer, "Raspberry Pi Foundation");
USBD_DESC_PRODUCT_DEFINE(main_product, "Raspberry Pi Pico 2");
USBD_DESC_CONFIG_DEFINE(main_fs_config_description, "FS Configuration");
USBD_CONFIGURATION_DEFINE(main_fs_config, 0, kMaxPower, &main_fs_config_description);
USBD_DEFINE_MSC_LUN(tarnkit, "TARNKIT", "Zephyr", "FlashDisk", "0.00");

bool usb_started = false;

// ---- The disk "TARNKIT" (mass-storage thread) ------------------------------------------------

char tarnkit_disk_name[] = "TARNKIT";
bool usb_has_drive = false;   // the USB side holds the drive's lock
bool content_changed = false; // written at or past the first FAT sector since the last sync

// Blocks of the block device: the boot record plus the partition.
uint32_t block_device_size() {
    uint32_t count = 0;
    flash_ioctl(FLASH_IOCTL_BLOCK_COUNT, 0, &count);
    return count;
}

bool in_block_device(uint32_t sector, uint32_t count) {
    uint32_t size = block_device_size();
    return count <= size && sector <= size - count;
}

int tarnkit_disk_init(disk_info *disk) {
    printk("Initializing disk\n");
    return 0;
}

int tarnkit_disk_status(disk_info *disk) {
    fs_user_mount_t *drive = filesystem_tarnkit_vfs();
    if (drive == nullptr) {
        printk("Status: No media\n");
        return DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(drive)) {
        printk("Status: Read-only\n");
        return DISK_STATUS_WR_PROTECT;
    }
    if (!usb_has_drive) {
        if (!blockdev_lock(drive)) {
            printk("Status: Locked\n");
            return DISK_STATUS_WR_PROTECT;
        }
        usb_has_drive = true;
    }
    return DISK_STATUS_OK;
}

int tarnkit_disk_read(disk_info *disk, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    if (!in_block_device(start_sector, num_sector)) {
        return -EIO;
    }
    return flash_read_blocks(data_buf, start_sector, num_sector) == 0 ? 0 : -EIO;
}

// The FAT driver keeps one sector in its window; if the host just wrote it, the window takes
// the new bytes. Sector 0 is the synthetic boot record, which a write never changes.
void refresh_fat_window(FATFS *fs, const uint8_t *data, uint32_t start_sector, uint32_t num_sector) {
    LBA_t held = fs->winsect;
    if (held == 0 || held < start_sector || held - start_sector >= num_sector) {
        return;
    }
    std::memcpy(fs->win, data + (held - start_sector) * FILESYSTEM_BLOCK_SIZE, FILESYSTEM_BLOCK_SIZE);
}

int tarnkit_disk_write(disk_info *disk, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    if (!in_block_device(start_sector, num_sector) ||
        flash_write_blocks(data_buf, start_sector, num_sector) != 0) {
        return -EIO;
    }
    FATFS *fs = filesystem_tarnkit();
    if (fs == nullptr) {
        content_changed = true;
        return 0;
    }
    refresh_fat_window(fs, data_buf, start_sector, num_sector);
    // The boot sector and reserved area alone don't change what a program would read.
    if (start_sector + num_sector > fs->fatbase) {
        content_changed = true;
    }
    return 0;
}

int tarnkit_disk_ioctl(disk_info *disk, uint8_t cmd, void *buff) {
    uint32_t value = 0;
    switch (cmd) {
    case DISK_IOCTL_GET_SECTOR_COUNT:
        *static_cast<uint32_t *>(buff) = block_device_size();
        return 0;
    case DISK_IOCTL_GET_SECTOR_SIZE:
        flash_ioctl(FLASH_IOCTL_BLOCK_SIZE, 0, &value);
        *static_cast<uint32_t *>(buff) = value;
        return 0;
    case DISK_IOCTL_CTRL_SYNC:
        flash_ioctl(FLASH_IOCTL_SYNC, 0, &value);
        autoreload_resume(AUTORELOAD_SUSPEND_USB);
        if (content_changed) {
            content_changed = false;
            autoreload_trigger();
        }
        return 0;
    default:
        printk("Unsupported disk ioctl %02x\n", cmd);
        return kDiskNotSupported;
    }
}

constexpr disk_operations tarnkit_disk_ops = {
    tarnkit_disk_init, tarnkit_disk_status, tarnkit_disk_read, tarnkit_disk_write, tarnkit_disk_ioctl,
};

disk_info tarnkit_disk = {{nullptr, nullptr}, tarnkit_disk_name, &tarnkit_disk_ops, nullptr, 0};

// ---- The device ------------------------------------------------------------------------------

busio_uart_obj_t *make_serial_port(const struct device *uart) {
    auto *port = static_cast<busio_uart_obj_t *>(port_malloc(sizeof(busio_uart_obj_t), false));
    auto *buffer = static_cast<uint8_t *>(port_malloc(kReceiveBufferSize, false));
    if (port == nullptr || buffer == nullptr) {
        port_free(port);
        port_free(buffer);
        return nullptr;
    }
    port->base.type = &usb_cdc_serial_type;
    common_hal_busio_uart_construct_from_device(port, uart, kReceiveBufferSize, buffer);
    return port;
}

bool add_string_descriptors() {
    int err = usbd_add_descriptor(&main_usbd, &main_lang);
    if (err != 0) {
        printk("Failed to initialize language descriptor (%d)\n", err);
        return false;
    }
    err = usbd_add_descriptor(&main_usbd, &main_manufacturer);
    if (err != 0) {
        printk("Failed to initialize manufacturer descriptor (%d)\n", err);
        return false;
    }
    err = usbd_add_descriptor(&main_usbd, &main_product);
    if (err != 0) {
        printk("Failed to initialize product descriptor (%d)\n", err);
        return false;
    }
    return true;
}

bool register_classes() {
    const char *serial_classes[] = {usb_cdc_console_enabled() ? "cdc_acm_0" : nullptr,
                                    usb_cdc_data_enabled() ? "cdc_acm_1" : nullptr};
    for (const char *name : serial_classes) {
        if (name == nullptr) {
            continue;
        }
        printk("Registering Full-Speed cdc_acm class\n");
        if (usbd_register_class(&main_usbd, name, USBD_SPEED_FS, 1) != 0) {
            printk("Failed to add register classes\n");
            return false;
        }
    }
    int err = usbd_register_class(&main_usbd, "msc_0", USBD_SPEED_FS, 1);
    if (err != 0) {
        printk("Failed to add register MSC class %d\n", err);
        return false;
    }
    return true;
}

// Device codes: composite with interface association, USB 2.0, our release, bus powered.
bool set_device_codes() {
    int err = usbd_device_set_code_triple(&main_usbd, USBD_SPEED_FS, kDeviceClass, kDeviceSubclass,
                                          kDeviceProtocol);
    if (err == 0) {
        err = usbd_device_set_bcd_usb(&main_usbd, USBD_SPEED_FS, kUsbRelease);
    }
    if (err == 0) {
        err = usbd_device_set_bcd_device(&main_usbd, kDeviceRelease);
    }
    if (err != 0) {
        printk("Failed to set device codes (%d)\n", err);
        return false;
    }
    printk("Setting self powered\n");
    usbd_self_powered(&main_usbd, false);
    return true;
}

// Only called when the controller reports bus power.
void usb_message(usbd_context *const ctx, const usbd_msg *const msg) {
    if (msg->type == USBD_MSG_VBUS_READY) {
        if (usbd_enable(ctx) != 0) {
            printk("Failed to enable device support\n");
        }
    } else if (msg->type == USBD_MSG_VBUS_REMOVED) {
        if (usbd_disable(ctx) != 0) {
            printk("Failed to disable device support\n");
        }
    }
}

void publish_serial_ports() {
    busio_uart_obj_t *console = nullptr;
    busio_uart_obj_t *data = nullptr;
    if (usb_cdc_console_enabled()) {
        console = make_serial_port(DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart0)));
    }
    if (usb_cdc_data_enabled()) {
        data = make_serial_port(DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)));
    }
    usb_cdc_set_ports(console, data);
}

} // namespace

bool usb_connected() {
    return false;
}

void usb_set_defaults() {
    usb_cdc_set_defaults();
}

void usb_init() {
    if (usb_started) {
        return;
    }
    usb_started = true;
    printk("Initializing USB\n");
    printk("Adding language descriptor\n");
    if (!add_string_descriptors()) {
        return;
    }
    publish_serial_ports();
    int err = disk_access_register(&tarnkit_disk);
    if (err != 0) {
        printk("Failed to register disk access %d\n", err);
        return;
    }
    printk("Adding Full-Speed configuration\n");
    if (usbd_add_configuration(&main_usbd, USBD_SPEED_FS, &main_fs_config) != 0) {
        printk("Failed to add Full-Speed configuration\n");
        return;
    }
    if (!register_classes() || !set_device_codes()) {
        return;
    }
    printk("Registering callback\n");
    if (usbd_msg_register_cb(&main_usbd, usb_message) != 0) {
        printk("Failed to register message callback\n");
        return;
    }
    printk("usbd_init\n");
    if (usbd_init(&main_usbd) != 0) {
        printk("Failed to initialize device support\n");
        return;
    }
    printk("USB initialized\n");
    if (usbd_can_detect_vbus(&main_usbd)) {
        return; // the message callback enables the device when bus power comes
    }
    if (usbd_enable(&main_usbd) != 0) {
        printk("Failed to enable device support\n");
        return;
    }
    printk("usbd enabled\n");
}

void usb_setup_with_vm() {}
