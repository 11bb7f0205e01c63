// FAT12/FAT16/FAT32 volume driver.
//
// Reads and writes FAT volumes with long file names (VFAT entries) on any block device described
// by diskio.h. All state lives in caller-provided objects: the volume (FATFS, which holds the
// volume's one-sector window used for FAT and directory sectors), open files (FIL, each with its
// own data-sector buffer) and open directories (FF_DIR). The driver never allocates; long names
// are built in one static buffer, so calls must not run concurrently (the driver is not
// re-entrant). Names at the interface are UTF-8; short names on disk use code page 437.
//
// Paths use '/' (or '\\'); a leading '/' starts at the root, anything else at the volume's
// current directory (f_chdir). Every call that takes a FATFS mounts the volume on demand, so a
// volume formatted by f_mkfs or replaced underneath (the device reporting STA_NOINIT) is picked
// up by the next call. On-disk structures, write ordering and what survives a power cut are
// described in DESIGN.md.
#pragma once

#include "lib/oofatfs/diskio.h"

// ------------------------------------------------------------------------------------------
// Configuration (fixed at build time).
#define FF_MIN_SS 512 // sector size, bytes: the only one supported
#define FF_MAX_SS 512
#define FF_USE_LFN 1      // long file names, one static buffer
#define FF_MAX_LFN 255    // longest name, UTF-16 code units
#define FF_LFN_UNICODE 2  // names at the interface are UTF-8
#define FF_CODE_PAGE 437  // short names
#define FF_FS_RPATH 2     // relative paths, f_chdir and f_getcwd
#define FF_USE_LABEL 1    // f_getlabel / f_setlabel
#define FF_USE_FASTSEEK 1 // cluster link maps (f_lseek with CREATE_LINKMAP)
#define FF_USE_MKFS 1     // f_mkfs
#define FF_FS_MINIMIZE 0  // every call is present
#define FF_FS_READONLY 0
#define FF_FS_EXFAT 0               // exFAT volumes are not supported (they mount as FR_NO_FILESYSTEM)
#define FF_FS_LOCK 0                // no file locking: the caller keeps a file from being opened twice
#define FF_FS_NORTC 0               // time stamps come from get_fattime()
#define FF_LFN_BUF (FF_MAX_LFN * 3) // bytes of a UTF-8 name (every UTF-16 unit gives <= 3 bytes)
#define FF_SFN_BUF 36               // bytes of a UTF-8 short name (12 characters of <= 3 bytes)

typedef char TCHAR;
typedef QWORD FSIZE_t; // file sizes and offsets (FAT itself caps files at 4 GiB - 1)

// ------------------------------------------------------------------------------------------
// Results. The numbering is part of the interface (callers map it through a table).
enum FRESULT {
    FR_OK = 0,              // success
    FR_DISK_ERR,            // the block device failed
    FR_INT_ERR,             // the volume's structures are inconsistent
    FR_NOT_READY,           // the device is not ready
    FR_NO_FILE,             // no such file
    FR_NO_PATH,             // no such directory on the path
    FR_INVALID_NAME,        // the path or name is malformed
    FR_DENIED,              // refused: directory full or not empty, read-only file, volume full
    FR_EXIST,               // the name is taken
    FR_INVALID_OBJECT,      // the file or directory object is not open (or its volume is gone)
    FR_WRITE_PROTECTED,     // the device refuses writes
    FR_INVALID_DRIVE,       // the volume has no block device
    FR_NOT_ENABLED,         // the volume is not mounted
    FR_NO_FILESYSTEM,       // no FAT volume found
    FR_MKFS_ABORTED,        // f_mkfs cannot make the requested format on this device
    FR_TIMEOUT,             // interrupted: ff_interrupted() asked a long call to stop (FR_INTERRUPTED)
    FR_LOCKED,              // (unused: no locking)
    FR_NOT_ENOUGH_CORE,     // a caller-supplied buffer is too small
    FR_TOO_MANY_OPEN_FILES, // (unused: no locking)
    FR_INVALID_PARAMETER,   // a parameter is out of range
};

// What a call that stopped because ff_interrupted() said so returns. It stops only where
// nothing is half-changed: between directory entries of a lookup or listing, between the
// clusters of a read, a write or a seek, in a free-space count.
constexpr FRESULT FR_INTERRUPTED = FR_TIMEOUT;
// f_open modes.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// File attributes (FILINFO.fattrib).
#define AM_RDO 0x01 // read only
#define AM_HID 0x02 // hidden
#define AM_SYS 0x04 // system
#define AM_DIR 0x10 // directory
#define AM_ARC 0x20 // archive

// Volume types (FATFS.fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// f_mkfs formats (MKFS_PARM.fmt).
#define FM_FAT 0x01   // FAT12 or FAT16
#define FM_FAT32 0x02 // FAT32
#define FM_EXFAT 0x04 // exFAT (not supported)
#define FM_ANY 0x07
#define FM_SFD 0x08 // no partition table: the volume starts at sector 0

// f_lseek offset that builds the file's cluster link map instead of seeking.
#define CREATE_LINKMAP ((FSIZE_t)0 - 1)

// ------------------------------------------------------------------------------------------
// Objects.

// A mounted volume. The owner sets `disk`, `drv` and `part` before the first call; the rest is
// the driver's.
struct FATFS {
    const FF_DISK_OPS *disk; // block-device operations
    void *drv;               // handle passed to them
    BYTE part;               // 0: unpartitioned or the first FAT partition; 1-4: that MBR entry

    BYTE fs_type;        // FS_FAT12/16/32, 0 while not mounted
    BYTE n_fats;         // FAT copies that are kept in step (1 or 2)
    BYTE wflag;          // win differs from the disk
    BYTE fsi_flag;       // FAT32 FSInfo state (FSI_* in ff_internal.h)
    WORD id;             // mount generation: objects opened under another one are stale
    WORD csize;          // sectors per cluster
    WORD n_rootdir;      // entries of the fixed root directory (FAT12/16)
    WORD fsi_sector;     // FSInfo sector (FAT32, relative to volbase), 0 if none
    WORD bkboot;         // backup boot sector (FAT32, relative to volbase), 0 if none
    DWORD last_clst;     // allocation hint: the search for a free cluster starts after it
    DWORD free_clst;     // free clusters, 0xFFFFFFFF while unknown
    DWORD cdir;          // start cluster of the current directory (root: see DESIGN.md)
    DWORD n_fatent;      // clusters + 2 (FAT entries in use)
    DWORD fsize;         // sectors per FAT
    LBA_t volbase;       // first sector of the volume
    LBA_t fatbase;       // first sector of the (first) FAT
    LBA_t dirbase;       // FAT12/16: first root directory sector; FAT32: root directory cluster
    LBA_t database;      // first sector of cluster 2
    LBA_t winsect;       // sector held in win, (LBA_t)-1 for none
    BYTE win[FF_MAX_SS]; // the volume's sector window (FAT, directory and boot sectors)
};

// What files and directories share: where the object lives.
struct FFOBJID {
    FATFS *fs;       // null while not open
    WORD id;         // fs->id at open time
    BYTE attr;       // attributes
    BYTE stat;       // directories: an error f_readdir reports at its next call (FR_OK: none)
    DWORD sclust;    // first cluster (0: empty file, or the fixed root directory)
    FSIZE_t objsize; // file size in bytes (files only)
};

// An open file.
struct FIL {
    FFOBJID obj;
    BYTE flag;      // FA_READ/FA_WRITE and the FA_MODIFIED/FA_DIRTY state bits
    BYTE err;       // sticky error: once set, every call answers it
    FSIZE_t fptr;   // position
    DWORD clust;    // cluster of the position (of the byte before it at a cluster boundary)
    LBA_t sect;     // sector held in buf, 0 for none
    LBA_t dir_sect; // sector of the file's directory entry
    WORD dir_ofs;   // byte offset of that entry in its sector
    // Cluster link map for fast seeking in files opened without FA_WRITE, or null. The owner
    // stores the table's length in DWORDs in cltbl[0]; f_lseek(fp, CREATE_LINKMAP) fills it
    // with (run length, first cluster) pairs and a 0, or, when it is too short, returns
    // FR_NOT_ENOUGH_CORE with the length it needs in cltbl[0].
    DWORD *cltbl;
    BYTE buf[FF_MAX_SS]; // the file's data-sector buffer
};

// An open directory (also the driver's cursor while it walks one).
struct FF_DIR {
    FFOBJID obj;
    DWORD dptr;      // byte offset of the current entry
    DWORD clust;     // its cluster (0 in the fixed root directory)
    LBA_t sect;      // its sector, 0 at the end of the directory
    DWORD blk_ofs;   // offset of the first entry of the current object (its first LFN entry)
    DWORD blk_clust; // cluster and sector of that entry
    LBA_t blk_sect;
    BYTE fn[12]; // short name being looked up or created, then name-status flags
    // Watch for a cluster chain that comes back on itself: a mark cluster, and the steps taken
    // since it was set out of the span after which it moves on (see dir_next).
    DWORD loop_mark;
    WORD loop_steps, loop_span;
};

// What f_stat and f_readdir report.
struct FILINFO {
    FSIZE_t fsize;                 // size (0 for directories)
    WORD fdate;                    // modification date: year-1980 << 9 | month << 5 | day
    WORD ftime;                    // modification time: hour << 11 | minute << 5 | second / 2
    BYTE fattrib;                  // AM_* bits
    TCHAR altname[FF_SFN_BUF + 1]; // the short name
    TCHAR fname[FF_LFN_BUF + 1];   // the name (long if there is one); "" at the end of a listing
};

// f_mkfs options. Zero fields take the defaults noted.
struct MKFS_PARM {
    BYTE fmt;      // FM_* bits (0: FM_ANY)
    BYTE n_fat;    // FAT copies, 1 or 2 (0: 1)
    UINT align;    // data area alignment in sectors, a power of two (0: the device's erase block)
    UINT n_root;   // FAT12/16 root directory entries (0: 512)
    DWORD au_size; // cluster size in bytes, a power of two from 512 to 32768 (0: automatic)
};

// ------------------------------------------------------------------------------------------
// Calls.

FRESULT f_mount(FATFS *fs); // (re)mount now; later calls also mount on demand

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw); // a full volume gives a short count
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp); // cut the file at the current position
FRESULT f_sync(FIL *fp);

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path);
FRESULT f_closedir(FF_DIR *dp);
FRESULT f_readdir(FF_DIR *dp, FILINFO *fno); // fno null rewinds; "." and ".." are not reported

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno); // sets fdate/ftime

FRESULT f_getfree(FATFS *fs, DWORD *nclst);
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn); // label: 34 bytes; either may be null
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);       // "" removes the label

// Formats the volume's device: inside MBR partition fs->part when it is 1-4 (sector 0 is left
// alone), else the whole device (FM_SFD) or one partition it creates. work (len bytes, at least
// one sector) is scratch space; null uses the volume's window. The volume is left unmounted.
FRESULT f_mkfs(FATFS *fs, const MKFS_PARM *opt, void *work, UINT len);

inline FSIZE_t f_tell(const FIL *fp) {
    return fp->fptr;
}
inline FSIZE_t f_size(const FIL *fp) {
    return fp->obj.objsize;
}
inline bool f_eof(const FIL *fp) {
    return fp->fptr >= fp->obj.objsize;
}
inline BYTE f_error(const FIL *fp) {
    return fp->err;
}
inline FRESULT f_rewind(FIL *fp) {
    return f_lseek(fp, 0);
}
inline FRESULT f_rewinddir(FF_DIR *dp) {
    return f_readdir(dp, nullptr);
}

// Supplied by the system (weak defaults in ffsystem.cpp):
// the time stamp for writes, (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 |
// minute << 5 | second / 2;
DWORD get_fattime(void);
// and the serial number for a new volume;
DWORD make_volid(void);
// and whether the caller wants long calls to stop (a Ctrl-C is waiting): polled between the
// steps named at FR_INTERRUPTED.
bool ff_interrupted(void);
