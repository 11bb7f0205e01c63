// libFuzzer target for the on-disk font reader (preset "fuzz"): the input, after one byte that
// picks the cache size, is a font file on a RAM-backed FAT volume. It is opened as the terminal
// opens its font (supervisor heap, failing quietly), and every code point of a range and some
// the input names are cached, released and cached again; the reader must answer every damaged
// table with a closed font or a glyph that can't be had, never a crash, a sanitizer report or a
// loop that doesn't end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/oofatfs/ff.h"
#include "shared-module/lvfontio/OnDiskFont.h"

namespace {

constexpr UINT SECTOR = 512;
constexpr LBA_t SECTORS = 2048; // a 1 MB volume
constexpr size_t MAX_FONT = 512 * 1024;

std::vector<BYTE> disk(size_t(SECTORS) * SECTOR);

DRESULT ram_read(void *, BYTE *buff, LBA_t sector, UINT count) {
    if (sector >= SECTORS || count > SECTORS - sector) return RES_PARERR;
    std::memcpy(buff, disk.data() + size_t(sector) * SECTOR, size_t(count) * SECTOR);
    return RES_OK;
}

DRESULT ram_write(void *, const BYTE *buff, LBA_t sector, UINT count) {
    if (sector >= SECTORS || count > SECTORS - sector) return RES_PARERR;
    std::memcpy(disk.data() + size_t(sector) * SECTOR, buff, size_t(count) * SECTOR);
    return RES_OK;
}

DRESULT ram_ioctl(void *, BYTE cmd, void *buff) {
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t *>(buff) = SECTORS;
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

constexpr FF_DISK_OPS ram_ops = {ram_read, ram_write, ram_ioctl};

// The volume, formatted once; each input replaces the font file on it.
FATFS *volume() {
    static FATFS fs;
    static bool ready = false;
    if (!ready) {
        fs.disk = &ram_ops;
        fs.drv = nullptr;
        fs.part = 0;
        MKFS_PARM opt = {FM_FAT | FM_SFD, 1, 1, 0, 0};
        static BYTE work[FF_MAX_SS];
        if (f_mkfs(&fs, &opt, work, sizeof work) != FR_OK || f_mount(&fs) != FR_OK) __builtin_trap();
        ready = true;
    }
    return &fs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > MAX_FONT) return 0;
    FATFS *fs = volume();
    FIL file;
    if (f_open(fs, &file, "/font.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) __builtin_trap();
    UINT put = 0;
    f_write(&file, data + 1, UINT(size - 1), &put);
    f_close(&file);

    lvfontio_ondiskfont_t font = {};
    lvfontio_ondiskfont_open(&font, fs, "/font.bin", uint16_t(1 + data[0] % 64), false);
    if (!font.file_is_open) return 0;
    uint16_t width = 0, height = 0;
    common_hal_lvfontio_ondiskfont_get_dimensions(&font, &width, &height);
    int16_t cells[128];
    for (uint32_t c = 0; c < 128; ++c) {
        bool full = false;
        cells[c] = common_hal_lvfontio_ondiskfont_cache_glyph(&font, c + 32, &full);
    }
    for (uint32_t c = 0; c < 128; c += 2) {
        if (cells[c] >= 0) common_hal_lvfontio_ondiskfont_release_glyph(&font, uint32_t(cells[c]));
    }
    for (size_t i = 1; i + 4 <= size && i < 64; i += 4) {
        uint32_t c;
        std::memcpy(&c, data + i, 4);
        bool full = false;
        common_hal_lvfontio_ondiskfont_cache_glyph(&font, c, &full);
        common_hal_lvfontio_ondiskfont_release_glyph(&font, c);
    }
    common_hal_lvfontio_ondiskfont_deinit(&font);
    return 0;
}
