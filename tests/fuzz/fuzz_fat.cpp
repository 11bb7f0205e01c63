// libFuzzer target for the FAT driver (preset "fuzz"): the input is a disk image. It is mounted
// and walked as a program would (every directory listed, every file read, a file written and the
// volume synced); the driver must answer every inconsistency with an error code, never a crash,
// a sanitizer report or a walk that does not end.
//
// An input is either a raw image (its size, in whole sectors, is the disk) or a sparse one, so
// that FAT16 and FAT32 volumes, which need thousands of clusters, fit in a small seed:
//   "SPRS", the disk's sector count (u32, little-endian), then records of a sector number (u32)
//   and that sector's 512 bytes; sectors without a record read as zeros.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "lib/oofatfs/ff.h"

namespace {

constexpr UINT SECTOR = 512;
constexpr size_t MAX_IMAGE = 4 * 1024 * 1024;
constexpr LBA_t MAX_SPARSE_SECTORS = 1u << 23; // 4 GiB: FAT32 with small clusters
constexpr char SPARSE_MAGIC[4] = {'S', 'P', 'R', 'S'};

struct image_t {
    std::map<LBA_t, std::array<BYTE, SECTOR>> sectors; // absent: zeros
    LBA_t count = 0;
};

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// False when the input describes no disk.
bool load(const uint8_t *data, size_t size, image_t *img) {
    std::array<BYTE, SECTOR> sector;
    if (size >= 8 && std::memcmp(data, SPARSE_MAGIC, 4) == 0) {
        img->count = le32(data + 4);
        if (img->count == 0 || img->count > MAX_SPARSE_SECTORS) return false;
        for (size_t at = 8; at + 4 + SECTOR <= size; at += 4 + SECTOR) {
            LBA_t number = le32(data + at);
            if (number >= img->count) continue;
            std::memcpy(sector.data(), data + at + 4, SECTOR);
            img->sectors[number] = sector;
        }
        return true;
    }
    if (size < SECTOR || size > MAX_IMAGE) return false;
    img->count = LBA_t(size / SECTOR);
    for (LBA_t s = 0; s < img->count; s++) {
        std::memcpy(sector.data(), data + size_t(s) * SECTOR, SECTOR);
        img->sectors[s] = sector;
    }
    return true;
}

DRESULT img_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    auto *img = static_cast<image_t *>(drv);
    if (sector >= img->count || count > img->count - sector) return RES_PARERR;
    for (UINT i = 0; i < count; i++) {
        auto it = img->sectors.find(sector + i);
        if (it == img->sectors.end()) {
            std::memset(buff + size_t(i) * SECTOR, 0, SECTOR);
        } else {
            std::memcpy(buff + size_t(i) * SECTOR, it->second.data(), SECTOR);
        }
    }
    return RES_OK;
}

DRESULT img_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    auto *img = static_cast<image_t *>(drv);
    if (sector >= img->count || count > img->count - sector) return RES_PARERR;
    for (UINT i = 0; i < count; i++) {
        std::memcpy(img->sectors[sector + i].data(), buff + size_t(i) * SECTOR, SECTOR);
    }
    return RES_OK;
}

DRESULT img_ioctl(void *drv, BYTE cmd, void *buff) {
    auto *img = static_cast<image_t *>(drv);
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t *>(buff) = img->count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD *>(buff) = SECTOR;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD *>(buff) = 1;
        return RES_OK;
    case IOCTL_INIT:
    case IOCTL_STATUS:
        *static_cast<DSTATUS *>(buff) = 0;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

constexpr FF_DISK_OPS img_ops = {img_read, img_write, img_ioctl};

void walk(FATFS *fs, const std::string &path, int depth, long *budget) {
    FF_DIR dir;
    if (f_opendir(fs, &dir, path.empty() ? "/" : path.c_str()) != FR_OK) return;
    FILINFO info;
    while (--*budget > 0 && f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0) {
        std::string child = path + "/" + info.fname;
        if (std::getenv("TARNWELL_FUZZ_VERBOSE") != nullptr && *budget % 1000 == 0) {
            std::fprintf(stderr, "%ld %s\n", *budget, child.c_str());
        }
        if (info.fattrib & AM_DIR) {
            if (depth < 6) walk(fs, child, depth + 1, budget);
            continue;
        }
        FIL f;
        if (f_open(fs, &f, child.c_str(), FA_READ) == FR_OK) {
            BYTE buf[1024];
            UINT got = 0;
            // At most 64 KB per file: a loop in a chain is read to its size, never forever.
            for (int i = 0; i < 64 && f_read(&f, buf, sizeof buf, &got) == FR_OK && got > 0; i++) {
            }
            f_close(&f);
        }
    }
    f_closedir(&dir);
    if (*budget <= 0) std::abort(); // the walk didn't end: a hang on a real board
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    image_t img;
    if (!load(data, size, &img)) return 0;
    FATFS fs{};
    fs.disk = &img_ops;
    fs.drv = &img;
    if (f_mount(&fs) != FR_OK) return 0;
    long budget = 200000;
    walk(&fs, "", 0, &budget);
    FIL f;
    if (f_open(&fs, &f, "/fuzz.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        UINT put = 0;
        f_write(&f, "written by the fuzzer", 21, &put);
        f_close(&f);
    }
    f_mkdir(&fs, "/fuzzdir");
    f_unlink(&fs, "/top.txt");
    DWORD free_clusters = 0;
    f_getfree(&fs, &free_clusters);
    return 0;
}
