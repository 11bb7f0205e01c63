// The board's 4 MB NOR flash, kept in a file on the host.
//
// NOR rules: an erase works on whole 4096-byte pages and sets every byte to 0xFF; programming
// can only clear bits (new = old AND data). A missing file is a blank chip; the file is created
// on the first program or erase, and every operation is written through at once, so killing the
// simulator loses nothing that the firmware had written. Fault injection makes the Nth program
// or erase fail, or cuts the power in the middle of it.
#include "board/board.h"

#include <zephyr/device.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::flash {
namespace {

std::mutex flash_mutex;
std::vector<uint8_t> image(kSize, 0xFF);
std::string image_path;
int image_fd = -1;
FlashFault fault;
uint64_t operations = 0;
OperationCounts counts;

// Writes a changed range to the file; a host failure is logged and reported as an I/O error.
bool write_through(uint32_t offset, size_t len) {
    if (image_path.empty()) {
        return true; // a chip with no file behind it: the contents last as long as the process
    }
    if (image_fd < 0) {
        image_fd = ::open(image_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (image_fd < 0) {
            std::string note = "can't create flash file " + image_path + ": " + std::strerror(errno) + "\n";
            log::write(note.data(), note.size());
            return false;
        }
        offset = 0;
        len = kSize;
    }
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(image_fd, image.data() + offset + done, len - done, offset + done);
        if (n <= 0) {
            std::string note = "can't write flash file " + image_path + ": " + std::strerror(errno) + "\n";
            log::write(note.data(), note.size());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Counts a program or erase; returns true when this one is to fail. A power cut applies
// `partial` first and then takes the board down.
bool inject_fault(const std::function<void()> &partial) {
    ++operations;
    if (fault.kind == FlashFault::Kind::none || operations != fault.at_operation) {
        return false;
    }
    if (fault.kind == FlashFault::Kind::fail) {
        return true;
    }
    partial();
    std::string note = "power cut during flash operation " + std::to_string(operations) + "\n";
    log::write(note.data(), note.size());
    console::flush_output();
    ::_exit(0);
}

} // namespace

void open(const std::string &path, FlashFault fault_to_inject) {
    if (image_fd >= 0) {
        ::close(image_fd);
        image_fd = -1;
    }
    image_path = path;
    fault = fault_to_inject;
    operations = 0;
    counts = {};
    image.assign(kSize, 0xFF);
    if (path.empty()) {
        return;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return; // a blank chip
        }
        throw std::runtime_error("can't open flash file " + path + ": " + std::strerror(errno));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("flash file " + path + " is not a regular file");
    }
    if (st.st_size != kSize) {
        ::close(fd);
        throw std::runtime_error("flash file " + path + " has " + std::to_string(st.st_size) + " bytes, expected " +
                                 std::to_string(kSize) + " (a 4 MB flash image)");
    }
    size_t done = 0;
    while (done < kSize) {
        ssize_t n = ::pread(fd, image.data() + done, kSize - done, done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("can't read flash file " + path);
        }
        done += static_cast<size_t>(n);
    }
    image_fd = fd;
}

OperationCounts operation_counts() {
    std::lock_guard<std::mutex> guard(flash_mutex);
    return counts;
}

void sync() {
    std::lock_guard<std::mutex> guard(flash_mutex);
    if (image_fd >= 0) {
        ::fsync(image_fd);
    }
}

int read(uint32_t offset, void *data, size_t len) {
    if (offset > kSize || len > kSize - offset) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> guard(flash_mutex);
    std::memcpy(data, image.data() + offset, len);
    return 0;
}

int program(uint32_t offset, const void *data, size_t len) {
    if (offset > kSize || len > kSize - offset) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> guard(flash_mutex);
    const uint8_t *src = static_cast<const uint8_t *>(data);
    auto apply = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            image[offset + i] &= src[i];
        }
        return write_through(offset, n);
    };
    ++counts.programs;
    if (inject_fault([&] { apply(len / 2); })) {
        return -EIO;
    }
    return apply(len) ? 0 : -EIO;
}

int erase(uint32_t offset, size_t len) {
    if (offset % kPageSize != 0 || len % kPageSize != 0 || offset > kSize || len > kSize - offset) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> guard(flash_mutex);
    auto apply = [&](size_t n) {
        std::memset(image.data() + offset, 0xFF, n);
        return write_through(offset, n);
    };
    ++counts.erases;
    if (inject_fault([&] { apply(len / 2); })) {
        return -EIO;
    }
    return apply(len) ? 0 : -EIO;
}

} // namespace sim::flash

// -----------------------------------------------------------------------------------------------
// The flash controller device (the partitions over it are in sim/zephyr/flash_map.cpp).
static const flash_parameters flash0_parameters = {1, 0xFF};
extern "C" const struct device tw_device_flash0 = {"flash-controller@0", nullptr, nullptr, nullptr};

extern "C" const struct flash_parameters *flash_get_parameters(const struct device *dev) { return &flash0_parameters; }

extern "C" int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info) {
    if (offset < 0 || static_cast<uint32_t>(offset) >= sim::flash::kSize) {
        return -EINVAL;
    }
    info->index = static_cast<uint32_t>(offset) / sim::flash::kPageSize;
    info->start_offset = static_cast<off_t>(info->index * sim::flash::kPageSize);
    info->size = sim::flash::kPageSize;
    return 0;
}

extern "C" int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    return offset < 0 ? -EINVAL : sim::flash::read(static_cast<uint32_t>(offset), data, len);
}
extern "C" int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    return offset < 0 ? -EINVAL : sim::flash::program(static_cast<uint32_t>(offset), data, len);
}
extern "C" int flash_erase(const struct device *dev, off_t offset, size_t size) {
    return offset < 0 ? -EINVAL : sim::flash::erase(static_cast<uint32_t>(offset), size);
}
