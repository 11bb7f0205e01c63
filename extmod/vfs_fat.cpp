// `VfsFat`: the FAT driver's disk interface over a block device, and the filesystem object's
// methods (construction, formatting, the directory tree, stat, labels, time stamps).
//
// The disk interface is where the writability rules reach the driver: a volume reports itself
// write-protected whenever Python may not write it, so the driver refuses every change before
// it touches the device. Directory and tree methods check the same rule first to report EROFS.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/filesystem.h"

// Turns a block device and the FAT volume on it into a Python filesystem object. new_volume builds
// a record holding both, and kx_vfs_fat_init_volume stores that record's own address as the
// driver's handle, so a call runs from a Python method into an f_* function and back down to
// disk_read, disk_write or disk_ioctl with the same record. Driver results travel up as FRESULT
// values and become OSError numbers through this table. The BDEV_NO_FS flag carries the outcome of
// the first f_mount from construction to mount(), which formats the volume or refuses it.
const uint8_t fresult_to_errno_table[20] = {
    0,         // FR_OK
    KX_EIO,    // FR_DISK_ERR
    KX_EIO,    // FR_INT_ERR
    16,        // FR_NOT_READY: EBUSY
    KX_ENOENT, // FR_NO_FILE
    KX_ENOENT, // FR_NO_PATH
    KX_EINVAL, // FR_INVALID_NAME
    KX_EACCES, // FR_DENIED
    KX_EEXIST, // FR_EXIST
    KX_EINVAL, // FR_INVALID_OBJECT
    KX_EROFS,  // FR_WRITE_PROTECTED
    KX_ENODEV, // FR_INVALID_DRIVE
    KX_ENODEV, // FR_NOT_ENABLED
    KX_ENODEV, // FR_NO_FILESYSTEM
    KX_EIO,    // FR_MKFS_ABORTED
    KX_EIO,    // FR_TIMEOUT
    KX_EIO,    // FR_LOCKED
    KX_ENOMEM, // FR_NOT_ENOUGH_CORE
    24,        // FR_TOO_MANY_OPEN_FILES: EMFILE
    KX_EINVAL, // FR_INVALID_PARAMETER
};

int kx_vfs_fat_errno(FRESULT res) {
    if (res == FR_INTERRUPTED) {
        kx_handle_pending(true); // the Ctrl-C (or reload) that made the driver stop
    }
    return fresult_to_errno_table[res];
}

void kx_raise_OSError_fresult(FRESULT res) {
    kx_raise_OSError(kx_vfs_fat_errno(res));
}

// The driver stops long calls while an exception waits to be raised, so that a Ctrl-C gets
// through a listing, a read or a free-space count of a large volume; but only where a raise
// can be caught (inside a protected region: a program, the prompt). The supervisor's own file
// work outside them (finding code.py, writing boot_out.txt, making the drive) always completes.
bool ff_interrupted() {
    return KX_STATE_THREAD(kx_pending_exception) != KX_OBJ_NULL && KX_STATE_THREAD(nlr_top) != nullptr;
}

namespace {

constexpr int kEnotdir = 20;
// Size in bytes of the getcwd buffer, terminator included. f_getcwd is given this size and fails
// with FR_NOT_ENOUGH_CORE, seen as ENOMEM, when the path does not fit.
constexpr size_t kCwdMax = 96;
// f_getlabel is not told the size of its buffer, so this has to cover the longest label the driver
// can produce plus its terminator.
constexpr size_t kLabelMax = 34;
constexpr kx_int_t kModeDirectory = 0x4000;
constexpr kx_int_t kModeFile = 0x8000;
// 10957 days of 86400 seconds. It serves as the time stamp of the root directory, which has no
// entry of its own to take one from.
constexpr uint32_t kSecondsFrom1970To2000 = 946684800;
constexpr unsigned kFatEpochYear = 1980;
// A FAT date keeps the year in 7 bits counted from 1980, so the last one is 1980 + 127.
constexpr unsigned kFatLastYear = 2107;

fs_user_mount_t *vfs_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<fs_user_mount_t>(self);
}

// ---------------------------------------------------------------------------------------------
// The driver's disk interface. `drv` is the volume record.

DSTATUS protection_status(fs_user_mount_t *vfs) {
    // Worked out afresh at each call and not stored, so a change of who may write reaches the
    // driver at its next status query, without a new mount.
    return filesystem_is_writable_by_python(vfs) ? 0 : STA_PROTECT;
}

DRESULT disk_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    auto *vfs = static_cast<fs_user_mount_t *>(drv);
    // Every failure becomes RES_ERROR here: the driver's disk interface has no room for the errno,
    // so the caller of the f_* function sees only a general I/O error.
    return kx_vfs_blockdev_read(&vfs->blockdev, sector, count, buff) == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    auto *vfs = static_cast<fs_user_mount_t *>(drv);
    int result = kx_vfs_blockdev_write(&vfs->blockdev, sector, count, buff);
    // A device without writeblocks answers -EROFS, which is kept apart from a real transfer
    // failure.
    if (result == -KX_EROFS) {
        return RES_WRPRT;
    }
    return result == 0 ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(void *drv, BYTE cmd, void *buff) {
    if (drv == nullptr) {
        return RES_PARERR;
    }
    auto *vfs = static_cast<fs_user_mount_t *>(drv);
    kx_vfs_blockdev_t *bdev = &vfs->blockdev;
    switch (cmd) {
    case CTRL_SYNC:
        kx_vfs_blockdev_ioctl(bdev, BDEV_IOCTL_SYNC, 0);
        return RES_OK;
    case GET_SECTOR_COUNT: {
        kx_int_t count = 0;
        // There is no default for the size of a device: an answer that is not an integer fails the
        // request.
        if (!kx_obj_get_int_maybe(kx_vfs_blockdev_ioctl(bdev, BDEV_IOCTL_BLOCK_COUNT, 0), &count)) {
            return RES_ERROR;
        }
        *static_cast<LBA_t *>(buff) = static_cast<LBA_t>(count);
        return RES_OK;
    }
    case GET_SECTOR_SIZE: {
        kx_obj_t size = kx_vfs_blockdev_ioctl(bdev, BDEV_IOCTL_BLOCK_SIZE, 0);
        // A device that answers None is taken to have sectors of FF_MIN_SS bytes; an answer that
        // is neither None nor an integer is an error.
        kx_int_t value = FF_MIN_SS;
        if (size != KX_OBJ_NONE && !kx_obj_get_int_maybe(size, &value)) {
            return RES_ERROR;
        }
        // The record keeps the same size the driver is told, replacing the default from
        // new_volume, so both sides count blocks in the same unit.
        bdev->block_size = static_cast<size_t>(value);
        *static_cast<WORD *>(buff) = static_cast<WORD>(value);
        return RES_OK;
    }
    // The erase block size in sectors, which f_mkfs uses to align the data area. 1 asks for no
    // particular alignment.
    case GET_BLOCK_SIZE:
        *static_cast<DWORD *>(buff) = 1;
        return RES_OK;
    case IOCTL_INIT: {
        kx_obj_t result = kx_vfs_blockdev_ioctl(bdev, BDEV_IOCTL_INIT, 0);
        // None counts as success because a device may have nothing to say about initialisation.
        // Any other answer but 0 is reported as STA_NOINIT in *buff, while the ioctl itself still
        // returns RES_OK.
        bool ok = result == KX_OBJ_NONE || result == KX_OBJ_NEW_SMALL_INT(0);
        *static_cast<DSTATUS *>(buff) = ok ? protection_status(vfs) : STA_NOINIT;
        return RES_OK;
    }
    case IOCTL_STATUS:
        *static_cast<DSTATUS *>(buff) = protection_status(vfs);
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

void require_python_write_access(fs_user_mount_t *vfs) {
    // Called before the path is looked at, so a volume Python may not write gives EROFS even where
    // the entry is missing or of the wrong kind.
    if (!filesystem_is_writable_by_python(vfs)) {
        kx_raise_OSError(KX_EROFS);
    }
}

void check(FRESULT res) {
    // Returns only for FR_OK. Code after a call may therefore rely on the driver's output, such as
    // a filled FILINFO.
    if (res != FR_OK) {
        kx_raise_OSError_fresult(res);
    }
}

// For calls that make a directory entry: the driver's "denied" there means there was no room
// for it (no free cluster, or a directory that can't grow), which is ENOSPC.
void check_room(FRESULT res) {
    if (res == FR_DENIED) {
        kx_raise_OSError(KX_ENOSPC);
    }
    check(res);
}

// ---------------------------------------------------------------------------------------------
// Dates: FAT date and time words <-> seconds since 1970-01-01.

constexpr bool is_leap(unsigned year) {
    // The century rule matters within the FAT range: 2000 is a leap year but 2100 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned days_in_month(unsigned year, unsigned month) {
    constexpr uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, as it indexes the table directly; callers that take it from a FAT
    // date have to bound it first.
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Adds whole years, then whole months, then days. The date word 0x0021 (year 0, month 1, day 1)
// gives the 3652 days from 1970 to 1980, hence 315532800. The sum is 64 bits wide because the last
// FAT years lie beyond what 32 bits of seconds can hold.
uint64_t seconds_since_1970(WORD fdate, WORD ftime) {
    unsigned year = kFatEpochYear + (fdate >> 9);
    unsigned month = (fdate >> 5) & 0x0f;
    unsigned day = fdate & 0x1f;
    uint64_t days = 0;
    for (unsigned y = 1970; y < year; ++y) {
        days += is_leap(y) ? 366 : 365;
    }
    // The month field has 4 bits and can read 0 or 13 to 15. The second condition keeps the lookup
    // within the table, and a month of 0 adds nothing, so it counts as January.
    for (unsigned m = 1; m < month && m <= 12; ++m) {
        days += days_in_month(year, m);
    }
    // An unset day of 0 counts as the first of the month instead of wrapping below zero.
    days += day > 0 ? day - 1 : 0;
    // The time word holds hours in the top 5 bits, minutes in the next 6 and seconds halved in the
    // last 5, so times read back are even.
    uint64_t seconds = (ftime >> 11) * 3600u + ((ftime >> 5) & 0x3f) * 60u + (ftime & 0x1f) * 2u;
    return days * 86400u + seconds;
}

// The FAT date and time of a moment, clamped to the years a FAT time stamp can hold.
void fat_date_time(uint64_t t, WORD *fdate, WORD *ftime) {
    uint64_t days = t / 86400u;
    unsigned secs = static_cast<unsigned>(t % 86400u);
    unsigned year = 1970;
    // Takes off whole years, then whole months, until the rest is a day within the month. For
    // 951782400 there are 11016 days; the years 1970 to 1999 use 10957, January takes 31 of the
    // remaining 59, and the 28 left are fewer than the 29 of February 2000, so the day is 29
    // February.
    while (days >= (is_leap(year) ? 366u : 365u)) {
        days -= is_leap(year) ? 366u : 365u;
        ++year;
    }
    unsigned month = 1;
    // Ends by December at the latest, because days is already less than the length of this year.
    while (days >= days_in_month(year, month)) {
        days -= days_in_month(year, month);
        ++month;
    }
    unsigned day = static_cast<unsigned>(days) + 1;
    // Clamping replaces the whole moment, not just the year: time 0 becomes 1980-01-01 00:00:00.
    // Without it the subtraction of kFatEpochYear below would wrap. The upper clamp is out of
    // reach for utime, whose 32-bit seconds end in 2106.
    if (year < kFatEpochYear) {
        year = kFatEpochYear;
        month = day = 1;
        secs = 0;
    } else if (year > kFatLastYear) {
        year = kFatLastYear;
        month = 12;
        day = 31;
        secs = 86399;
    }
    *fdate = static_cast<WORD>(((year - kFatEpochYear) << 9) | (month << 5) | day);
    *ftime = static_cast<WORD>(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
}

kx_obj_t new_uint(uint64_t value) {
    // Small integers need no heap. Where they are narrower than 32 bits, a large file size or time
    // stamp goes beyond KX_SMALL_INT_MAX and needs an integer object.
    if (value <= static_cast<uint64_t>(KX_SMALL_INT_MAX)) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(value));
    }
    return kx_obj_new_int_from_ull(value);
}

// ---------------------------------------------------------------------------------------------
// Construction and formatting.

fs_user_mount_t *new_volume(kx_obj_t bdev_obj) {
    auto *vfs = kx_obj_malloc(fs_user_mount_t, &kx_fat_vfs_type);
    // Flags and block size get their defaults before kx_vfs_blockdev_init, which sets flags
    // according to the kind of device; clearing them afterwards would lose that.
    vfs->blockdev.flags = 0;
    vfs->blockdev.block_size = FF_MIN_SS;
    kx_vfs_blockdev_init(&vfs->blockdev, bdev_obj);
    kx_vfs_fat_init_volume(vfs, 0);
    return vfs;
}

kx_obj_t fat_vfs_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    // Exactly one positional argument, the block device, and no keywords.
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 1, false));
    fs_user_mount_t *vfs = new_volume(args[0]);
    FRESULT res = f_mount(&vfs->fatfs);
    // A blank device still gives an object, since otherwise mount() with mkfs true would have
    // nothing to format. Only this result is deferred; other failures raise at once.
    if (res == FR_NO_FILESYSTEM) {
        vfs->blockdev.flags |= BDEV_NO_FS;
    } else if (res != FR_OK) {
        kx_raise_OSError_fresult(res);
    }
    return KX_OBJ_FROM_PTR(vfs);
}

FRESULT format_volume(fs_user_mount_t *vfs, BYTE fmt) {
    // f_mkfs needs at least one sector of working space, so the buffer is sized for the largest
    // sector and takes that much stack.
    uint8_t work[FF_MAX_SS];
    // FM_SFD puts the filesystem at the start of the device with no partition table. The zeros
    // leave the number of FATs, alignment, root entries and cluster size to the driver.
    MKFS_PARM options = {static_cast<BYTE>(fmt | FM_SFD), 0, 0, 0, 0};
    return f_mkfs(&vfs->fatfs, &options, work, sizeof work);
}

// Formats through a temporary record, so a VfsFat object made earlier for the same device is not
// updated by this.
kx_obj_t fat_vfs_mkfs(kx_obj_t bdev_obj) {
    fs_user_mount_t *vfs = new_volume(bdev_obj);
    FRESULT res = format_volume(vfs, FM_FAT);
    // FM_FAT allows FAT12 and FAT16 only, and the driver aborts when the volume has too many
    // clusters for them; FAT32 is then tried. If that fails too, its result is the one raised.
    if (res == FR_MKFS_ABORTED) {
        res = format_volume(vfs, FM_FAT32);
    }
    check(res);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(fat_vfs_mkfs_fun_obj, fat_vfs_mkfs);
// A static method, so VfsFat.mkfs(bdev) works without first constructing a volume.
KX_DEFINE_CONST_STATICMETHOD_OBJ(fat_vfs_mkfs_obj, &fat_vfs_mkfs_fun_obj);

// ---------------------------------------------------------------------------------------------
// Directory listing: an iterator of (name, type, 0, size) tuples.

struct fat_ilistdir_it_t {
    kx_obj_base_t base;
    kx_obj_t vfs; // keeps the volume alive while the directory is open
    // Names come back in the type of the path argument: str for a str path or none at all, bytes
    // otherwise.
    bool names_are_str;
    // True while dir is an open driver directory; ilistdir_close and iternext go by this flag
    // alone.
    bool open;
    FF_DIR dir;
};

void ilistdir_close(fat_ilistdir_it_t *it) {
    // Reached from the end of the listing and again from __del__. The flag lets only the first
    // call through to f_closedir.
    if (it->open) {
        it->open = false;
        f_closedir(&it->dir);
    }
}

kx_obj_t ilistdir_iternext(kx_obj_t self) {
    auto *it = KX_OBJ_TO_PTR<fat_ilistdir_it_t>(self);
    if (!it->open) {
        return KX_OBJ_STOP_ITERATION;
    }
    FILINFO info;
    FRESULT res = f_readdir(&it->dir, &info);
    if (res != FR_OK || info.fname[0] == '\0') {
        // A damaged directory ends the listing with its error, not as if it were complete.
        ilistdir_close(it);
        if (res != FR_OK) {
            kx_raise_OSError_fresult(res);
        }
        return KX_OBJ_STOP_ITERATION;
    }
    const auto *name = reinterpret_cast<const uint8_t *>(info.fname);
    kx_obj_t items[4] = {
        kx_obj_new_str_of_type(it->names_are_str ? &kx_type_str : &kx_type_bytes, name,
                               std::strlen(info.fname)),
        KX_OBJ_NEW_SMALL_INT((info.fattrib & AM_DIR) ? kModeDirectory : kModeFile),
        KX_OBJ_NEW_SMALL_INT(0),
        new_uint(static_cast<uint32_t>(info.fsize)),
    };
    return kx_obj_new_tuple(4, items);
}

kx_obj_t ilistdir_del(kx_obj_t self) {
    ilistdir_close(KX_OBJ_TO_PTR<fat_ilistdir_it_t>(self));
    return KX_OBJ_NONE;
}
// Bound to __del__ so that a listing abandoned halfway still closes its directory when it is
// collected.
KX_DEFINE_CONST_FUN_OBJ_1(ilistdir_del_obj, ilistdir_del);

const kx_rom_map_elem_t ilistdir_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR___del__), KX_ROM_PTR(&ilistdir_del_obj)},
};
KX_DEFINE_CONST_DICT(ilistdir_locals_dict, ilistdir_locals_dict_table);

KX_DEFINE_CONST_OBJ_TYPE(fat_ilistdir_type, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         ilistdir_iternext, locals_dict, &ilistdir_locals_dict);

kx_obj_t fat_vfs_ilistdir(size_t n_args, const kx_obj_t *args) {
    fs_user_mount_t *vfs = vfs_of(args[0]);
    kx_obj_t path = n_args > 1 ? args[1] : KX_OBJ_EMPTY_STR;
    const char *text = kx_vfs_path_str(path);
    auto *it = static_cast<fat_ilistdir_it_t *>(
        kx_obj_malloc_with_finaliser_helper(sizeof(fat_ilistdir_it_t), &fat_ilistdir_type));
    it->vfs = args[0];
    it->names_are_str = kx_obj_is_str(path);
    check(f_opendir(&vfs->fatfs, &it->dir, text));
    it->open = true;
    return KX_OBJ_FROM_PTR(it);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

// ---------------------------------------------------------------------------------------------
// Changing the tree.

kx_obj_t fat_vfs_mkdir(kx_obj_t self, kx_obj_t path) {
    fs_user_mount_t *vfs = vfs_of(self);
    require_python_write_access(vfs);
    check_room(f_mkdir(&vfs->fatfs, kx_vfs_path_str(path)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

// remove (want_dir false) and rmdir (true): the kind of the entry is checked first.
kx_obj_t remove_entry(kx_obj_t self, kx_obj_t path, bool want_dir) {
    fs_user_mount_t *vfs = vfs_of(self);
    require_python_write_access(vfs);
    const char *text = kx_vfs_path_str(path);
    FILINFO info;
    check(f_stat(&vfs->fatfs, text, &info));
    bool is_dir = (info.fattrib & AM_DIR) != 0;
    if (is_dir != want_dir) {
        kx_raise_OSError(want_dir ? kEnotdir : KX_EISDIR);
    }
    check(f_unlink(&vfs->fatfs, text));
    return KX_OBJ_NONE;
}

kx_obj_t fat_vfs_remove(kx_obj_t self, kx_obj_t path) {
    return remove_entry(self, path, false);
}
KX_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

kx_obj_t fat_vfs_rmdir(kx_obj_t self, kx_obj_t path) {
    return remove_entry(self, path, true);
}
KX_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

kx_obj_t fat_vfs_rename(kx_obj_t self, kx_obj_t old_path, kx_obj_t new_path) {
    fs_user_mount_t *vfs = vfs_of(self);
    require_python_write_access(vfs);
    const char *from = kx_vfs_path_str(old_path);
    const char *to = kx_vfs_path_str(new_path);
    FRESULT res = f_rename(&vfs->fatfs, from, to);
    if (res == FR_EXIST) {
        // Replace an existing file (a directory in the way stays, as EISDIR).
        FILINFO info;
        if (f_stat(&vfs->fatfs, to, &info) == FR_OK && (info.fattrib & AM_DIR)) {
            kx_raise_OSError(KX_EISDIR);
        }
        check(f_unlink(&vfs->fatfs, to));
        res = f_rename(&vfs->fatfs, from, to);
    }
    check_room(res);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

kx_obj_t fat_vfs_chdir(kx_obj_t self, kx_obj_t path) {
    check(f_chdir(&vfs_of(self)->fatfs, kx_vfs_path_str(path)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

kx_obj_t fat_vfs_getcwd(kx_obj_t self) {
    char buf[kCwdMax];
    // The path is written to a stack buffer and copied into a Python string, so nothing refers to
    // buf after the return.
    check(f_getcwd(&vfs_of(self)->fatfs, buf, sizeof buf));
    return kx_obj_new_str_from_cstr(buf);
}
KX_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

// ---------------------------------------------------------------------------------------------
// stat, statvfs, utime.

kx_obj_t stat_tuple(kx_int_t mode, uint64_t size, uint64_t time) {
    kx_obj_t t = new_uint(time);
    kx_obj_t zero = KX_OBJ_NEW_SMALL_INT(0);
    kx_obj_t items[10] = {KX_OBJ_NEW_SMALL_INT(mode), zero, zero, zero, zero, zero, new_uint(size), t, t, t};
    return kx_obj_new_tuple(10, items);
}

kx_obj_t fat_vfs_stat(kx_obj_t self, kx_obj_t path) {
    const char *text = kx_vfs_path_str(path);
    if (text[0] == '\0' || std::strcmp(text, "/") == 0) {
        return stat_tuple(kModeDirectory, 0, kSecondsFrom1970To2000);
    }
    FILINFO info;
    check(f_stat(&vfs_of(self)->fatfs, text, &info));
    kx_int_t mode = (info.fattrib & AM_DIR) ? kModeDirectory : kModeFile;
    return stat_tuple(mode, static_cast<uint32_t>(info.fsize), seconds_since_1970(info.fdate, info.ftime));
}
KX_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

kx_obj_t fat_vfs_statvfs(kx_obj_t self, kx_obj_t path) {
    FATFS *fatfs = &vfs_of(self)->fatfs;
    DWORD free_clusters = 0;
    // Comes before the fields of fatfs are read, because f_getfree mounts the volume if it is not
    // mounted yet and so fills them in.
    check(f_getfree(fatfs, &free_clusters));
    // Cluster size in bytes, given as both block size and fragment size, so the counts that follow
    // are in clusters. With 8 sectors per cluster and FF_MIN_SS at 512 it is 4096.
    kx_obj_t cluster = new_uint(static_cast<uint64_t>(fatfs->csize) * FF_MIN_SS);
    kx_obj_t free_obj = new_uint(free_clusters);
    kx_obj_t zero = KX_OBJ_NEW_SMALL_INT(0);
    // The first two FAT entries are reserved and stand for no cluster, hence the 2 taken off. path
    // plays no part: the figures are for the whole volume.
    kx_obj_t items[10] = {cluster, cluster, new_uint(fatfs->n_fatent - 2),   free_obj, free_obj, zero, zero,
                          zero,    zero,    KX_OBJ_NEW_SMALL_INT(FF_MAX_LFN)};
    return kx_obj_new_tuple(10, items);
}
KX_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

// A time given to utime: an int, read as seconds since 1970 (negative: before the FAT epoch).
uint64_t seconds_arg(kx_obj_t value) {
    if (!kx_obj_is_int(value)) {
        kx_raise_TypeError_int_conversion(value);
    }
    if (kx_obj_int_sign(value) < 0) {
        // A negative time becomes 0, which fat_date_time then clamps to the start of 1980.
        return 0;
    }
    // Only the low 32 bits count, so a larger value wraps instead of raising.
    return static_cast<uint32_t>(kx_obj_get_int_truncated(value));
}

kx_obj_t fat_vfs_utime(kx_obj_t self, kx_obj_t path, kx_obj_t times) {
    fs_user_mount_t *vfs = vfs_of(self);
    if (!kx_obj_is_exact_type(times, &kx_type_tuple)) {
        kx_raise_type_arg(&kx_type_TypeError, times);
    }
    kx_obj_t *items = nullptr;
    kx_obj_get_array_fixed_n(times, 2, &items);
    uint64_t mtime = seconds_arg(items[0]);
    seconds_arg(items[1]);
    FILINFO info = {};
    fat_date_time(mtime, &info.fdate, &info.ftime);
    check(f_utime(&vfs->fatfs, kx_vfs_path_str(path), &info));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// ---------------------------------------------------------------------------------------------
// mount, umount, open, and the properties.

kx_obj_t fat_vfs_mount(kx_obj_t self, kx_obj_t readonly, kx_obj_t mkfs) {
    fs_user_mount_t *vfs = vfs_of(self);
    // Python and the USB host take opposite sides: read-only for Python means writable over USB.
    // This must precede the formatting below, since the driver asks protection_status whether it
    // may write.
    filesystem_set_writable_by_usb(vfs, kx_obj_is_true(readonly));
    if (vfs->blockdev.flags & BDEV_NO_FS) {
        if (!kx_obj_is_true(mkfs)) {
            kx_raise_OSError(KX_ENODEV);
        }
        check(format_volume(vfs, FM_FAT));
        // Cleared only after formatting succeeded, so a failed attempt leaves the volume marked
        // and mount() can be tried again. The cast brings the complement, an int after promotion,
        // back to the width of flags.
        vfs->blockdev.flags &= static_cast<uint16_t>(~BDEV_NO_FS);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(fat_vfs_mount_obj, fat_vfs_mount);

kx_obj_t fat_vfs_umount(kx_obj_t self) {
    // Touches neither the device nor the record, so the object remains usable and can be mounted
    // again.
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

kx_obj_t fat_vfs_open(kx_obj_t self, kx_obj_t path, kx_obj_t mode) {
    // self is passed on because the file object stores it to keep the volume alive.
    return kx_vfs_fat_file_open(self, path, mode);
}
KX_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);

kx_obj_t fat_vfs_get_readonly(kx_obj_t self) {
    return kx_obj_new_bool(!filesystem_is_writable_by_python(vfs_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_readonly_obj, fat_vfs_get_readonly);

kx_obj_t fat_vfs_get_label(kx_obj_t self) {
    char label[kLabelMax];
    // The null pointer stands for the volume serial number, which is not wanted.
    check(f_getlabel(&vfs_of(self)->fatfs, label, nullptr));
    return kx_obj_new_str_from_cstr(label);
}
KX_DEFINE_CONST_FUN_OBJ_1(fat_vfs_get_label_obj, fat_vfs_get_label);

kx_obj_t fat_vfs_set_label(kx_obj_t self, kx_obj_t label) {
    fs_user_mount_t *vfs = vfs_of(self);
    require_python_write_access(vfs);
    FRESULT res = f_setlabel(&vfs->fatfs, kx_obj_str_get_str(label));
    // A refusal by the driver itself is raised with a text message; the check above raises plain
    // EROFS, and other results go through the errno table.
    if (res == FR_WRITE_PROTECTED) {
        kx_raise_OSError_msg(KX_ERROR_TEXT("Read-only filesystem"));
    }
    check(res);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(fat_vfs_set_label_obj, fat_vfs_set_label);

// A property in read-only memory: the layout of kx_obj_property_t with constant accessors.
struct rom_property_t {
    kx_obj_base_t base;
    kx_rom_obj_t proxy[3];
};
// The runtime reads these constants as kx_obj_property_t, so the two must stay the same size and
// keep their fields in the same order.
static_assert(sizeof(rom_property_t) == sizeof(kx_obj_property_t));

// The three slots are getter, setter and deleter, with None for an operation that is not offered:
// readonly can only be read, while label can also be assigned.
constexpr rom_property_t fat_vfs_readonly_obj = {
    {&kx_type_property},
    {KX_ROM_PTR(&fat_vfs_get_readonly_obj), KX_ROM_IMMEDIATE(KX_OBJ_NONE), KX_ROM_IMMEDIATE(KX_OBJ_NONE)}};
constexpr rom_property_t fat_vfs_label_obj = {
    {&kx_type_property},
    {KX_ROM_PTR(&fat_vfs_get_label_obj), KX_ROM_PTR(&fat_vfs_set_label_obj), KX_ROM_IMMEDIATE(KX_OBJ_NONE)}};

const kx_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_mkfs), KX_ROM_PTR(&fat_vfs_mkfs_obj)},
    {KX_ROM_QSTR(KX_QSTR_open), KX_ROM_PTR(&fat_vfs_open_obj)},
    {KX_ROM_QSTR(KX_QSTR_ilistdir), KX_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {KX_ROM_QSTR(KX_QSTR_mkdir), KX_ROM_PTR(&fat_vfs_mkdir_obj)},
    {KX_ROM_QSTR(KX_QSTR_rmdir), KX_ROM_PTR(&fat_vfs_rmdir_obj)},
    {KX_ROM_QSTR(KX_QSTR_chdir), KX_ROM_PTR(&fat_vfs_chdir_obj)},
    {KX_ROM_QSTR(KX_QSTR_getcwd), KX_ROM_PTR(&fat_vfs_getcwd_obj)},
    {KX_ROM_QSTR(KX_QSTR_remove), KX_ROM_PTR(&fat_vfs_remove_obj)},
    {KX_ROM_QSTR(KX_QSTR_rename), KX_ROM_PTR(&fat_vfs_rename_obj)},
    {KX_ROM_QSTR(KX_QSTR_stat), KX_ROM_PTR(&fat_vfs_stat_obj)},
    {KX_ROM_QSTR(KX_QSTR_statvfs), KX_ROM_PTR(&fat_vfs_statvfs_obj)},
    {KX_ROM_QSTR(KX_QSTR_mount), KX_ROM_PTR(&fat_vfs_mount_obj)},
    {KX_ROM_QSTR(KX_QSTR_umount), KX_ROM_PTR(&fat_vfs_umount_obj)},
    {KX_ROM_QSTR(KX_QSTR_utime), KX_ROM_PTR(&fat_vfs_utime_obj)},
    {KX_ROM_QSTR(KX_QSTR_readonly), KX_ROM_PTR(&fat_vfs_readonly_obj)},
    {KX_ROM_QSTR(KX_QSTR_label), KX_ROM_PTR(&fat_vfs_label_obj)},
};
KX_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

// The import system's stat, straight from the driver: no Python objects are made.
kx_import_stat_t fat_vfs_import_stat(kx_obj_t self, const char *path) {
    FILINFO info;
    FRESULT res = f_stat(&vfs_of(self)->fatfs, path, &info);
    if (res == FR_INTERRUPTED) {
        kx_handle_pending(true); // a Ctrl-C during an import, not a missing module
    }
    if (res != FR_OK) {
        return KX_IMPORT_STAT_NO_EXIST;
    }
    return (info.fattrib & AM_DIR) ? KX_IMPORT_STAT_DIR : KX_IMPORT_STAT_FILE;
}

constexpr kx_vfs_proto_t fat_vfs_proto = {KX_QSTR_protocol_vfs, fat_vfs_import_stat};

} // namespace

// One constant table serves all volumes; the functions tell them apart by the drv handle alone.
const FF_DISK_OPS kx_vfs_fat_disk_ops = {disk_read, disk_write, disk_ioctl};

void kx_vfs_fat_init_volume(fs_user_mount_t *vfs, uint8_t part) {
    // Set here as well as by the allocator, because a static record does not come from
    // kx_obj_malloc.
    vfs->base.type = &kx_fat_vfs_type;
    // Must come before the assignments below, which it would wipe out. It discards any earlier
    // mount state, but leaves blockdev alone.
    std::memset(&vfs->fatfs, 0, sizeof vfs->fatfs);
    vfs->fatfs.disk = &kx_vfs_fat_disk_ops;
    // The disk functions cast this handle back to the record, so the record must stay at the same
    // address for as long as the driver uses it.
    vfs->fatfs.drv = vfs;
    vfs->fatfs.part = part;
}

KX_DEFINE_CONST_OBJ_TYPE(kx_fat_vfs_type, KX_QSTR_VfsFat, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         fat_vfs_make_new, protocol, &fat_vfs_proto, locals_dict, &fat_vfs_locals_dict);
