// What the FAT driver's source files share: on-disk layout constants, little-endian field
// access, and the volume, directory and name helpers each file provides to the others.
#pragma once

#include <cstring>

#include "lib/oofatfs/ff.h"

namespace ff {

constexpr UINT SS = FF_MAX_SS;            // sector size
constexpr UINT SZDIRE = 32;               // directory entry size
constexpr DWORD MAX_DIR_BYTES = 0x200000; // a directory holds at most 65536 entries
constexpr FSIZE_t MAX_FILE_SIZE = 0xFFFFFFFFu;
constexpr LBA_t NO_SECTOR = (LBA_t)-1;

// Boot sector (BPB) fields.
constexpr UINT BS_JmpBoot = 0, BS_OEMName = 3, BPB_BytsPerSec = 11, BPB_SecPerClus = 13, BPB_RsvdSecCnt = 14,
               BPB_NumFATs = 16, BPB_RootEntCnt = 17, BPB_TotSec16 = 19, BPB_Media = 21, BPB_FATSz16 = 22,
               BPB_SecPerTrk = 24, BPB_NumHeads = 26, BPB_HiddSec = 28, BPB_TotSec32 = 32;
constexpr UINT BS_DrvNum = 36, BS_BootSig = 38, BS_VolID = 39, BS_VolLab = 43, BS_FilSysType = 54,
               BS_BootCode = 62;
constexpr UINT BPB_FATSz32 = 36, BPB_ExtFlags32 = 40, BPB_FSVer32 = 42, BPB_RootClus32 = 44,
               BPB_FSInfo32 = 48, BPB_BkBootSec32 = 50, BS_DrvNum32 = 64, BS_BootSig32 = 66, BS_VolID32 = 67,
               BS_VolLab32 = 71, BS_FilSysType32 = 82, BS_BootCode32 = 90;
constexpr UINT BS_55AA = 510;
constexpr UINT MBR_Table = 446, SZ_PTE = 16; // partition table and entry size
constexpr UINT PTE_System = 4, PTE_StLba = 8, PTE_SizLba = 12;

// FSInfo fields and signatures.
constexpr UINT FSI_LeadSig = 0, FSI_StrucSig = 484, FSI_Free_Count = 488, FSI_Nxt_Free = 492,
               FSI_TrailSig = 508;
constexpr DWORD FSI_LEAD = 0x41615252, FSI_STRUC = 0x61417272, FSI_TRAIL = 0xAA550000;
// FATFS::fsi_flag bits.
constexpr BYTE FSI_DIRTY = 0x01;   // the counts changed since FSInfo was last written
constexpr BYTE FSI_DISK_OK = 0x02; // FSInfo on disk holds a count that is still right

// Directory entry fields.
constexpr UINT DIR_Name = 0, DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime10 = 13, DIR_CrtTime = 14,
               DIR_CrtDate = 16, DIR_LstAccDate = 18, DIR_FstClusHI = 20, DIR_WrtTime = 22, DIR_WrtDate = 24,
               DIR_FstClusLO = 26, DIR_FileSize = 28;
// Long-name entry fields.
constexpr UINT LDIR_Ord = 0, LDIR_Attr = 11, LDIR_Type = 12, LDIR_Chksum = 13, LDIR_FstClusLO = 26;
constexpr BYTE LLEF = 0x40;   // last (first stored) long-name entry of a name
constexpr BYTE DDEM = 0xE5;   // deleted entry marker
constexpr BYTE RDDEM = 0x05;  // a name that really starts with 0xE5
constexpr BYTE AM_VOL = 0x08; // volume label
constexpr BYTE AM_LFN = 0x0F; // long-name entry
constexpr BYTE AM_MASK = 0x3F;
constexpr BYTE NTRES_LOWER_BODY = 0x08, NTRES_LOWER_EXT = 0x10;
constexpr UINT LFN_CHARS_PER_ENTRY = 13;

// FIL::flag state bits (above the FA_ mode bits).
constexpr BYTE FA_MODIFIED = 0x40; // size, chain or data changed: the entry needs updating
constexpr BYTE FA_DIRTY = 0x80;    // buf differs from the disk

// Name status (FF_DIR::fn[NSFLAG]).
constexpr UINT NSFLAG = 11;
constexpr BYTE NS_LOSS = 0x01;   // the short name is a lossy conversion: it needs a ~N tail
constexpr BYTE NS_LFN = 0x02;    // the name needs long-name entries
constexpr BYTE NS_LAST = 0x04;   // last segment of the path
constexpr BYTE NS_BODY = 0x08;   // the short name's body is in lower case
constexpr BYTE NS_EXT = 0x10;    // the short name's extension is in lower case
constexpr BYTE NS_DOT = 0x20;    // "." or ".."
constexpr BYTE NS_NONAME = 0x80; // the path names the starting directory itself

inline WORD ld_word(const BYTE *p) {
    return (WORD)(p[0] | p[1] << 8);
}
inline DWORD ld_dword(const BYTE *p) {
    return (DWORD)p[0] | (DWORD)p[1] << 8 | (DWORD)p[2] << 16 | (DWORD)p[3] << 24;
}
inline void st_word(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
inline void st_dword(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// ---- ff_volume.cpp: device, window, FAT and chains -------------------------------------
FRESULT disk_read(FATFS *fs, BYTE *buff, LBA_t sector, UINT count);
FRESULT disk_write(FATFS *fs, const BYTE *buff, LBA_t sector, UINT count);
DSTATUS disk_status(FATFS *fs, bool initialise);

FRESULT sync_window(FATFS *fs);
FRESULT move_window(FATFS *fs, LBA_t sector);
FRESULT sync_fs(FATFS *fs); // window, FSInfo and the device's own cache

// Mounts fs if needed; `write` asks for write access (FR_WRITE_PROTECTED when refused).
FRESULT find_volume(FATFS *fs, bool write);
// Checks that an open object still belongs to its mounted volume.
FRESULT validate(const FFOBJID *obj, bool write);

constexpr DWORD FAT_EOC = 0x0FFFFFFF; // get_fat's end-of-chain value
constexpr DWORD FAT_BAD = 0x0FFFFFF7;
constexpr DWORD FAT_DISK_ERR = 0xFFFFFFFF;
// Entry of cluster clst: 0 free, 2..n_fatent-1 next cluster, FAT_EOC (or any other value
// >= n_fatent) end of chain; 1 for a cluster number out of range, FAT_DISK_ERR on disk error.
DWORD get_fat(FATFS *fs, DWORD clst);
FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val);
// Appends a cluster after clst (0: starts a new chain), or returns clst's successor if it has
// one. Returns the cluster, 0 when the volume is full, 1 on a broken chain, FAT_DISK_ERR.
DWORD create_chain(FATFS *fs, DWORD clst);
// Frees the chain from clst; with pclst != 0 marks pclst as the new end first.
FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst);
// Zero-fills a cluster through the window, which is left holding its first sector.
FRESULT dir_clear(FATFS *fs, DWORD clst);
inline LBA_t clst2sect(const FATFS *fs, DWORD clst) {
    return fs->database + (LBA_t)fs->csize * (clst - 2);
}
// The start cluster by which the root directory is named: 0 on FAT12/16 (fixed region).
inline DWORD root_sclust(const FATFS *fs) {
    return fs->fs_type == FS_FAT32 ? fs->dirbase : 0;
}
DWORD ld_clust(const FATFS *fs, const BYTE *dir);
void st_clust(const FATFS *fs, BYTE *dir, DWORD cl);

// ---- ff_unicode.cpp: code page 437, case and UTF-8 -------------------------------------
WCHAR oem2uni(BYTE oem);    // 0 for an unused code
BYTE uni2oem(DWORD uni);    // 0 when the character is not in the code page
DWORD wtoupper(DWORD uni);  // simple upper case of a code point
BYTE oem_tolower(BYTE oem); // lower case of a code page character (itself if it has none)
// Decodes one UTF-8 character from *p, advancing it; 0xFFFFFFFF on a malformed sequence.
DWORD utf8_decode(const TCHAR **p);
// Appends code point c to buf[*pos], keeping room for the terminator within len; false if full.
bool utf8_put(TCHAR *buf, UINT len, UINT *pos, DWORD c);
// Converts n UTF-16 units (surrogate pairs combined, strays as '?') to a terminated string.
bool utf16_to_utf8(const WCHAR *src, UINT n, TCHAR *buf, UINT len);

// ---- ff_dir.cpp: names and directories --------------------------------------------------
extern WCHAR lfn_buf[FF_MAX_LFN + 1]; // the name being looked up, created or read
extern UINT lfn_len;

FRESULT dir_sdi(FF_DIR *dp, DWORD ofs);          // set the cursor to byte offset ofs
FRESULT dir_next(FF_DIR *dp, bool stretch);      // next entry; FR_NO_FILE at the end
BYTE *dir_entry(FF_DIR *dp);                     // the current entry (the window must hold it)
FRESULT dir_find(FF_DIR *dp);                    // find dp->fn / lfn_buf; FR_NO_FILE if absent
FRESULT dir_read(FF_DIR *dp, bool volume_label); // next object; FR_NO_FILE at the end
FRESULT dir_register(FF_DIR *dp);                // create the entries for dp->fn / lfn_buf
FRESULT dir_remove(FF_DIR *dp);                  // delete the current object's entries
FRESULT dir_alloc(FF_DIR *dp, UINT n_ent);       // find n_ent free entries in a row
// Parses the next path segment into lfn_buf and dp->fn, advancing *path.
FRESULT create_name(FF_DIR *dp, const TCHAR **path);
// Resolves path from the root or the current directory. On FR_OK dp is at the entry (or has
// NS_NONAME set); on FR_NO_FILE the last segment is absent and dp->fn holds it.
FRESULT follow_path(FF_DIR *dp, const TCHAR *path);
// Fills fno for the object at dp (found by dir_read or dir_find). Names are always usable in a
// path: a damaged short name gets '_' for separators, a damaged long name gives way to it.
FRESULT get_fileinfo(FF_DIR *dp, FILINFO *fno);
// Start cluster of the directory dp's entry names (the root if the entry says 0).
DWORD dir_sclust_of(FF_DIR *dp);
BYTE sum_sfn(const BYTE *sfn);
// Sets the new-entry time stamps (creation and modification) of a short-name entry.
void stamp_new_entry(BYTE *dir, DWORD tm);

} // namespace ff
