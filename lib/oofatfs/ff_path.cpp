// The FAT driver's operations on the directory tree: listing directories, stat, making and
// removing entries, renaming, the current directory and time stamps.
//
// Every change is ordered so that a power cut between two sector writes leaves a volume that a
// checker can repair without losing anything that was synced before: a new object is complete
// (cluster cleared, "." and ".." written) before an entry names it, an entry is removed
// before its clusters are freed, and a renamed object gets its new entry before the old one
// goes (see DESIGN.md).
#include "lib/oofatfs/ff_internal.h"

namespace ff {
namespace {

bool names_dot_or_self(const FF_DIR *dp) {
    return (dp->fn[NSFLAG] & (NS_DOT | NS_NONAME)) != 0;
}

// Start cluster of the parent of directory cl, from its ".." entry.
FRESULT parent_of(FATFS *fs, DWORD cl, DWORD *parent) {
    FF_DIR dj;
    dj.obj.fs = fs;
    dj.obj.sclust = cl;
    FRESULT res = dir_sdi(&dj, SZDIRE);
    if (res == FR_OK) res = move_window(fs, dj.sect);
    if (res != FR_OK) return res;
    const BYTE *dir = dir_entry(&dj);
    if (dir[0] != '.' || dir[1] != '.') return FR_INT_ERR;
    DWORD p = ld_clust(fs, dir);
    *parent = p == 0 ? root_sclust(fs) : p;
    return FR_OK;
}

// FR_INVALID_NAME if directory `dir` is `start` or one of its ancestors (a directory can't be
// moved under itself).
FRESULT check_not_under(FATFS *fs, DWORD start, DWORD dir) {
    DWORD cl = start;
    for (DWORD depth = 0; depth < MAX_DIR_BYTES / SZDIRE; depth++) {
        if (cl == dir) return FR_INVALID_NAME;
        if (cl == root_sclust(fs)) return FR_OK;
        FRESULT res = parent_of(fs, cl, &cl);
        if (res != FR_OK) return res;
    }
    return FR_INT_ERR;
}

FRESULT dir_is_empty(FATFS *fs, DWORD cl) {
    FF_DIR sdj;
    sdj.obj.fs = fs;
    sdj.obj.sclust = cl;
    FRESULT res = dir_sdi(&sdj, 0);
    if (res == FR_OK) res = dir_read(&sdj, false);
    if (res == FR_OK) return FR_DENIED;
    return res == FR_NO_FILE ? FR_OK : res;
}

} // namespace
} // namespace ff

using namespace ff;

FRESULT f_opendir(FATFS *fs, FF_DIR *dp, const TCHAR *path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    FRESULT res = find_volume(fs, false);
    if (res != FR_OK) return res;
    dp->obj.fs = fs;
    res = follow_path(dp, path);
    if (res == FR_OK && !(dp->fn[NSFLAG] & NS_NONAME)) {
        if (dir_entry(dp)[DIR_Attr] & AM_DIR) {
            dp->obj.sclust = dir_sclust_of(dp);
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) res = dir_sdi(dp, 0);
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
        return res;
    }
    dp->obj.id = fs->id;
    dp->obj.stat = FR_OK;
    return FR_OK;
}

FRESULT f_closedir(FF_DIR *dp) {
    FRESULT res = validate(&dp->obj, false);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_readdir(FF_DIR *dp, FILINFO *fno) {
    FRESULT res = validate(&dp->obj, false);
    if (res != FR_OK) return res;
    if (fno == nullptr) {
        dp->obj.stat = FR_OK;
        return dir_sdi(dp, 0);
    }
    // A directory that broke off right after the previous entry: that entry was reported,
    // the error is this call's answer (and the listing is over).
    if (dp->obj.stat != FR_OK) {
        res = (FRESULT)dp->obj.stat;
        dp->obj.stat = FR_OK;
        return res;
    }
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    res = get_fileinfo(dp, fno);
    if (res != FR_OK) return res;
    res = dir_next(dp, false);
    if (res != FR_OK && res != FR_NO_FILE) {
        dp->obj.stat = (BYTE)res;
        dp->sect = 0;
    }
    return FR_OK;
}

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    FRESULT res = find_volume(fs, false);
    if (res != FR_OK) return res;
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res != FR_OK) return res;
    if (dj.fn[NSFLAG] & NS_NONAME) return FR_INVALID_NAME;
    return fno ? get_fileinfo(&dj, fno) : FR_OK;
}

FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    FRESULT res = find_volume(fs, true);
    if (res != FR_OK) return res;
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res != FR_OK) return res;
    if (names_dot_or_self(&dj)) return FR_INVALID_NAME;
    const BYTE *dir = dir_entry(&dj);
    BYTE attr = dir[DIR_Attr];
    DWORD dclst = ld_clust(fs, dir);
    if (attr & AM_RDO) return FR_DENIED;
    if (attr & AM_DIR) {
        if (dclst < 2) return FR_INT_ERR;
        if (dclst == fs->cdir) return FR_DENIED;
        res = dir_is_empty(fs, dclst);
        if (res != FR_OK) return res;
    }
    res = dir_remove(&dj);
    if (res == FR_OK && dclst != 0) res = remove_chain(fs, dclst, 0);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = find_volume(fs, true);
    if (res != FR_OK) return res;
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_OK) return *path == 0 ? FR_INVALID_NAME : FR_EXIST;
    if (res != FR_NO_FILE) return res;

    DWORD tm = get_fattime();
    DWORD dcl = create_chain(fs, 0);
    if (dcl == 0) return FR_DENIED;
    if (dcl == 1) return FR_INT_ERR;
    if (dcl == FAT_DISK_ERR) return FR_DISK_ERR;
    res = dir_clear(fs, dcl); // the window now holds the new directory's first sector
    if (res == FR_OK) {
        BYTE *dot = fs->win;
        std::memset(dot + DIR_Name, ' ', 11);
        dot[DIR_Name] = '.';
        dot[DIR_Attr] = AM_DIR;
        stamp_new_entry(dot, tm);
        st_clust(fs, dot, dcl);
        BYTE *dotdot = fs->win + SZDIRE;
        std::memcpy(dotdot, dot, SZDIRE);
        dotdot[DIR_Name + 1] = '.';
        st_clust(fs, dotdot, dj.obj.sclust == root_sclust(fs) ? 0 : dj.obj.sclust);
        fs->wflag = 1;
        res = dir_register(&dj);
    }
    if (res == FR_OK) {
        BYTE *dir = dir_entry(&dj);
        dir[DIR_Attr] = AM_DIR;
        stamp_new_entry(dir, tm);
        st_clust(fs, dir, dcl);
        fs->wflag = 1;
        return sync_fs(fs);
    }
    remove_chain(fs, dcl, 0);
    return res;
}

FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    FRESULT res = find_volume(fs, true);
    if (res != FR_OK) return res;
    FF_DIR djo;
    djo.obj.fs = fs;
    res = follow_path(&djo, path_old);
    if (res != FR_OK) return res;
    if (names_dot_or_self(&djo)) return FR_INVALID_NAME;
    BYTE saved[SZDIRE];
    std::memcpy(saved, dir_entry(&djo), SZDIRE);

    FF_DIR djn;
    djn.obj.fs = fs;
    res = follow_path(&djn, path_new);
    if (res == FR_OK) {
        bool same_object =
            !names_dot_or_self(&djn) && djn.obj.sclust == djo.obj.sclust && djn.dptr == djo.dptr;
        res = same_object ? FR_NO_FILE : FR_EXIST; // a change of case only is a rename
    }
    if (res != FR_NO_FILE) return res;

    bool is_dir = (saved[DIR_Attr] & AM_DIR) != 0;
    DWORD dcl = ld_clust(fs, saved);
    bool moves = djn.obj.sclust != djo.obj.sclust;
    if (is_dir && moves) {
        res = check_not_under(fs, djn.obj.sclust, dcl);
        if (res != FR_OK) return res;
    }
    // New entry first, then the moved directory's "..", then the old entry goes.
    res = dir_register(&djn);
    if (res != FR_OK) return res;
    BYTE *dir = dir_entry(&djn);
    std::memcpy(dir + DIR_CrtTime10, saved + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
    dir[DIR_Attr] = (BYTE)(saved[DIR_Attr] | (is_dir ? 0 : AM_ARC));
    fs->wflag = 1;
    if (is_dir && moves && dcl >= 2) {
        res = move_window(fs, clst2sect(fs, dcl));
        if (res != FR_OK) return res;
        BYTE *dotdot = fs->win + SZDIRE;
        if (dotdot[0] == '.' && dotdot[1] == '.') {
            st_clust(fs, dotdot, djn.obj.sclust == root_sclust(fs) ? 0 : djn.obj.sclust);
            fs->wflag = 1;
        }
    }
    res = dir_remove(&djo);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    FRESULT res = find_volume(fs, false);
    if (res != FR_OK) return res;
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res == FR_NO_FILE) return FR_NO_PATH;
    if (res != FR_OK) return res;
    if (dj.fn[NSFLAG] & NS_NONAME) {
        fs->cdir = dj.obj.sclust;
    } else if (dir_entry(&dj)[DIR_Attr] & AM_DIR) {
        fs->cdir = dir_sclust_of(&dj);
    } else {
        return FR_NO_PATH;
    }
    return FR_OK;
}

FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    if (buff == nullptr || len < 2) return FR_NOT_ENOUGH_CORE;
    FRESULT res = find_volume(fs, false);
    if (res != FR_OK) return res;
    // The path is built from its end, walking up through the ".." entries.
    UINT i = len;
    buff[--i] = 0;
    FILINFO fno;
    FF_DIR dj;
    dj.obj.fs = fs;
    for (DWORD cl = fs->cdir; cl != root_sclust(fs);) {
        DWORD parent;
        res = parent_of(fs, cl, &parent);
        if (res != FR_OK) return res;
        dj.obj.sclust = parent;
        res = dir_sdi(&dj, 0);
        while (res == FR_OK) {
            res = dir_read(&dj, false);
            if (res != FR_OK) break;
            if (ld_clust(fs, dir_entry(&dj)) == cl) break;
            res = dir_next(&dj, false);
        }
        if (res == FR_NO_FILE) return FR_INT_ERR; // the parent does not list it
        if (res != FR_OK) return res;
        res = get_fileinfo(&dj, &fno);
        if (res != FR_OK) return res;
        UINT n = (UINT)std::strlen(fno.fname);
        if (n + 1 > i) return FR_NOT_ENOUGH_CORE;
        i -= n;
        std::memcpy(buff + i, fno.fname, n);
        buff[--i] = '/';
        cl = parent;
    }
    if (i == len - 1) buff[--i] = '/';
    std::memmove(buff, buff + i, len - i);
    return FR_OK;
}

FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    FRESULT res = find_volume(fs, true);
    if (res != FR_OK) return res;
    FF_DIR dj;
    dj.obj.fs = fs;
    res = follow_path(&dj, path);
    if (res != FR_OK) return res;
    if (names_dot_or_self(&dj)) return FR_INVALID_NAME;
    BYTE *dir = dir_entry(&dj);
    st_word(dir + DIR_WrtTime, fno->ftime);
    st_word(dir + DIR_WrtDate, fno->fdate);
    fs->wflag = 1;
    return sync_fs(fs);
}
