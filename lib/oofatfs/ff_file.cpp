// Files for the FAT driver: open, read, write, seek (with cluster link maps), truncate, sync
// and close.
//
// A file keeps one sector of its data in its own buffer (FIL::buf); whole sectors are moved
// straight between the caller's memory and the disk. Writing allocates clusters as the file
// grows; the directory entry (size, first cluster, time stamp) is rewritten only by f_sync,
// f_close and f_truncate, after the data and the FAT changes are on the disk, so the entry
// never points at clusters the disk does not yet show as the file's.
#include "lib/oofatfs/ff_internal.h"

namespace ff {
namespace {

FRESULT abort_file(FIL *fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

FRESULT flush_buf(FIL *fp) {
    if (!(fp->flag & FA_DIRTY)) return FR_OK;
    FRESULT res = disk_write(fp->obj.fs, fp->buf, fp->sect, 1);
    if (res == FR_OK) fp->flag &= (BYTE)~FA_DIRTY;
    return res;
}

// Makes buf hold sector sect: read from the disk, or zeroed when it holds nothing yet.
FRESULT load_buf(FIL *fp, LBA_t sect, bool read) {
    if (fp->sect == sect) return FR_OK;
    FRESULT res = flush_buf(fp);
    if (res != FR_OK) return res;
    if (read) {
        res = disk_read(fp->obj.fs, fp->buf, sect, 1);
        if (res != FR_OK) {
            fp->sect = 0;
            return res;
        }
    } else {
        std::memset(fp->buf, 0, SS);
    }
    fp->sect = sect;
    return FR_OK;
}

bool use_linkmap(const FIL *fp) {
    return fp->cltbl != nullptr && !(fp->flag & FA_WRITE);
}

// Cluster holding byte ofs, from the link map: {size, (run length, first cluster)..., 0}.
DWORD linkmap_cluster(const FIL *fp, FSIZE_t ofs) {
    const DWORD *tbl = fp->cltbl + 1;
    DWORD cl = (DWORD)(ofs / SS / fp->obj.fs->csize);
    for (;;) {
        DWORD run = *tbl++;
        if (run == 0) return 1; // past the map: treat as a broken chain
        if (cl < run) return *tbl + cl;
        cl -= run;
        tbl++;
    }
}

// The cluster after fp->clust when reading forward into byte fp->fptr.
DWORD next_read_cluster(FIL *fp) {
    if (fp->fptr == 0) return fp->obj.sclust;
    if (use_linkmap(fp)) return linkmap_cluster(fp, fp->fptr);
    return get_fat(fp->obj.fs, fp->clust);
}

// Points the file at ofs: fptr = ofs and clust = the cluster of the byte before
// min(ofs, size) (0 at the start). Past the end there is no chain to follow; a write there
// first fills the gap (fill_gap).
FRESULT seek_to(FIL *fp, FSIZE_t ofs) {
    FATFS *fs = fp->obj.fs;
    FSIZE_t p = ofs < fp->obj.objsize ? ofs : fp->obj.objsize;
    if (p == 0) {
        fp->clust = 0;
        fp->fptr = ofs;
        return FR_OK;
    }
    if (fp->obj.sclust == 0) return abort_file(fp, FR_INT_ERR);
    DWORD bcs = (DWORD)fs->csize * SS;
    DWORD idx = (DWORD)((p - 1) / bcs);
    DWORD cl;
    if (use_linkmap(fp)) {
        cl = linkmap_cluster(fp, p - 1);
    } else {
        DWORD steps = idx;
        cl = fp->obj.sclust;
        if (fp->fptr > 0 && fp->fptr <= fp->obj.objsize && fp->clust >= 2) {
            DWORD cur = (DWORD)((fp->fptr - 1) / bcs);
            if (idx >= cur) { // forward from where the file is
                cl = fp->clust;
                steps = idx - cur;
            }
        }
        for (; steps > 0; steps--) {
            if (ff_interrupted()) return FR_INTERRUPTED; // the file stays where it was
            cl = get_fat(fs, cl);
            if (cl == FAT_DISK_ERR) return abort_file(fp, FR_DISK_ERR);
            if (cl < 2 || cl >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
        }
    }
    if (cl < 2 || cl >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
    fp->clust = cl;
    fp->fptr = ofs;
    return FR_OK;
}

// Writes btw bytes from src (zeros when src is null) at fptr, allocating clusters as needed.
// Stops early, without error, when the volume is full.
FRESULT write_data(FIL *fp, const BYTE *src, UINT btw, UINT *bw) {
    FATFS *fs = fp->obj.fs;
    while (btw > 0) {
        UINT csect = (UINT)(fp->fptr / SS & (fs->csize - 1u));
        if (fp->fptr % SS == 0 && csect == 0) {
            // Into the next cluster (what was written so far stays, when interrupted here).
            if (ff_interrupted()) return FR_INTERRUPTED;
            DWORD clst;
            if (fp->fptr == 0) {
                clst = fp->obj.sclust != 0 ? fp->obj.sclust : create_chain(fs, 0);
            } else {
                clst = create_chain(fs, fp->clust);
            }
            if (clst == 0) break; // volume full
            if (clst == 1) return abort_file(fp, FR_INT_ERR);
            if (clst == FAT_DISK_ERR) return abort_file(fp, FR_DISK_ERR);
            fp->clust = clst;
            if (fp->obj.sclust == 0) fp->obj.sclust = clst;
            fp->flag |= FA_MODIFIED;
        }
        LBA_t sect = clst2sect(fs, fp->clust) + csect;
        UINT wcnt;
        UINT cc = btw / SS;
        if (fp->fptr % SS == 0 && cc > 0 && src != nullptr) { // whole sectors, straight to disk
            if (csect + cc > fs->csize) cc = fs->csize - csect;
            FRESULT res = disk_write(fs, src, sect, cc);
            if (res != FR_OK) return abort_file(fp, res);
            if (fp->sect - sect < cc) { // the buffered copy has been overwritten
                fp->sect = 0;
                fp->flag &= (BYTE)~FA_DIRTY;
            }
            wcnt = cc * SS;
        } else {
            // Existing data in the sector must be read first; a sector past the end starts empty.
            bool has_data = fp->fptr % SS != 0 || fp->fptr < fp->obj.objsize;
            FRESULT res = load_buf(fp, sect, has_data);
            if (res != FR_OK) return abort_file(fp, res);
            UINT ofs = (UINT)(fp->fptr % SS);
            wcnt = SS - ofs < btw ? SS - ofs : btw;
            if (src) {
                std::memcpy(fp->buf + ofs, src, wcnt);
            } else {
                std::memset(fp->buf + ofs, 0, wcnt);
            }
            fp->flag |= FA_DIRTY;
        }
        fp->fptr += wcnt;
        if (src) src += wcnt;
        btw -= wcnt;
        *bw += wcnt;
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

// After a seek past the end, the bytes between the end and the position read as zeros.
FRESULT fill_gap(FIL *fp, bool *full) {
    FSIZE_t target = fp->fptr;
    FRESULT res = seek_to(fp, fp->obj.objsize);
    if (res != FR_OK) return res;
    UINT gap = (UINT)(target - fp->obj.objsize), done = 0;
    res = write_data(fp, nullptr, gap, &done);
    *full = res == FR_OK && done < gap;
    return res;
}

// Writes the file's size, first cluster and time into its directory entry (in the window).
FRESULT update_entry(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    FRESULT res = move_window(fs, fp->dir_sect);
    if (res != FR_OK) return res;
    BYTE *dir = fs->win + fp->dir_ofs;
    DWORD tm = get_fattime();
    dir[DIR_Attr] |= AM_ARC;
    st_clust(fs, dir, fp->obj.sclust);
    st_dword(dir + DIR_FileSize, (DWORD)fp->obj.objsize);
    st_dword(dir + DIR_WrtTime, tm);
    st_word(dir + DIR_LstAccDate, (WORD)(tm >> 16));
    fs->wflag = 1;
    return FR_OK;
}

FRESULT build_linkmap(FIL *fp) {
    FATFS *fs = fp->obj.fs;
    DWORD *tbl = fp->cltbl;
    if (tbl == nullptr) return FR_INVALID_PARAMETER;
    DWORD tlen = tbl[0], ulen = 2; // the size word and the terminator
    DWORD *out = tbl + 1;
    DWORD cl = fp->obj.sclust;
    DWORD budget = fs->n_fatent; // a chain can't be longer: guards against loops
    if (cl != 0) {
        do {
            DWORD first = cl, run = 0, prev;
            do {
                if (ff_interrupted()) return FR_INTERRUPTED; // the map stays unbuilt
                prev = cl;
                run++;
                cl = get_fat(fs, cl);
                if (cl == FAT_DISK_ERR) return abort_file(fp, FR_DISK_ERR);
                if (cl < 2 || budget-- == 0) return abort_file(fp, FR_INT_ERR);
            } while (cl == prev + 1);
            ulen += 2;
            if (ulen <= tlen) {
                *out++ = run;
                *out++ = first;
            }
        } while (cl < fs->n_fatent);
    }
    tbl[0] = ulen;
    if (ulen > tlen) return FR_NOT_ENOUGH_CORE;
    *out = 0;
    return FR_OK;
}

} // namespace
} // namespace ff

using namespace ff;

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_APPEND;
    const BYTE creating = FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW;
    FRESULT res = find_volume(fs, (mode & (FA_WRITE | creating)) != 0);
    if (res != FR_OK) return res;

    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[NSFLAG] & NS_NONAME)) res = FR_INVALID_NAME;
    bool created = false;
    if (mode & creating) {
        if (res == FR_NO_FILE) {
            res = dir_register(&dj);
            if (res == FR_OK) {
                BYTE *dir = dir_entry(&dj);
                dir[DIR_Attr] = AM_ARC;
                stamp_new_entry(dir, get_fattime());
                created = true;
                mode |= FA_MODIFIED;
            }
        } else if (res == FR_OK) {
            if (dir_entry(&dj)[DIR_Attr] & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            }
        }
    } else if (res == FR_OK) {
        BYTE attr = dir_entry(&dj)[DIR_Attr];
        if (attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;

    BYTE *dir = dir_entry(&dj);
    fp->dir_sect = dj.sect;
    fp->dir_ofs = (WORD)(dj.dptr % SS);
    fp->obj.attr = dir[DIR_Attr];
    fp->obj.sclust = ld_clust(fs, dir);
    fp->obj.objsize = ld_dword(dir + DIR_FileSize);
    if ((mode & FA_CREATE_ALWAYS) && !created) {
        // Empty the existing file: the entry (in the window) changes first, and reaches the
        // disk before the chain is freed, because freeing moves the window to the FAT.
        DWORD cl = fp->obj.sclust;
        dir[DIR_Attr] = AM_ARC;
        stamp_new_entry(dir, get_fattime());
        st_clust(fs, dir, 0);
        st_dword(dir + DIR_FileSize, 0);
        fs->wflag = 1;
        fp->obj.sclust = 0;
        fp->obj.objsize = 0;
        mode |= FA_MODIFIED;
        if (cl != 0) {
            res = remove_chain(fs, cl, 0);
            if (res != FR_OK) return res;
            fs->last_clst = cl - 1; // reuse the space
        }
    }
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    fp->obj.stat = 0;
    fp->flag = mode & (FA_READ | FA_WRITE | FA_MODIFIED);
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    fp->cltbl = nullptr;
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) {
        res = seek_to(fp, fp->obj.objsize);
        if (res != FR_OK) fp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    *br = 0;
    FRESULT res = validate(&fp->obj, false);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    FATFS *fs = fp->obj.fs;
    FSIZE_t remain = fp->obj.objsize > fp->fptr ? fp->obj.objsize - fp->fptr : 0;
    if (btr > remain) btr = (UINT)remain;
    BYTE *out = (BYTE *)buff;
    while (btr > 0) {
        UINT csect = (UINT)(fp->fptr / SS & (fs->csize - 1u));
        if (fp->fptr % SS == 0 && csect == 0) {
            if (ff_interrupted()) return FR_INTERRUPTED; // *br bytes were read
            DWORD clst = next_read_cluster(fp);
            if (clst == FAT_DISK_ERR) return abort_file(fp, FR_DISK_ERR);
            if (clst < 2 || clst >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
            fp->clust = clst;
        }
        LBA_t sect = clst2sect(fs, fp->clust) + csect;
        UINT rcnt;
        UINT cc = btr / SS;
        if (fp->fptr % SS == 0 && cc > 0) { // whole sectors, straight from disk
            if (csect + cc > fs->csize) cc = fs->csize - csect;
            res = disk_read(fs, out, sect, cc);
            if (res != FR_OK) return abort_file(fp, res);
            if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) { // newer data in the buffer
                std::memcpy(out + (fp->sect - sect) * SS, fp->buf, SS);
            }
            rcnt = cc * SS;
        } else {
            res = load_buf(fp, sect, true);
            if (res != FR_OK) return abort_file(fp, res);
            UINT ofs = (UINT)(fp->fptr % SS);
            rcnt = SS - ofs < btr ? SS - ofs : btr;
            std::memcpy(out, fp->buf + ofs, rcnt);
        }
        fp->fptr += rcnt;
        out += rcnt;
        btr -= rcnt;
        *br += rcnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    *bw = 0;
    FRESULT res = validate(&fp->obj, true);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr > fp->obj.objsize) {
        bool full;
        res = fill_gap(fp, &full);
        if (res != FR_OK || full) return res;
    }
    if (fp->fptr + btw > MAX_FILE_SIZE) btw = (UINT)(MAX_FILE_SIZE - fp->fptr);
    return write_data(fp, (const BYTE *)buff, btw, bw);
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FRESULT res = validate(&fp->obj, false);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (ofs == CREATE_LINKMAP) return build_linkmap(fp);
    if (!(fp->flag & FA_WRITE) && ofs > fp->obj.objsize) ofs = fp->obj.objsize;
    if (ofs > MAX_FILE_SIZE) ofs = MAX_FILE_SIZE;
    return seek_to(fp, ofs);
}

FRESULT f_truncate(FIL *fp) {
    FRESULT res = validate(&fp->obj, true);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    FATFS *fs = fp->obj.fs;
    res = flush_buf(fp);
    if (res != FR_OK) return abort_file(fp, res);
    fp->sect = 0; // the buffered sector may be freed below

    // The entry is shortened first; freeing the tail moves the window to the FAT, which
    // writes the entry out before any cluster is released.
    DWORD old_first = fp->obj.sclust;
    fp->obj.objsize = fp->fptr;
    if (fp->fptr == 0) fp->obj.sclust = 0;
    res = update_entry(fp);
    if (res != FR_OK) return abort_file(fp, res);
    if (fp->fptr == 0) {
        res = old_first != 0 ? remove_chain(fs, old_first, 0) : FR_OK;
    } else {
        DWORD ncl = get_fat(fs, fp->clust);
        if (ncl == FAT_DISK_ERR) return abort_file(fp, FR_DISK_ERR);
        if (ncl < 2) return abort_file(fp, FR_INT_ERR);
        res = ncl < fs->n_fatent ? remove_chain(fs, ncl, fp->clust) : FR_OK;
    }
    if (res != FR_OK) return abort_file(fp, res);
    fp->flag |= FA_MODIFIED;
    return FR_OK;
}

FRESULT f_sync(FIL *fp) {
    FRESULT res = validate(&fp->obj, false);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    res = validate(&fp->obj, true);
    if (res != FR_OK) return res;
    res = flush_buf(fp);
    if (res == FR_OK) res = update_entry(fp);
    if (res == FR_OK) res = sync_fs(fp->obj.fs);
    if (res != FR_OK) return res;
    fp->flag &= (BYTE)~FA_MODIFIED;
    return FR_OK;
}

FRESULT f_close(FIL *fp) {
    FRESULT res = f_sync(fp);
    if (res != FR_INVALID_OBJECT) fp->obj.fs = nullptr; // released even when the sync failed
    return res;
}
