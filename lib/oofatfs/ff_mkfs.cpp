// Formatting (f_mkfs): choosing the FAT type and cluster size, laying out the reserved area,
// the FATs and the root directory, and writing them.
//
// The old boot sector is cleared first and the new one written last, so a format that is cut
// short leaves a device with no volume on it rather than a volume whose FAT is half cleared.
#include "lib/oofatfs/ff_internal.h"

namespace ff {
namespace {

constexpr DWORD MIN_VOLUME_SECTORS = 128;
constexpr DWORD MAX_CLUSTER_SECTORS = 64; // 32 KiB clusters
constexpr DWORD FAT12_MAX_CLUSTERS = 4084, FAT16_MAX_CLUSTERS = 65524, FAT32_MAX_CLUSTERS = 0x0FFFFFF5;
constexpr DWORD FAT32_RESERVED = 32, FAT32_FSINFO = 1, FAT32_BACKUP_BOOT = 6;
constexpr BYTE MEDIA_FIXED = 0xF8;
constexpr DWORD DEFAULT_ROOT_ENTRIES = 512;
constexpr DWORD FAT32_PREFERRED_SECTORS = 1048576;           // from 512 MiB FAT32 is the better choice
constexpr BYTE boot_stub[] = {0xCD, 0x18, 0xF4, 0xEB, 0xFD}; // int 18h (not bootable), halt

// Where everything goes, in sectors from the start of the volume.
struct Layout {
    BYTE type;
    DWORD csize;     // sectors per cluster
    DWORD rsvd;      // reserved sectors (boot sector first)
    DWORD fsz;       // sectors per FAT
    DWORD root_secs; // fixed root directory (FAT12/16)
    DWORD data;      // first data sector
    DWORD n_clst;
};

struct Options {
    BYTE fmt, n_fat;
    DWORD n_root, align, csize; // csize 0: automatic
    LBA_t b_vol;
    DWORD sz_vol;
};

bool plan(const Options &o, BYTE type, DWORD csize, Layout *l) {
    DWORD rsvd = type == FS_FAT32 ? FAT32_RESERVED : 1;
    DWORD root_secs = type == FS_FAT32 ? 0 : o.n_root * SZDIRE / SS;
    if (o.sz_vol <= rsvd + root_secs + o.n_fat) return false;
    // Size the FAT for the most clusters the volume could hold; the FAT then takes some of
    // them, so the final count is a little lower and still fits.
    QWORD most = (o.sz_vol - rsvd - root_secs) / csize + 2;
    QWORD fat_bytes = type == FS_FAT12 ? (most * 3 + 1) / 2 : type == FS_FAT16 ? most * 2 : most * 4;
    DWORD fsz = (DWORD)((fat_bytes + SS - 1) / SS);
    QWORD data = (QWORD)rsvd + (QWORD)o.n_fat * fsz + root_secs;
    if (o.align > 1) { // start the data area on an erase block
        DWORD pad = (DWORD)((o.align - (o.b_vol + data) % o.align) % o.align);
        rsvd += pad;
        data += pad;
    }
    if (data >= o.sz_vol || rsvd > 0xFFFF) return false;
    DWORD n = (DWORD)((o.sz_vol - data) / csize);
    bool fits = type == FS_FAT12   ? n >= 1 && n <= FAT12_MAX_CLUSTERS
                : type == FS_FAT16 ? n > FAT12_MAX_CLUSTERS && n <= FAT16_MAX_CLUSTERS
                                   : n > FAT16_MAX_CLUSTERS && n <= FAT32_MAX_CLUSTERS;
    if (!fits) return false;
    *l = {type, csize, rsvd, fsz, root_secs, (DWORD)data, n};
    return true;
}

// Smallest cluster size from `from` up to `to` that gives a valid volume of this type.
bool plan_smallest(const Options &o, BYTE type, DWORD from, DWORD to, Layout *l) {
    for (DWORD cs = from; cs <= to; cs *= 2) {
        if (plan(o, type, cs, l)) return true;
    }
    return false;
}

FRESULT choose_layout(const Options &o, Layout *l) {
    bool want_fat = o.fmt & FM_FAT, want_fat32 = o.fmt & FM_FAT32;
    bool prefer_fat32 = want_fat32 && (!want_fat || o.sz_vol >= FAT32_PREFERRED_SECTORS);
    Layout l12, l16, l32;
    bool c12, c16, c32;
    if (o.csize) {
        c12 = want_fat && plan(o, FS_FAT12, o.csize, &l12);
        c16 = want_fat && plan(o, FS_FAT16, o.csize, &l16);
        c32 = want_fat32 && plan(o, FS_FAT32, o.csize, &l32);
    } else {
        // FAT12 only while its clusters stay small (up to 4 KiB); FAT16 with the smallest
        // clusters that fit; FAT32 with clusters that grow with the volume.
        c12 = want_fat && plan_smallest(o, FS_FAT12, 1, 8, &l12);
        c16 = want_fat && plan_smallest(o, FS_FAT16, 1, MAX_CLUSTER_SECTORS, &l16);
        DWORD cs32 = o.sz_vol <= 532480     ? 1
                     : o.sz_vol <= 16777216 ? 8
                     : o.sz_vol <= 33554432 ? 16
                     : o.sz_vol <= 67108864 ? 32
                                            : 64;
        c32 = false;
        for (DWORD cs = cs32; want_fat32 && !c32 && cs >= 1; cs /= 2)
            c32 = plan(o, FS_FAT32, cs, &l32);
    }
    if (prefer_fat32 && c32) {
        *l = l32;
    } else if (c12) {
        *l = l12;
    } else if (c16) {
        *l = l16;
    } else if (c32) {
        *l = l32;
    } else {
        return FR_MKFS_ABORTED;
    }
    return FR_OK;
}

void build_boot_sector(BYTE *b, const Options &o, const Layout &l, DWORD volid) {
    bool fat32 = l.type == FS_FAT32;
    std::memset(b, 0, SS);
    b[0] = 0xEB;
    b[1] = fat32 ? 0x58 : 0x3C; // jump over the parameter block to the boot stub
    b[2] = 0x90;
    std::memcpy(b + BS_OEMName, "TARNWELL", 8);
    st_word(b + BPB_BytsPerSec, SS);
    b[BPB_SecPerClus] = (BYTE)l.csize;
    st_word(b + BPB_RsvdSecCnt, (WORD)l.rsvd);
    b[BPB_NumFATs] = o.n_fat;
    st_word(b + BPB_RootEntCnt, (WORD)(fat32 ? 0 : o.n_root));
    if (o.sz_vol < 0x10000) {
        st_word(b + BPB_TotSec16, (WORD)o.sz_vol);
    } else {
        st_dword(b + BPB_TotSec32, o.sz_vol);
    }
    b[BPB_Media] = MEDIA_FIXED;
    st_word(b + BPB_SecPerTrk, 63);
    st_word(b + BPB_NumHeads, 255);
    st_dword(b + BPB_HiddSec, o.b_vol);
    UINT code;
    if (fat32) {
        st_dword(b + BPB_FATSz32, l.fsz);
        st_dword(b + BPB_RootClus32, 2);
        st_word(b + BPB_FSInfo32, FAT32_FSINFO);
        st_word(b + BPB_BkBootSec32, FAT32_BACKUP_BOOT);
        b[BS_DrvNum32] = 0x80;
        b[BS_BootSig32] = 0x29;
        st_dword(b + BS_VolID32, volid);
        std::memcpy(b + BS_VolLab32, "NO NAME    ", 11);
        std::memcpy(b + BS_FilSysType32, "FAT32   ", 8);
        code = BS_BootCode32;
    } else {
        st_word(b + BPB_FATSz16, (WORD)l.fsz);
        b[BS_DrvNum] = 0x80;
        b[BS_BootSig] = 0x29;
        st_dword(b + BS_VolID, volid);
        std::memcpy(b + BS_VolLab, "NO NAME    ", 11);
        std::memcpy(b + BS_FilSysType, l.type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
        code = BS_BootCode;
    }
    std::memcpy(b + code, boot_stub, sizeof boot_stub);
    st_word(b + BS_55AA, 0xAA55);
}

void build_fsinfo(BYTE *b, const Layout &l) {
    std::memset(b, 0, SS);
    st_dword(b + FSI_LeadSig, FSI_LEAD);
    st_dword(b + FSI_StrucSig, FSI_STRUC);
    st_dword(b + FSI_Free_Count, l.n_clst - 1); // the root directory has cluster 2
    st_dword(b + FSI_Nxt_Free, 3);
    st_dword(b + FSI_TrailSig, FSI_TRAIL);
}

void put_chs(BYTE *p, LBA_t lba) {
    DWORD c = lba / (255 * 63), h = lba / 63 % 255, s = lba % 63 + 1;
    if (c > 1023) c = 1023, h = 254, s = 63;
    p[0] = (BYTE)h;
    p[1] = (BYTE)(s | (c >> 2 & 0xC0));
    p[2] = (BYTE)c;
}

void build_mbr(BYTE *b, const Options &o, const Layout &l) {
    std::memset(b, 0, SS);
    BYTE *pte = b + MBR_Table;
    put_chs(pte + 1, o.b_vol);
    pte[PTE_System] = l.type == FS_FAT12   ? 0x01
                      : l.type == FS_FAT16 ? (o.sz_vol < 0x10000 ? 0x04 : 0x06)
                                           : 0x0C;
    put_chs(pte + 5, o.b_vol + o.sz_vol - 1);
    st_dword(pte + PTE_StLba, o.b_vol);
    st_dword(pte + PTE_SizLba, o.sz_vol);
    st_word(b + BS_55AA, 0xAA55);
}

// Finds the extent to format. Sets *make_mbr when a partition table is to be written.
FRESULT find_extent(FATFS *fs, BYTE fmt, BYTE *buf, Options *o, bool *make_mbr) {
    *make_mbr = false;
    if (fs->part > 4) return FR_INVALID_PARAMETER;
    if (fs->part != 0) { // inside an existing partition; the table itself is not touched
        FRESULT res = disk_read(fs, buf, 0, 1);
        if (res != FR_OK) return res;
        const BYTE *pte = buf + MBR_Table + (fs->part - 1u) * SZ_PTE;
        if (ld_word(buf + BS_55AA) != 0xAA55 || pte[PTE_System] == 0) return FR_MKFS_ABORTED;
        o->b_vol = ld_dword(pte + PTE_StLba);
        o->sz_vol = ld_dword(pte + PTE_SizLba);
        return o->b_vol == 0 ? FR_MKFS_ABORTED : FR_OK;
    }
    LBA_t sz_drv;
    if (fs->disk->disk_ioctl(fs->drv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
    if (fmt & FM_SFD) {
        o->b_vol = 0;
        o->sz_vol = sz_drv;
        return FR_OK;
    }
    o->b_vol = sz_drv >= 131072 ? 2048 : 63; // 1 MiB alignment from 64 MiB up
    if (sz_drv <= o->b_vol) return FR_MKFS_ABORTED;
    o->sz_vol = sz_drv - o->b_vol;
    *make_mbr = true;
    return FR_OK;
}

bool is_pow2(DWORD v) {
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace
} // namespace ff

using namespace ff;

FRESULT f_mkfs(FATFS *fs, const MKFS_PARM *opt, void *work, UINT len) {
    if (fs == nullptr || fs->disk == nullptr) return FR_INVALID_DRIVE;
    DSTATUS st = disk_status(fs, true);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED; // the mounted volume stays as it is
    fs->fs_type = 0;                                 // from here on the volume must be mounted again
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    WORD ss = SS;
    if (fs->disk->disk_ioctl(fs->drv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != SS) return FR_MKFS_ABORTED;

    BYTE *buf = work != nullptr && len >= SS ? (BYTE *)work : fs->win;
    UINT buf_secs = buf == fs->win ? 1 : len / SS;

    Options o{};
    o.fmt = opt && opt->fmt ? opt->fmt : FM_ANY;
    if (!(o.fmt & (FM_FAT | FM_FAT32))) return FR_INVALID_PARAMETER; // exFAT is not offered
    o.n_fat = opt && (opt->n_fat == 1 || opt->n_fat == 2) ? opt->n_fat : 1;
    o.n_root = opt && opt->n_root ? opt->n_root : DEFAULT_ROOT_ENTRIES;
    if (o.n_root > 0xFFF0) return FR_INVALID_PARAMETER;
    o.n_root = (o.n_root + SS / SZDIRE - 1) / (SS / SZDIRE) * (SS / SZDIRE); // whole sectors
    DWORD au = opt ? opt->au_size : 0;
    if (au != 0 && (!is_pow2(au) || au < SS || au > MAX_CLUSTER_SECTORS * SS)) return FR_INVALID_PARAMETER;
    o.csize = au / SS;
    o.align = opt ? opt->align : 0;
    if (o.align == 0) {
        DWORD eb = 1;
        if (fs->disk->disk_ioctl(fs->drv, GET_BLOCK_SIZE, &eb) != RES_OK || !is_pow2(eb) || eb > 32768)
            eb = 1;
        o.align = eb;
    } else if (!is_pow2(o.align) || o.align > 32768) {
        return FR_INVALID_PARAMETER;
    }

    bool make_mbr;
    FRESULT res = find_extent(fs, o.fmt, buf, &o, &make_mbr);
    if (res != FR_OK) return res;
    if (o.sz_vol < MIN_VOLUME_SECTORS) return FR_MKFS_ABORTED;
    Layout l;
    res = choose_layout(o, &l);
    if (res != FR_OK) return res;
    bool fat32 = l.type == FS_FAT32;

    // 1. No valid boot sector while the rest is being laid down.
    std::memset(buf, 0, (size_t)buf_secs * SS);
    res = disk_write(fs, buf, o.b_vol, 1);
    if (res == FR_OK && make_mbr) res = disk_write(fs, buf, 0, 1); // an old unpartitioned volume
    // 2. Zero the reserved sectors, the FATs and the root directory (cluster 2 on FAT32).
    DWORD zero_count = l.data - 1 + (fat32 ? l.csize : 0);
    for (LBA_t sect = o.b_vol + 1; res == FR_OK && zero_count > 0;) {
        UINT n = zero_count < buf_secs ? zero_count : buf_secs;
        res = disk_write(fs, buf, sect, n);
        sect += n;
        zero_count -= n;
    }
    // 3. The first entries of each FAT: media byte, end-of-chain, and the FAT32 root.
    for (UINT i = 0; res == FR_OK && i < o.n_fat; i++) {
        std::memset(buf, 0, SS);
        if (fat32) {
            st_dword(buf + 0, 0x0FFFFF00 | MEDIA_FIXED);
            st_dword(buf + 4, 0x0FFFFFFF);
            st_dword(buf + 8, 0x0FFFFFFF);
        } else if (l.type == FS_FAT16) {
            st_dword(buf + 0, 0xFFFFFF00 | MEDIA_FIXED);
        } else {
            st_dword(buf + 0, 0x00FFFF00 | MEDIA_FIXED);
        }
        res = disk_write(fs, buf, o.b_vol + l.rsvd + i * l.fsz, 1);
    }
    // 4. FAT32: FSInfo and its backup, the backup boot sector, then the boot sector itself.
    DWORD volid = make_volid();
    if (res == FR_OK && fat32) {
        build_fsinfo(buf, l);
        res = disk_write(fs, buf, o.b_vol + FAT32_FSINFO, 1);
        if (res == FR_OK) res = disk_write(fs, buf, o.b_vol + FAT32_BACKUP_BOOT + FAT32_FSINFO, 1);
        build_boot_sector(buf, o, l, volid);
        if (res == FR_OK) res = disk_write(fs, buf, o.b_vol + FAT32_BACKUP_BOOT, 1);
    }
    if (res == FR_OK) {
        build_boot_sector(buf, o, l, volid);
        res = disk_write(fs, buf, o.b_vol, 1);
    }
    if (res == FR_OK && make_mbr) {
        build_mbr(buf, o, l);
        res = disk_write(fs, buf, 0, 1);
    }
    if (res == FR_OK && fs->disk->disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}
