// libFuzzer target for the FAT driver (preset "fuzz"): the input is a disk image. It is mounted
// and walked as a program would (every directory listed, every file read, a file written and the
// volume synced); the driver must answer every inconsistency with an error code, never a crash,
// a sanitizer report or a walk that does not end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/oofatfs/ff.h"

namespace {

constexpr UINT SECTOR = 512;
constexpr size_t MAX_IMAGE = 4 * 1024 * 1024;

struct image_t {
    std::vector<BYTE> bytes;
    LBA_t sectors;
};

DRESULT img_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    auto *img = static_cast<image_t *>(drv);
    if (sector >= img->sectors || count > img->sectors - sector) return RES_PARERR;
    std::memcpy(buff, img->bytes.data() + size_t(sector) * SECTOR, size_t(count) * SECTOR);
    return RES_OK;
}

DRESULT img_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    auto *img = static_cast<image_t *>(drv);
    if (sector >= img->sectors || count > img->sectors - sector) return RES_PARERR;
    std::memcpy(img->bytes.data() + size_t(sector) * SECTOR, buff, size_t(count) * SECTOR);
    return RES_OK;
}

DRESULT img_ioctl(void *drv, BYTE cmd, void *buff) {
    auto *img = static_cast<image_t *>(drv);
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t *>(buff) = img->sectors;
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
    if (size < SECTOR || size > MAX_IMAGE) return 0;
    image_t img;
    img.sectors = LBA_t(size / SECTOR);
    img.bytes.assign(data, data + size_t(img.sectors) * SECTOR);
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
