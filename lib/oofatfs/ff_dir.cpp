// Directories and names for the FAT driver: walking a directory's entries, long-name (VFAT)
// sequences with their checksums, short names with their ~N aliases, finding, listing,
// creating and deleting entries, and resolving paths.
//
// A long name is stored as a run of LFN entries just before the short-name entry they belong
// to, the highest ordinal (flagged LLEF) first; every LFN entry carries the checksum of the
// short name, so a run that was orphaned or overwritten is recognised and ignored. Lookups
// compare the run against the wanted name as they read it, so the one static name buffer
// (lfn_buf) holds only the wanted name; listings rebuild a name into the same buffer.
#include "lib/oofatfs/ff_internal.h"

namespace ff {

WCHAR lfn_buf[FF_MAX_LFN + 1];
UINT lfn_len;

namespace {

// Where the 13 UTF-16 characters sit in an LFN entry.
constexpr BYTE lfn_char_offsets[LFN_CHARS_PER_ENTRY] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr BYTE MAX_LFN_ENTRIES = (FF_MAX_LFN + LFN_CHARS_PER_ENTRY - 1) / LFN_CHARS_PER_ENTRY;
constexpr UINT MAX_ALIAS_TRIES = 100;

BYTE ascii_upper(BYTE c) {
    return c >= 'a' && c <= 'z' ? (BYTE)(c - 0x20) : c;
}

bool sfn_equal(const BYTE *dir, const BYTE *fn) {
    for (UINT i = 0; i < 11; i++) {
        if (ascii_upper(dir[i]) != fn[i]) return false;
    }
    return true;
}

bool is_lfn_entry(const BYTE *dir) {
    return (dir[DIR_Attr] & AM_MASK) == AM_LFN;
}
bool is_label_entry(const BYTE *dir) {
    return !is_lfn_entry(dir) && (dir[DIR_Attr] & AM_VOL);
}

// A position in a directory, with the loop watch as it was there: walking on from a restored
// position follows the same chain as before, so the watch stays valid.
struct Cursor {
    DWORD dptr, clust;
    LBA_t sect;
    DWORD loop_mark;
    WORD loop_steps, loop_span;
};
Cursor save_cursor(const FF_DIR *dp) {
    return {dp->dptr, dp->clust, dp->sect, dp->loop_mark, dp->loop_steps, dp->loop_span};
}
void restore_cursor(FF_DIR *dp, const Cursor &c) {
    dp->dptr = c.dptr;
    dp->clust = c.clust;
    dp->sect = c.sect;
    dp->loop_mark = c.loop_mark;
    dp->loop_steps = c.loop_steps;
    dp->loop_span = c.loop_span;
}
// The loop watch starts afresh at the current cluster (any later return to it is a loop).
void restart_loop_watch(FF_DIR *dp) {
    dp->loop_mark = dp->clust;
    dp->loop_steps = 0;
    dp->loop_span = 1;
}
// Back to the first entry of the current object, to walk it again.
void rewind_to_block_start(FF_DIR *dp) {
    dp->dptr = dp->blk_ofs;
    dp->clust = dp->blk_clust;
    dp->sect = dp->blk_sect;
    restart_loop_watch(dp);
}
// Steps the loop watch to cluster clst (Brent's method: the mark moves to the cluster reached
// after 1, 2, 4, ... steps). False when clst is the mark: the chain has come back on itself,
// which otherwise would be read again and again up to the size limit of a directory.
bool loop_watch_step(FF_DIR *dp, DWORD clst) {
    if (clst == dp->loop_mark) return false;
    if (++dp->loop_steps == dp->loop_span) {
        dp->loop_mark = clst;
        dp->loop_steps = 0;
        if (dp->loop_span < 0x8000) dp->loop_span = (WORD)(dp->loop_span * 2);
    }
    return true;
}
void mark_block_start(FF_DIR *dp) {
    dp->blk_ofs = dp->dptr;
    dp->blk_clust = dp->clust;
    dp->blk_sect = dp->sect;
}

// Tracks a run of LFN entries while a directory is read: each entry must carry the next lower
// ordinal and the same checksum, and the run must end in a short-name entry with that checksum.
struct LfnRun {
    BYTE next = 0xFF; // ordinal the next LFN entry must have; 0: the short name is due
    BYTE sum = 0;

    // Takes an LFN entry; returns its ordinal if it continues (or starts) a run, else 0.
    BYTE take(FF_DIR *dp, const BYTE *dir) {
        BYTE c = dir[LDIR_Ord];
        if (c & LLEF) {
            BYTE ord = c & 0x3F;
            if (ord == 0 || ord > MAX_LFN_ENTRIES) {
                next = 0xFF;
                return 0;
            }
            next = ord;
            sum = dir[LDIR_Chksum];
            mark_block_start(dp);
        }
        if (next == 0xFF || next == 0 || (c & 0x3F) != next || dir[LDIR_Chksum] != sum) {
            next = 0xFF;
            return 0;
        }
        return next--;
    }
    // At a short-name entry: whether the run just read belongs to it.
    bool owns(const BYTE *dir) const { return next == 0 && sum == sum_sfn(dir); }
    void reset() { next = 0xFF; }
};

// Compares one LFN entry (ordinal ord) with the wanted name, case-insensitively.
bool lfn_matches(const BYTE *dir, UINT ord) {
    UINT base = (ord - 1) * LFN_CHARS_PER_ENTRY;
    for (UINT i = 0; i < LFN_CHARS_PER_ENTRY; i++) {
        UINT pos = base + i;
        WCHAR wc = ld_word(dir + lfn_char_offsets[i]);
        if (pos < lfn_len) {
            if (wtoupper(wc) != wtoupper(lfn_buf[pos])) return false;
        } else if (pos == lfn_len) {
            return wc == 0; // the stored name must end here too
        } else {
            break;
        }
    }
    return true;
}

void put_lfn(BYTE *dir, UINT ord, UINT last_ord, BYTE sum) {
    dir[LDIR_Ord] = (BYTE)(ord == last_ord ? ord | LLEF : ord);
    dir[LDIR_Attr] = AM_LFN;
    dir[LDIR_Type] = 0;
    dir[LDIR_Chksum] = sum;
    st_word(dir + LDIR_FstClusLO, 0);
    UINT base = (ord - 1) * LFN_CHARS_PER_ENTRY;
    for (UINT i = 0; i < LFN_CHARS_PER_ENTRY; i++) {
        UINT pos = base + i;
        WCHAR wc = pos < lfn_len ? lfn_buf[pos] : pos == lfn_len ? 0 : 0xFFFF;
        st_word(dir + lfn_char_offsets[i], wc);
    }
}

// Converts lfn_buf[from, to) into at most maxlen short-name bytes; returns how many it wrote.
// case_seen collects 1 for a lower-case letter and 2 for an upper-case one.
UINT to_short_part(UINT from, UINT to, BYTE *out, UINT maxlen, BYTE *case_seen, BYTE *cf) {
    UINT n = 0;
    for (UINT k = from; k < to; k++) {
        DWORD wc = lfn_buf[k];
        if (wc == ' ' || wc == '.') { // short names have no spaces and one dot
            *cf |= NS_LOSS | NS_LFN;
            continue;
        }
        if (n >= maxlen) {
            *cf |= NS_LOSS | NS_LFN;
            break;
        }
        BYTE b;
        if (wc >= 0xD800 && wc <= 0xDFFF) { // outside the code page
            if (wc <= 0xDBFF && k + 1 < to) k++;
            b = '_';
            *cf |= NS_LOSS | NS_LFN;
        } else if (wc < 0x80) {
            if (std::strchr("+,;=[]", (int)wc)) {
                b = '_';
                *cf |= NS_LOSS | NS_LFN;
            } else if (wc >= 'a' && wc <= 'z') {
                b = (BYTE)(wc - 0x20);
                *case_seen |= 1;
            } else {
                if (wc >= 'A' && wc <= 'Z') *case_seen |= 2;
                b = (BYTE)wc;
            }
        } else {
            // Names beyond ASCII always keep their long form: the case flags of a short entry
            // are only understood for ASCII letters.
            *cf |= NS_LFN;
            b = uni2oem(wtoupper(wc));
            if (b == 0) {
                b = '_';
                *cf |= NS_LOSS | NS_LFN;
            }
        }
        out[n++] = b;
    }
    return n;
}

// Derives the short name (8.3, code page 437) of lfn_buf into fn and its name-status flags.
void make_sfn(BYTE *fn, BYTE cf) {
    std::memset(fn, ' ', 11);
    UINT si = 0;
    while (si < lfn_len && (lfn_buf[si] == ' ' || lfn_buf[si] == '.'))
        si++;
    if (si) cf |= NS_LOSS | NS_LFN;
    UINT ext_at = lfn_len; // the last dot, if any, starts the extension
    for (UINT i = lfn_len; i > si + 1;) {
        if (lfn_buf[--i] == '.') {
            ext_at = i;
            break;
        }
    }
    BYTE body_case = 0, ext_case = 0;
    UINT nb = to_short_part(si, ext_at, fn, 8, &body_case, &cf);
    if (ext_at < lfn_len) to_short_part(ext_at + 1, lfn_len, fn + 8, 3, &ext_case, &cf);
    if (nb == 0) {
        fn[0] = '_';
        cf |= NS_LOSS | NS_LFN;
    }
    if (fn[0] == DDEM) fn[0] = RDDEM;
    if (body_case == 3 || ext_case == 3) cf |= NS_LFN; // mixed case needs the long name
    if (!(cf & NS_LFN)) {
        if (body_case == 1) cf |= NS_BODY;
        if (ext_case == 1) cf |= NS_EXT;
    }
    fn[NSFLAG] = cf;
}

// Short name with numeric tail number seq: BODY~1.EXT for the first few, then a hash of the
// long name in the body so that many similar names do not try ~1, ~2, ... one by one.
void gen_numname(BYTE *dst, const BYTE *src, UINT seq) {
    std::memcpy(dst, src, 11);
    BYTE body[8];
    UINT blen = 0;
    while (blen < 8 && src[blen] != ' ') {
        body[blen] = src[blen];
        blen++;
    }
    UINT number = seq;
    if (seq > 4) {
        DWORD h = seq * 0x9E3779B1u;
        for (UINT i = 0; i < lfn_len; i++)
            h = (h ^ lfn_buf[i]) * 0x01000193u;
        h ^= h >> 16;
        if (blen > 2) blen = 2;
        for (UINT i = 0; i < 4; i++)
            body[blen++] = "0123456789ABCDEF"[(h >> (12 - 4 * i)) & 0xF];
        number = 1;
    }
    char tail[8];
    UINT tl = sizeof tail;
    do {
        tail[--tl] = (char)('0' + number % 10);
        number /= 10;
    } while (number);
    tail[--tl] = '~';
    UINT tail_len = sizeof tail - tl;
    UINT keep = blen < 8 - tail_len ? blen : 8 - tail_len;
    std::memset(dst, ' ', 8);
    std::memcpy(dst, body, keep);
    std::memcpy(dst + keep, tail + tl, tail_len);
}

// Whether a short-name entry named fn exists in dp's directory.
FRESULT sfn_in_use(const FF_DIR *dp, const BYTE *fn, bool *used) {
    FF_DIR scan = *dp;
    FATFS *fs = dp->obj.fs;
    *used = false;
    FRESULT res = dir_sdi(&scan, 0);
    while (res == FR_OK) {
        res = move_window(fs, scan.sect);
        if (res != FR_OK) break;
        const BYTE *dir = dir_entry(&scan);
        if (dir[0] == 0) break;
        if (dir[0] != DDEM && !is_lfn_entry(dir) && !is_label_entry(dir) && sfn_equal(dir, fn)) {
            *used = true;
            break;
        }
        res = dir_next(&scan, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

// Appends a zeroed cluster to the directory whose last cluster is dp->clust. The new cluster
// is cleared before it is linked, so the directory never shows stale data.
FRESULT stretch_dir(FF_DIR *dp, DWORD *ncl) {
    FATFS *fs = dp->obj.fs;
    DWORD cl = create_chain(fs, 0);
    if (cl == 0) return FR_DENIED;
    if (cl == 1) return FR_INT_ERR;
    if (cl == FAT_DISK_ERR) return FR_DISK_ERR;
    FRESULT res = dir_clear(fs, cl);
    if (res == FR_OK) res = put_fat(fs, dp->clust, cl);
    if (res != FR_OK) {
        remove_chain(fs, cl, 0);
        return res;
    }
    *ncl = cl;
    return FR_OK;
}

// Text of a short-name entry: body, dot and extension, lowered where the case flags say so.
void sfn_to_str(const BYTE *dir, TCHAR *buf, UINT len, bool apply_case) {
    UINT pos = 0;
    UINT body_end = 8, ext_end = 11;
    while (body_end > 0 && dir[body_end - 1] == ' ')
        body_end--;
    while (ext_end > 8 && dir[ext_end - 1] == ' ')
        ext_end--;
    BYTE nt = apply_case ? dir[DIR_NTres] : 0;
    auto put = [&](UINT i, BYTE lower_flag) {
        BYTE c = dir[i];
        if (i == 0 && c == RDDEM) c = DDEM;
        if (nt & lower_flag) c = oem_tolower(c);
        utf8_put(buf, len, &pos, oem2uni(c));
    };
    for (UINT i = 0; i < body_end; i++)
        put(i, NTRES_LOWER_BODY);
    if (ext_end > 8) {
        utf8_put(buf, len, &pos, '.');
        for (UINT i = 8; i < ext_end; i++)
            put(i, NTRES_LOWER_EXT);
    }
    buf[pos] = 0;
}

// Rebuilds the long name of the object at dp (a valid run from blk_ofs) into lfn_buf.
bool load_lfn(FF_DIR *dp) {
    if (dp->blk_ofs == dp->dptr) return false;
    FATFS *fs = dp->obj.fs;
    Cursor sfn = save_cursor(dp);
    rewind_to_block_start(dp);
    UINT len = 0;
    bool ok = true;
    while (dp->dptr != sfn.dptr) {
        if (move_window(fs, dp->sect) != FR_OK) {
            ok = false;
            break;
        }
        const BYTE *dir = dir_entry(dp);
        UINT ord = dir[LDIR_Ord] & 0x3F;
        UINT base = (ord - 1) * LFN_CHARS_PER_ENTRY;
        if (dir[LDIR_Ord] & LLEF) len = ord * LFN_CHARS_PER_ENTRY;
        for (UINT i = 0; i < LFN_CHARS_PER_ENTRY; i++) {
            UINT pos = base + i;
            WCHAR wc = ld_word(dir + lfn_char_offsets[i]);
            if (wc == 0 && pos < len) len = pos;
            if (pos <= FF_MAX_LFN) lfn_buf[pos] = wc;
        }
        if (dir_next(dp, false) != FR_OK) {
            ok = false;
            break;
        }
    }
    restore_cursor(dp, sfn);
    if (!ok || len == 0 || len > FF_MAX_LFN) return false;
    lfn_len = len;
    return true;
}

} // namespace

BYTE sum_sfn(const BYTE *sfn) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++)
        sum = (BYTE)((sum >> 1) + (sum << 7) + sfn[i]);
    return sum;
}

void stamp_new_entry(BYTE *dir, DWORD tm) {
    dir[DIR_CrtTime10] = 0;
    st_dword(dir + DIR_CrtTime, tm);
    st_dword(dir + DIR_WrtTime, tm);
    st_word(dir + DIR_LstAccDate, (WORD)(tm >> 16));
}

FRESULT dir_sdi(FF_DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= MAX_DIR_BYTES || ofs % SZDIRE) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type != FS_FAT32) { // the fixed root directory
        if (ofs / SZDIRE >= fs->n_rootdir) return FR_INT_ERR;
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / SS;
        return FR_OK;
    }
    if (clst == 0) clst = fs->dirbase;
    DWORD bcs = (DWORD)fs->csize * SS;
    for (; ofs >= bcs; ofs -= bcs) {
        clst = get_fat(fs, clst);
        if (clst == FAT_DISK_ERR) return FR_DISK_ERR;
        if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    }
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    dp->clust = clst;
    dp->sect = clst2sect(fs, clst) + ofs / SS;
    restart_loop_watch(dp);
    return FR_OK;
}

FRESULT dir_next(FF_DIR *dp, bool stretch) {
    FATFS *fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs >= MAX_DIR_BYTES) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (ofs % SS == 0) {
        if (dp->clust == 0) { // fixed root: a run of sectors
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
            dp->sect++;
        } else if ((ofs / SS) % fs->csize != 0) {
            dp->sect++;
        } else {
            DWORD clst = get_fat(fs, dp->clust);
            if (clst == FAT_DISK_ERR) return FR_DISK_ERR;
            if (clst < 2) return FR_INT_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                FRESULT res = stretch_dir(dp, &clst);
                if (res != FR_OK) return res;
            } else if (!loop_watch_step(dp, clst)) {
                return FR_INT_ERR;
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

BYTE *dir_entry(FF_DIR *dp) {
    return dp->obj.fs->win + dp->dptr % SS;
}

FRESULT dir_find(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    LfnRun run;
    bool match = false;
    bool by_lfn = (dp->fn[NSFLAG] & NS_DOT) == 0;
    do {
        if (ff_interrupted()) return FR_INTERRUPTED;
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE *dir = dir_entry(dp);
        if (dir[0] == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (dir[0] == DDEM || is_label_entry(dir)) {
            run.reset();
        } else if (is_lfn_entry(dir)) {
            bool starts = (dir[LDIR_Ord] & LLEF) != 0;
            BYTE ord = run.take(dp, dir);
            if (ord) {
                // The run must have exactly as many entries as the wanted name needs.
                if (starts)
                    match = by_lfn && (lfn_len + LFN_CHARS_PER_ENTRY - 1) / LFN_CHARS_PER_ENTRY == ord;
                if (match) match = lfn_matches(dir, ord);
            }
        } else {
            bool owned = run.owns(dir);
            if (!owned) mark_block_start(dp);
            if (owned && match) break;                                        // found by its long name
            if (!(dp->fn[NSFLAG] & NS_LOSS) && sfn_equal(dir, dp->fn)) break; // by its short name
            run.reset();
            match = false;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

FRESULT dir_read(FF_DIR *dp, bool volume_label) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dp->sect ? FR_OK : FR_NO_FILE;
    LfnRun run;
    // Every step either moves to the next entry or ends the walk: a chain that breaks off
    // (dir_next failing) is reported, never read again from the same entry.
    while (res == FR_OK) {
        if (ff_interrupted()) return FR_INTERRUPTED; // the cursor stays where it is
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE *dir = dir_entry(dp);
        if (dir[0] == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (dir[0] == DDEM) {
            run.reset();
        } else if (is_lfn_entry(dir)) {
            if (!volume_label) run.take(dp, dir);
        } else if (is_label_entry(dir) != volume_label || (!volume_label && dir[0] == '.')) {
            run.reset(); // a label when listing, a file when looking for the label, a dot entry
        } else {
            if (!run.owns(dir)) mark_block_start(dp);
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    dp->sect = 0;
    return res;
}

FRESULT dir_alloc(FF_DIR *dp, UINT n_ent) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    UINT n = 0;
    bool past_end = false; // after an end marker every entry is free
    Cursor first{};
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        BYTE c = dir_entry(dp)[0];
        if (c == 0) past_end = true;
        if (past_end || c == DDEM) {
            if (n == 0) first = save_cursor(dp);
            if (++n == n_ent) {
                restore_cursor(dp, first);
                return FR_OK;
            }
        } else {
            n = 0;
        }
        res = dir_next(dp, true);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;
}

FRESULT dir_register(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    BYTE cf = dp->fn[NSFLAG];
    if (cf & (NS_DOT | NS_NONAME)) return FR_INVALID_NAME;
    FRESULT res;
    if (cf & NS_LOSS) { // find a free ~N alias
        BYTE base[11];
        std::memcpy(base, dp->fn, 11);
        UINT seq;
        for (seq = 1; seq <= MAX_ALIAS_TRIES; seq++) {
            gen_numname(dp->fn, base, seq);
            bool used;
            res = sfn_in_use(dp, dp->fn, &used);
            if (res != FR_OK) return res;
            if (!used) break;
        }
        if (seq > MAX_ALIAS_TRIES) return FR_DENIED;
    }
    UINT n_lfn = (cf & NS_LFN) ? (lfn_len + LFN_CHARS_PER_ENTRY - 1) / LFN_CHARS_PER_ENTRY : 0;
    res = dir_alloc(dp, n_lfn + 1);
    if (res != FR_OK) return res;
    mark_block_start(dp);
    BYTE sum = sum_sfn(dp->fn);
    for (UINT ord = n_lfn; ord > 0; ord--) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        put_lfn(dir_entry(dp), ord, n_lfn, sum);
        fs->wflag = 1;
        res = dir_next(dp, false);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    BYTE *dir = dir_entry(dp);
    std::memset(dir, 0, SZDIRE);
    std::memcpy(dir + DIR_Name, dp->fn, 11);
    dir[DIR_NTres] = cf & (NTRES_LOWER_BODY | NTRES_LOWER_EXT);
    fs->wflag = 1;
    return FR_OK;
}

FRESULT dir_remove(FF_DIR *dp) {
    FATFS *fs = dp->obj.fs;
    DWORD last = dp->dptr;
    rewind_to_block_start(dp);
    for (;;) {
        FRESULT res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        dir_entry(dp)[0] = DDEM;
        fs->wflag = 1;
        if (dp->dptr >= last) return FR_OK;
        res = dir_next(dp, false);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
}

FRESULT create_name(FF_DIR *dp, const TCHAR **path) {
    const TCHAR *p = *path;
    UINT di = 0;
    while (*p != 0 && *p != '/' && *p != '\\') {
        DWORD uc = utf8_decode(&p);
        if (uc == 0xFFFFFFFF || uc < 0x20 || uc == 0x7F) return FR_INVALID_NAME;
        if (uc < 0x80 && std::strchr("\"*:<>?|", (int)uc)) return FR_INVALID_NAME;
        if (uc >= 0x10000) {
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            uc -= 0x10000;
            lfn_buf[di++] = (WCHAR)(0xD800 + (uc >> 10));
            lfn_buf[di++] = (WCHAR)(0xDC00 + (uc & 0x3FF));
        } else {
            if (di + 1 > FF_MAX_LFN) return FR_INVALID_NAME;
            lfn_buf[di++] = (WCHAR)uc;
        }
    }
    while (*p == '/' || *p == '\\')
        p++;
    *path = p;
    BYTE cf = *p == 0 ? NS_LAST : 0;

    if ((di == 1 && lfn_buf[0] == '.') || (di == 2 && lfn_buf[0] == '.' && lfn_buf[1] == '.')) {
        std::memset(dp->fn, ' ', 11);
        dp->fn[0] = '.';
        if (di == 2) dp->fn[1] = '.';
        lfn_buf[di] = 0;
        lfn_len = di;
        dp->fn[NSFLAG] = cf | NS_DOT;
        return FR_OK;
    }
    while (di > 0 && (lfn_buf[di - 1] == ' ' || lfn_buf[di - 1] == '.'))
        di--; // as on other systems
    if (di == 0) return FR_INVALID_NAME;
    lfn_buf[di] = 0;
    lfn_len = di;
    make_sfn(dp->fn, cf);
    return FR_OK;
}

DWORD dir_sclust_of(FF_DIR *dp) {
    DWORD cl = ld_clust(dp->obj.fs, dir_entry(dp));
    return cl == 0 ? root_sclust(dp->obj.fs) : cl;
}

namespace {

// The directories a path has led through, to catch a directory entry that names one of its own
// ancestors (a damaged volume): followed, it would make a tree walk go round for ever. ".."
// steps back; paths deeper than the stack are not checked beyond it.
struct Ancestors {
    static constexpr UINT DEPTH = 16;
    DWORD cluster[DEPTH];
    UINT n = 0;

    void push(DWORD cl) {
        if (n < DEPTH) cluster[n] = cl;
        n++;
    }
    bool holds(DWORD cl) const {
        for (UINT i = 0; i < n && i < DEPTH; i++) {
            if (cluster[i] == cl) return true;
        }
        return false;
    }
};

} // namespace

FRESULT follow_path(FF_DIR *dp, const TCHAR *path) {
    FATFS *fs = dp->obj.fs;
    if (*path == '/' || *path == '\\') {
        while (*path == '/' || *path == '\\')
            path++;
        dp->obj.sclust = root_sclust(fs);
    } else {
        dp->obj.sclust = fs->cdir;
    }
    if (*path == 0) { // the starting directory itself
        dp->fn[NSFLAG] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    Ancestors seen;
    seen.push(dp->obj.sclust);
    for (;;) {
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) return res;
        BYTE ns = dp->fn[NSFLAG];
        if ((ns & NS_DOT) && dp->obj.sclust == root_sclust(fs)) { // the root has no dot entries
            if (ns & NS_LAST) {
                dp->fn[NSFLAG] = NS_NONAME;
                return dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        if (res != FR_OK) return res == FR_NO_FILE && !(ns & NS_LAST) ? FR_NO_PATH : res;
        bool is_dir = (dir_entry(dp)[DIR_Attr] & AM_DIR) != 0;
        if (ns & NS_DOT) {
            if (dp->fn[1] == '.' && seen.n > 1) seen.n--;
        } else if (is_dir && seen.holds(dir_sclust_of(dp))) {
            return FR_INT_ERR; // a directory inside itself
        }
        if (ns & NS_LAST) return FR_OK;
        if (!is_dir) return FR_NO_PATH;
        dp->obj.sclust = dir_sclust_of(dp);
        if (!(ns & NS_DOT)) seen.push(dp->obj.sclust);
    }
}

namespace {

// Whether a name read from the disk, used in a path, leads back to its own entry: a damaged
// entry can hold a path separator, nothing, or a long name "." or "..", which would lead
// elsewhere (to the root, or round and round in a walk of the tree).
bool names_itself(const TCHAR *name) {
    return name[0] != 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strpbrk(name, "/\\") == nullptr;
}

// A short name made presentable: separators become '_', and an empty one is "_".
void make_presentable(TCHAR *name) {
    for (TCHAR *p = name; *p; p++) {
        if (*p == '/' || *p == '\\') *p = '_';
    }
    if (name[0] == 0) std::strcpy(name, "_");
}

} // namespace

FRESULT get_fileinfo(FF_DIR *dp, FILINFO *fno) {
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (dp->sect == 0) return FR_INT_ERR;
    bool have_lfn = load_lfn(dp);
    FRESULT res = move_window(dp->obj.fs, dp->sect);
    if (res != FR_OK) return res;
    const BYTE *dir = dir_entry(dp);
    if (!have_lfn || !utf16_to_utf8(lfn_buf, lfn_len, fno->fname, sizeof fno->fname) ||
        !names_itself(fno->fname)) {
        sfn_to_str(dir, fno->fname, sizeof fno->fname, true);
        make_presentable(fno->fname);
    }
    sfn_to_str(dir, fno->altname, sizeof fno->altname, false);
    make_presentable(fno->altname);
    fno->fattrib = dir[DIR_Attr] & AM_MASK;
    fno->fsize = (dir[DIR_Attr] & AM_DIR) ? 0 : ld_dword(dir + DIR_FileSize);
    fno->ftime = ld_word(dir + DIR_WrtTime);
    fno->fdate = ld_word(dir + DIR_WrtDate);
    return FR_OK;
}

} // namespace ff
