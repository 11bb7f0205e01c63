// Volume labels. The label lives in two places: a volume-label entry in the root directory
// (what systems show) and the boot sector's label field (what checkers compare it with). Both
// are kept the same; without a label the boot sector says "NO NAME".
#include "lib/oofatfs/ff_internal.h"

namespace ff {
namespace {

constexpr BYTE no_label[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

// Converts a UTF-8 label to its 11 code page 437 bytes (upper case, space padded); n gets the
// length without trailing spaces.
FRESULT parse_label(const TCHAR *label, BYTE *out, UINT *n) {
    std::memset(out, ' ', 11);
    UINT di = 0;
    for (const TCHAR *p = label; *p;) {
        DWORD uc = utf8_decode(&p);
        if (uc == 0xFFFFFFFF) return FR_INVALID_NAME;
        BYTE b = uni2oem(wtoupper(uc));
        if (b < 0x20 || b == 0x7F || (b < 0x80 && std::strchr("\"*+,./:;<=>?[\\]|", b))) {
            return FR_INVALID_NAME;
        }
        if (di >= 11) return FR_INVALID_NAME;
        out[di++] = b;
    }
    if (out[0] == DDEM) return FR_INVALID_NAME;
    while (di > 0 && out[di - 1] == ' ')
        di--;
    *n = di;
    return FR_OK;
}

// Writes the label into the boot sector (and the FAT32 backup) if it has the label field.
FRESULT write_boot_label(FATFS *fs, const BYTE *name) {
    UINT sig = fs->fs_type == FS_FAT32 ? BS_BootSig32 : BS_BootSig;
    UINT lab = fs->fs_type == FS_FAT32 ? BS_VolLab32 : BS_VolLab;
    LBA_t sectors[2] = {fs->volbase, fs->bkboot ? fs->volbase + fs->bkboot : NO_SECTOR};
    for (LBA_t sect : sectors) {
        if (sect == NO_SECTOR) continue;
        FRESULT res = move_window(fs, sect);
        if (res != FR_OK) return res;
        if (fs->win[sig] != 0x29 || ld_word(fs->win + BS_55AA) != 0xAA55) continue;
        if (std::memcmp(fs->win + lab, name, 11) == 0) continue;
        std::memcpy(fs->win + lab, name, 11);
        fs->wflag = 1;
    }
    return FR_OK;
}

FF_DIR root_dir(FATFS *fs) {
    FF_DIR dj;
    dj.obj.fs = fs;
    dj.obj.sclust = root_sclust(fs);
    return dj;
}

} // namespace
} // namespace ff

using namespace ff;

FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    FRESULT res = find_volume(fs, false);
    if (res != FR_OK) return res;
    if (label) {
        FF_DIR dj = root_dir(fs);
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) res = dir_read(&dj, true);
        label[0] = 0;
        if (res == FR_OK) {
            const BYTE *dir = dir_entry(&dj);
            UINT n = 11, pos = 0;
            while (n > 0 && dir[n - 1] == ' ')
                n--;
            for (UINT i = 0; i < n; i++) {
                BYTE c = i == 0 && dir[0] == RDDEM ? DDEM : dir[i];
                utf8_put(label, 34, &pos, oem2uni(c));
            }
            label[pos] = 0;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
    }
    if (res == FR_OK && vsn) {
        res = move_window(fs, fs->volbase);
        if (res == FR_OK) *vsn = ld_dword(fs->win + (fs->fs_type == FS_FAT32 ? BS_VolID32 : BS_VolID));
    }
    return res;
}

FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    FRESULT res = find_volume(fs, true);
    if (res != FR_OK) return res;
    BYTE name[11];
    UINT n;
    res = parse_label(label, name, &n);
    if (res != FR_OK) return res;

    FF_DIR dj = root_dir(fs);
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) res = dir_read(&dj, true);
    DWORD tm = get_fattime();
    if (res == FR_OK) { // replace or remove the existing label entry
        BYTE *dir = dir_entry(&dj);
        if (n > 0) {
            std::memcpy(dir + DIR_Name, name, 11);
            st_dword(dir + DIR_WrtTime, tm);
        } else {
            dir[DIR_Name] = DDEM;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n > 0) {
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) res = move_window(fs, dj.sect);
            if (res == FR_OK) {
                BYTE *dir = dir_entry(&dj);
                std::memset(dir, 0, SZDIRE);
                std::memcpy(dir + DIR_Name, name, 11);
                dir[DIR_Attr] = AM_VOL;
                st_dword(dir + DIR_WrtTime, tm);
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) res = write_boot_label(fs, n > 0 ? name : no_label);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}
