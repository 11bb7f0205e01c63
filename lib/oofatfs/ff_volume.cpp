// The volume layer of the FAT driver: the block device, the volume's one-sector window,
// mounting (finding the boot sector, directly or through an MBR partition), FAT entries and
// cluster chains, the FAT32 FSInfo sector and free-space counting.
//
// All FAT and directory sectors pass through the window, so the order in which the driver
// changes them is the order in which they reach the disk: a sector is written back only when
// the window moves to another one or when the volume is synced. DESIGN.md explains why that
// ordering keeps a volume repairable when power is cut.
#include "lib/oofatfs/ff_internal.h"

namespace ff {

namespace {

WORD mount_generation; // source of FATFS::id; 0 is never used

// Writes the FSInfo sector with the given free count (0xFFFFFFFF: unknown) and the hint.
FRESULT fsinfo_write(FATFS *fs, DWORD free_count) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    std::memset(fs->win, 0, SS);
    st_dword(fs->win + FSI_LeadSig, FSI_LEAD);
    st_dword(fs->win + FSI_StrucSig, FSI_STRUC);
    st_dword(fs->win + FSI_Free_Count, free_count);
    DWORD next = fs->last_clst + 1;
    st_dword(fs->win + FSI_Nxt_Free, next >= 2 && next < fs->n_fatent ? next : 0xFFFFFFFF);
    st_dword(fs->win + FSI_TrailSig, FSI_TRAIL);
    fs->winsect = fs->volbase + fs->fsi_sector;
    fs->wflag = 1;
    return sync_window(fs);
}

// Before the first FAT change after a sync, the count on disk is marked unknown, so a power
// cut in the middle can never leave a wrong count behind.
FRESULT fsinfo_invalidate(FATFS *fs) {
    FRESULT res = fsinfo_write(fs, 0xFFFFFFFF);
    if (res != FR_OK) return res;
    fs->fsi_flag = (BYTE)((fs->fsi_flag & ~FSI_DISK_OK) | FSI_DIRTY);
    return FR_OK;
}

enum class BootKind { Fat, Exfat, Other };

BootKind check_boot_sector(const BYTE *b) {
    if (ld_word(b + BS_55AA) != 0xAA55) return BootKind::Other;
    if (std::memcmp(b + BS_JmpBoot,
                    "\xEB\x76\x90"
                    "EXFAT   ",
                    11) == 0)
        return BootKind::Exfat;
    bool jump = (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9 || b[0] == 0xE8;
    BYTE spc = b[BPB_SecPerClus];
    bool sane = ld_word(b + BPB_BytsPerSec) == SS && spc != 0 && (spc & (spc - 1)) == 0 &&
                ld_word(b + BPB_RsvdSecCnt) != 0 && (b[BPB_NumFATs] == 1 || b[BPB_NumFATs] == 2) &&
                (ld_word(b + BPB_TotSec16) != 0 || ld_dword(b + BPB_TotSec32) != 0) &&
                (ld_word(b + BPB_FATSz16) != 0 || ld_dword(b + BPB_FATSz32) != 0);
    return jump && sane ? BootKind::Fat : BootKind::Other;
}

// Finds the volume's boot sector: sector 0 itself, or the MBR partition fs->part (the first
// partition holding a FAT volume when part is 0). Leaves it in the window.
FRESULT locate_volume(FATFS *fs, LBA_t *base) {
    FRESULT res = move_window(fs, 0);
    if (res != FR_OK) return res;
    BootKind kind = check_boot_sector(fs->win);
    if (fs->part == 0 && kind == BootKind::Fat) {
        *base = 0;
        return FR_OK;
    }
    if (ld_word(fs->win + BS_55AA) != 0xAA55 || fs->part > 4) return FR_NO_FILESYSTEM;
    LBA_t starts[4];
    for (UINT i = 0; i < 4; i++) {
        const BYTE *pte = fs->win + MBR_Table + i * SZ_PTE;
        starts[i] = pte[PTE_System] != 0 ? ld_dword(pte + PTE_StLba) : 0;
    }
    UINT first = fs->part ? fs->part - 1u : 0, last = fs->part ? fs->part - 1u : 3;
    for (UINT i = first; i <= last; i++) {
        if (starts[i] == 0) continue;
        res = move_window(fs, starts[i]);
        if (res != FR_OK) return res;
        if (check_boot_sector(fs->win) == BootKind::Fat) {
            *base = starts[i];
            return FR_OK;
        }
    }
    return FR_NO_FILESYSTEM;
}

// Reads the boot sector in the window (at sector base) into fs's geometry.
FRESULT load_geometry(FATFS *fs, LBA_t base) {
    const BYTE *b = fs->win;
    DWORD fsz = ld_word(b + BPB_FATSz16);
    if (fsz == 0) fsz = ld_dword(b + BPB_FATSz32);
    BYTE nf = b[BPB_NumFATs];
    WORD csize = b[BPB_SecPerClus];
    WORD n_rootdir = ld_word(b + BPB_RootEntCnt);
    DWORD root_secs = ((DWORD)n_rootdir * SZDIRE + SS - 1) / SS;
    DWORD tsect = ld_word(b + BPB_TotSec16);
    if (tsect == 0) tsect = ld_dword(b + BPB_TotSec32);
    DWORD nrsv = ld_word(b + BPB_RsvdSecCnt);
    QWORD sysect = (QWORD)nrsv + (QWORD)fsz * nf + root_secs;
    if (tsect <= sysect) return FR_NO_FILESYSTEM;
    DWORD nclst = (DWORD)((tsect - sysect) / csize);
    if (nclst == 0 || nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
    BYTE type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;

    fs->n_fatent = nclst + 2;
    fs->volbase = base;
    fs->fatbase = base + nrsv;
    fs->database = base + (LBA_t)sysect;
    fs->fsize = fsz;
    fs->csize = csize;
    fs->n_fats = nf;
    fs->n_rootdir = n_rootdir;
    QWORD fat_bytes;
    if (type == FS_FAT32) {
        if (ld_word(b + BPB_FSVer32) != 0 || n_rootdir != 0) return FR_NO_FILESYSTEM;
        fs->dirbase = ld_dword(b + BPB_RootClus32);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        WORD ext = ld_word(b + BPB_ExtFlags32);
        if (ext & 0x80) { // mirroring off: only the active FAT is used
            if ((ext & 0x0F) >= nf) return FR_NO_FILESYSTEM;
            fs->fatbase += (ext & 0x0F) * fsz;
            fs->n_fats = 1;
        }
        fs->fsi_sector = ld_word(b + BPB_FSInfo32);
        if (fs->fsi_sector == 0 || fs->fsi_sector >= nrsv) fs->fsi_sector = 0;
        fs->bkboot = ld_word(b + BPB_BkBootSec32);
        if (fs->bkboot == 0 || fs->bkboot >= nrsv) fs->bkboot = 0;
        fat_bytes = (QWORD)fs->n_fatent * 4;
    } else {
        if (n_rootdir == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = fs->fatbase + fsz * nf;
        fs->fsi_sector = fs->bkboot = 0;
        fat_bytes = type == FS_FAT16 ? (QWORD)fs->n_fatent * 2 : ((QWORD)fs->n_fatent * 3 + 1) / 2;
    }
    if ((QWORD)fsz * SS < fat_bytes) return FR_NO_FILESYSTEM;
    fs->fs_type = type; // provisional: the FSInfo read below needs it
    return FR_OK;
}

FRESULT load_fsinfo(FATFS *fs) {
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0;
    fs->fsi_flag = 0;
    if (fs->fs_type != FS_FAT32 || fs->fsi_sector == 0) return FR_OK;
    FRESULT res = move_window(fs, fs->volbase + fs->fsi_sector);
    if (res != FR_OK) return res;
    const BYTE *w = fs->win;
    if (ld_dword(w + FSI_LeadSig) != FSI_LEAD || ld_dword(w + FSI_StrucSig) != FSI_STRUC ||
        ld_dword(w + FSI_TrailSig) != FSI_TRAIL) {
        return FR_OK;
    }
    DWORD count = ld_dword(w + FSI_Free_Count), next = ld_dword(w + FSI_Nxt_Free);
    if (count <= fs->n_fatent - 2) {
        fs->free_clst = count;
        fs->fsi_flag = FSI_DISK_OK;
    }
    if (next >= 2 && next < fs->n_fatent) fs->last_clst = next - 1;
    return FR_OK;
}

FRESULT mount_volume(FATFS *fs, bool write) {
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    DSTATUS st = disk_status(fs, true);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    WORD ss = SS;
    if (fs->disk->disk_ioctl(fs->drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != SS) return FR_DISK_ERR;

    LBA_t base;
    FRESULT res = locate_volume(fs, &base);
    if (res == FR_OK) res = load_geometry(fs, base);
    if (res == FR_OK) res = load_fsinfo(fs);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    if (++mount_generation == 0) mount_generation = 1;
    fs->id = mount_generation;
    fs->cdir = root_sclust(fs);
    return FR_OK;
}

} // namespace

FRESULT disk_read(FATFS *fs, BYTE *buff, LBA_t sector, UINT count) {
    return fs->disk->disk_read(fs->drv, buff, sector, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT disk_write(FATFS *fs, const BYTE *buff, LBA_t sector, UINT count) {
    DRESULT r = fs->disk->disk_write(fs->drv, buff, sector, count);
    return r == RES_OK ? FR_OK : r == RES_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
}

DSTATUS disk_status(FATFS *fs, bool initialise) {
    DSTATUS st = 0;
    if (fs->disk->disk_ioctl(fs->drv, initialise ? IOCTL_INIT : IOCTL_STATUS, &st) != RES_OK) {
        // A device without the request is taken to be ready, but a failed start is not.
        return initialise ? STA_NOINIT : 0;
    }
    return st;
}

FRESULT sync_window(FATFS *fs) {
    if (!fs->wflag) return FR_OK;
    LBA_t sect = fs->winsect;
    FRESULT res = disk_write(fs, fs->win, sect, 1);
    if (res != FR_OK) return res;
    if (sect - fs->fatbase < fs->fsize && fs->n_fats == 2) { // the mirror FAT follows
        res = disk_write(fs, fs->win, sect + fs->fsize, 1);
        if (res != FR_OK) return res;
    }
    fs->wflag = 0;
    return FR_OK;
}

FRESULT move_window(FATFS *fs, LBA_t sector) {
    if (sector == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    res = disk_read(fs, fs->win, sector, 1);
    fs->winsect = res == FR_OK ? sector : NO_SECTOR;
    return res;
}

FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_FAT32 && fs->fsi_sector != 0 && (fs->fsi_flag & FSI_DIRTY)) {
        bool known = fs->free_clst <= fs->n_fatent - 2;
        res = fsinfo_write(fs, known ? fs->free_clst : 0xFFFFFFFF);
        if (res != FR_OK) return res;
        fs->fsi_flag = known ? FSI_DISK_OK : 0;
    }
    return fs->disk->disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT find_volume(FATFS *fs, bool write) {
    if (fs == nullptr || fs->disk == nullptr) return FR_INVALID_DRIVE;
    if (fs->fs_type != 0) {
        DSTATUS st = disk_status(fs, false);
        if (!(st & STA_NOINIT)) {
            return write && (st & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    return mount_volume(fs, write);
}

FRESULT validate(const FFOBJID *obj, bool write) {
    if (obj == nullptr || obj->fs == nullptr || obj->fs->fs_type == 0 || obj->id != obj->fs->id) {
        return FR_INVALID_OBJECT;
    }
    DSTATUS st = disk_status(obj->fs, false);
    if (st & STA_NOINIT) return FR_INVALID_OBJECT;
    return write && (st & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
}

DWORD get_fat(FATFS *fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return 1;
    DWORD v;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return FAT_DISK_ERR;
        UINT w = fs->win[bc % SS];
        bc++;
        if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return FAT_DISK_ERR;
        w |= (UINT)fs->win[bc % SS] << 8;
        v = (clst & 1) ? w >> 4 : w & 0xFFF;
        if (v >= 0xFF8) return FAT_EOC;
        return v == 0xFF7 ? FAT_BAD : v;
    }
    case FS_FAT16:
        if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return FAT_DISK_ERR;
        v = ld_word(fs->win + clst * 2 % SS);
        if (v >= 0xFFF8) return FAT_EOC;
        return v == 0xFFF7 ? FAT_BAD : v;
    default:
        if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return FAT_DISK_ERR;
        v = ld_dword(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
        return v >= 0x0FFFFFF8 ? FAT_EOC : v;
    }
}

FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res = FR_OK;
    if (fs->fsi_flag & FSI_DISK_OK) {
        res = fsinfo_invalidate(fs);
        if (res != FR_OK) return res;
    }
    switch (fs->fs_type) {
    case FS_FAT12: {
        // An entry may straddle two sectors; its low-order part is written first, so a cut in
        // between leaves the old (end-of-chain or free) high bits: see DESIGN.md.
        UINT bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / SS);
        if (res != FR_OK) return res;
        BYTE *p = fs->win + bc % SS;
        *p = (clst & 1) ? (BYTE)((*p & 0x0F) | (val << 4)) : (BYTE)val;
        fs->wflag = 1;
        bc++;
        res = move_window(fs, fs->fatbase + bc / SS);
        if (res != FR_OK) return res;
        p = fs->win + bc % SS;
        *p = (clst & 1) ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | ((val >> 8) & 0x0F));
        break;
    }
    case FS_FAT16:
        res = move_window(fs, fs->fatbase + clst / (SS / 2));
        if (res != FR_OK) return res;
        st_word(fs->win + clst * 2 % SS, (WORD)val);
        break;
    default: {
        res = move_window(fs, fs->fatbase + clst / (SS / 4));
        if (res != FR_OK) return res;
        BYTE *p = fs->win + clst * 4 % SS;
        st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000)); // top bits are reserved
        break;
    }
    }
    fs->wflag = 1;
    return FR_OK;
}

DWORD create_chain(FATFS *fs, DWORD clst) {
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst >= 2 && fs->last_clst < fs->n_fatent ? fs->last_clst : fs->n_fatent - 1;
    } else {
        DWORD cs = get_fat(fs, clst);
        if (cs < 2 || cs == FAT_DISK_ERR) return cs == 0 ? 1 : cs; // a free link: broken chain
        if (cs < fs->n_fatent) return cs;                          // already has a successor
        scl = clst; // search right after it, so that files tend to stay contiguous
    }
    DWORD ncl = scl;
    bool found = false;
    for (DWORD n = fs->n_fatent - 2; n != 0; n--) { // every cluster once, scl itself last
        ncl = ncl + 1 >= fs->n_fatent ? 2 : ncl + 1;
        DWORD cs = get_fat(fs, ncl);
        if (cs == 0) {
            found = true;
            break;
        }
        if (cs == 1 || cs == FAT_DISK_ERR) return cs;
    }
    if (!found) {
        if (fs->free_clst != 0 && fs->free_clst <= fs->n_fatent - 2) {
            fs->free_clst = 0;
            fs->fsi_flag |= FSI_DIRTY;
        }
        return 0;
    }
    // The new end is marked before the link to it is made (see DESIGN.md).
    FRESULT res = put_fat(fs, ncl, FAT_EOC);
    if (res == FR_OK && clst != 0) res = put_fat(fs, clst, ncl);
    if (res != FR_OK) return res == FR_INT_ERR ? 1 : FAT_DISK_ERR;
    fs->last_clst = ncl;
    if (fs->free_clst != 0 && fs->free_clst <= fs->n_fatent - 2) fs->free_clst--;
    fs->fsi_flag |= FSI_DIRTY;
    return ncl;
}

FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    if (pclst != 0) {
        res = put_fat(fs, pclst, FAT_EOC);
        if (res != FR_OK) return res;
    }
    while (clst >= 2 && clst < fs->n_fatent) {
        DWORD nxt = get_fat(fs, clst);
        if (nxt == 0) break; // already free: the chain ends here
        if (nxt == 1) return FR_INT_ERR;
        if (nxt == FAT_DISK_ERR) return FR_DISK_ERR;
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        if (fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
        fs->fsi_flag |= FSI_DIRTY;
        clst = nxt;
    }
    return FR_OK;
}

FRESULT dir_clear(FATFS *fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    LBA_t sect = clst2sect(fs, clst);
    std::memset(fs->win, 0, SS);
    fs->winsect = NO_SECTOR;
    // From the last sector back to the first, which then stays in the window.
    for (UINT i = fs->csize; i-- > 0;) {
        res = disk_write(fs, fs->win, sect + i, 1);
        if (res != FR_OK) return res;
    }
    fs->winsect = sect;
    return FR_OK;
}

DWORD ld_clust(const FATFS *fs, const BYTE *dir) {
    DWORD cl = ld_word(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) cl |= (DWORD)ld_word(dir + DIR_FstClusHI) << 16;
    return cl;
}

void st_clust(const FATFS *fs, BYTE *dir, DWORD cl) {
    st_word(dir + DIR_FstClusLO, (WORD)cl);
    st_word(dir + DIR_FstClusHI, (WORD)(cl >> 16));
}

} // namespace ff

using namespace ff;

FRESULT f_mount(FATFS *fs) {
    if (fs == nullptr || fs->disk == nullptr) return FR_INVALID_DRIVE;
    fs->fs_type = 0;
    return find_volume(fs, false);
}

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    FRESULT res = find_volume(fs, false);
    if (res != FR_OK) return res;
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n = 0;
        for (DWORD clst = 2; clst < fs->n_fatent; clst++) {
            if (ff_interrupted()) return FR_INTERRUPTED; // nothing is kept of a partial count
            DWORD v = get_fat(fs, clst);
            if (v == FAT_DISK_ERR) return FR_DISK_ERR;
            if (v == 1) return FR_INT_ERR;
            if (v == 0) n++;
        }
        fs->free_clst = n;
        fs->fsi_flag |= FSI_DIRTY;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}
