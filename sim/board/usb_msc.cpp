// The USB mass-storage class of the simulated board ("msc_0") and the computer's view of it.
//
// Two halves, as on a real bus:
// - The device side executes SCSI block commands (test unit ready, read capacity, read(10),
//   write(10), synchronize cache) on its logical units, each a disk registered with disk access
//   (<zephyr/storage/disk_access.h>). One command runs at a time, under the class's kernel mutex,
//   as on the board's single mass-storage thread.
// - The host side is what a computer's block layer does with that device, offered as an NBD
//   export: byte ranges become whole-sector reads and writes (a partial sector is read, patched
//   and written back), a flush is SYNCHRONIZE CACHE, and the export is read-only when the unit
//   reports a write-protected medium. An orderly disconnect is an eject, which syncs first.
#include "board/board.h"
#include "board/nbd.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/drivers/disk.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sim::usb_msc {
namespace {

constexpr uint32_t kMaxTransferBlocks = 128; // sectors per READ(10) / WRITE(10)

std::vector<const usbd_msc_lun *> &units() {
    static auto *list = new std::vector<const usbd_msc_lun *>(); // filled before main runs
    return *list;
}

// The class's state; `attached` is read and written under the kernel lock, so that connection
// threads can wait for it as kernel waiters.
bool attached = false;
bool initialized = false;
k_mutex command_mutex;

// SCSI sense keys the commands end with.
enum class Sense { ok, not_ready, medium_error, illegal_request, data_protect };

struct CommandLock {
    CommandLock() { k_mutex_lock(&command_mutex, K_FOREVER); }
    ~CommandLock() { k_mutex_unlock(&command_mutex); }
    CommandLock(const CommandLock &) = delete;
    CommandLock &operator=(const CommandLock &) = delete;
};

// One logical unit as the device executes commands on it.
class Unit {
  public:
    explicit Unit(const usbd_msc_lun *lun) : lun_(lun) {}

    const usbd_msc_lun &lun() const { return *lun_; }

    Sense test_unit_ready(bool &write_protected) {
        CommandLock lock;
        int status = disk_access_status(lun_->disk);
        write_protected = (status & DISK_STATUS_WR_PROTECT) != 0;
        if ((status & (DISK_STATUS_NOMEDIA | DISK_STATUS_UNINIT)) != 0) {
            return Sense::not_ready;
        }
        write_protected_ = write_protected;
        return Sense::ok;
    }

    Sense read_capacity(uint32_t &blocks, uint32_t &block_size) {
        CommandLock lock;
        blocks = 0;
        block_size = 0;
        if (disk_access_ioctl(lun_->disk, DISK_IOCTL_GET_SECTOR_COUNT, &blocks) != 0 ||
            disk_access_ioctl(lun_->disk, DISK_IOCTL_GET_SECTOR_SIZE, &block_size) != 0 || block_size == 0) {
            return Sense::not_ready;
        }
        blocks_ = blocks;
        return Sense::ok;
    }

    Sense read10(uint32_t lba, uint32_t count, uint8_t *out) {
        CommandLock lock;
        if (!in_range(lba, count)) {
            return Sense::illegal_request;
        }
        return disk_access_read(lun_->disk, out, lba, count) == 0 ? Sense::ok : Sense::medium_error;
    }

    Sense write10(uint32_t lba, uint32_t count, const uint8_t *data) {
        CommandLock lock;
        if (write_protected_) {
            return Sense::data_protect;
        }
        if (!in_range(lba, count)) {
            return Sense::illegal_request;
        }
        return disk_access_write(lun_->disk, data, lba, count) == 0 ? Sense::ok : Sense::medium_error;
    }

    Sense synchronize_cache() {
        CommandLock lock;
        return disk_access_ioctl(lun_->disk, DISK_IOCTL_CTRL_SYNC, nullptr) == 0 ? Sense::ok
                                                                                 : Sense::medium_error;
    }

  private:
    bool in_range(uint32_t lba, uint32_t count) const { return count <= blocks_ && lba <= blocks_ - count; }

    const usbd_msc_lun *lun_;
    uint32_t blocks_ = 0; // from the last READ CAPACITY
    bool write_protected_ = false;
};

nbd::Error error_of(Sense sense) {
    switch (sense) {
    case Sense::ok:
        return nbd::NBD_OK;
    case Sense::illegal_request:
        return nbd::NBD_EINVAL;
    case Sense::data_protect:
        return nbd::NBD_EPERM;
    default:
        return nbd::NBD_EIO;
    }
}

// The computer's block layer over one unit, for one connection.
class UnitExport : public nbd::Export {
  public:
    explicit UnitExport(const usbd_msc_lun *lun) : unit_(lun) {}

    std::string name() const override { return unit_.lun().disk; }

    bool open(nbd::ExportInfo &info) override {
        bool write_protected = false;
        if (unit_.test_unit_ready(write_protected) != Sense::ok ||
            unit_.read_capacity(blocks_, block_size_) != Sense::ok) {
            return false;
        }
        info.size = static_cast<uint64_t>(blocks_) * block_size_;
        info.read_only = write_protected;
        info.minimum_block = 1;
        info.preferred_block = std::max<uint32_t>(block_size_, 4096);
        const usbd_msc_lun &lun = unit_.lun();
        info.description = std::string(lun.vendor) + " " + lun.product + " " + lun.revision;
        return true;
    }

    nbd::Error read(uint64_t offset, uint32_t length, uint8_t *out) override {
        return error_of(transfer(offset, length, [&](uint64_t at, uint32_t n, uint64_t done) -> Sense {
            return read_bytes(at, n, out + done);
        }));
    }

    nbd::Error write(uint64_t offset, uint32_t length, const uint8_t *data) override {
        Sense sense = transfer(offset, length, [&](uint64_t at, uint32_t n, uint64_t done) -> Sense {
            return write_bytes(at, n, data + done);
        });
        written_since_sync_ = true;
        return error_of(sense);
    }

    nbd::Error flush() override {
        written_since_sync_ = false;
        return error_of(unit_.synchronize_cache());
    }

    void close(bool orderly) override {
        if (orderly && written_since_sync_) {
            unit_.synchronize_cache(); // an eject: the computer syncs what it wrote
        }
    }

  private:
    // Splits [offset, offset + length) into pieces that each stay within one transfer and are
    // either whole aligned sectors or part of a single sector.
    template <typename Piece> Sense transfer(uint64_t offset, uint32_t length, Piece piece) {
        uint64_t done = 0;
        while (done < length) {
            uint64_t at = offset + done;
            uint32_t into_sector = static_cast<uint32_t>(at % block_size_);
            uint64_t left = length - done;
            uint32_t n;
            if (into_sector != 0 || left < block_size_) {
                n = static_cast<uint32_t>(std::min<uint64_t>(block_size_ - into_sector, left));
            } else {
                n = static_cast<uint32_t>(std::min<uint64_t>(left / block_size_, kMaxTransferBlocks)) *
                    block_size_;
            }
            Sense sense = piece(at, n, done);
            if (sense != Sense::ok) {
                return sense;
            }
            done += n;
        }
        return Sense::ok;
    }

    Sense read_bytes(uint64_t at, uint32_t n, uint8_t *out) {
        uint32_t lba = static_cast<uint32_t>(at / block_size_);
        uint32_t into_sector = static_cast<uint32_t>(at % block_size_);
        if (into_sector == 0 && n % block_size_ == 0) {
            return unit_.read10(lba, n / block_size_, out);
        }
        std::vector<uint8_t> sector(block_size_);
        Sense sense = unit_.read10(lba, 1, sector.data());
        if (sense == Sense::ok) {
            std::memcpy(out, sector.data() + into_sector, n);
        }
        return sense;
    }

    Sense write_bytes(uint64_t at, uint32_t n, const uint8_t *data) {
        uint32_t lba = static_cast<uint32_t>(at / block_size_);
        uint32_t into_sector = static_cast<uint32_t>(at % block_size_);
        if (into_sector == 0 && n % block_size_ == 0) {
            return unit_.write10(lba, n / block_size_, data);
        }
        std::vector<uint8_t> sector(block_size_);
        Sense sense = unit_.read10(lba, 1, sector.data());
        if (sense != Sense::ok) {
            return sense;
        }
        std::memcpy(sector.data() + into_sector, data, n);
        return unit_.write10(lba, 1, sector.data());
    }

    Unit unit_;
    uint32_t blocks_ = 0;
    uint32_t block_size_ = 512;
    bool written_since_sync_ = false;
};

} // namespace

void init() {
    if (initialized) {
        return;
    }
    initialized = true;
    k_mutex_init(&command_mutex);
    for (const usbd_msc_lun *lun : units()) {
        disk_access_init(lun->disk);
    }
}

void attach() {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    attached = true;
    k.notify_locked();
}

void detach() {
    {
        Kernel &k = Kernel::get();
        std::lock_guard<std::mutex> guard(k.mutex());
        attached = false;
        k.notify_locked();
    }
    usb_drive::drop_connections();
}

bool wait_attached(int64_t deadline_ns) {
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    return k.wait_until(lock, deadline_ns, [] { return attached; }) && !units().empty();
}

std::unique_ptr<nbd::Export> make_export() {
    return std::make_unique<UnitExport>(units().front());
}

} // namespace sim::usb_msc

extern "C" int usbd_msc_lun_add(const struct usbd_msc_lun *lun) {
    sim::usb_msc::units().push_back(lun);
    return 0;
}
