// Files on FAT volumes: `FileIO` (binary) and `TextIOWrapper` (text), the objects that open()
// returns.
//
// Both types are the FAT driver's open-file state behind the stream protocol; they differ only
// in the protocol's text flag, so every method is a generic stream method. A file opened for
// plain reading gets a cluster link map when memory allows, which makes seeking independent of
// the file's length; without one it works the same, only slower. A file keeps its volume object
// alive while it exists, and closes itself when collected.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/filesystem.h"

namespace {

struct vfs_fat_file_t {
    kx_obj_base_t base; // kx_type_vfs_fat_fileio or kx_type_vfs_fat_textio
    kx_obj_t vfs;       // the volume object the file lives on
    FIL fp;
};

vfs_fat_file_t *file_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<vfs_fat_file_t>(self);
}

kx_uint_t file_read(kx_obj_t self, void *buf, kx_uint_t size, int *errcode) {
    UINT got = 0;
    FRESULT res = f_read(&file_of(self)->fp, buf, size, &got);
    if (res != FR_OK) {
        *errcode = kx_vfs_fat_errno(res);
        return KX_STREAM_ERROR;
    }
    return got;
}

kx_uint_t file_write(kx_obj_t self, const void *buf, kx_uint_t size, int *errcode) {
    UINT put = 0;
    FRESULT res = f_write(&file_of(self)->fp, buf, size, &put);
    if (res != FR_OK) {
        *errcode = kx_vfs_fat_errno(res);
        return KX_STREAM_ERROR;
    }
    if (put != size) {
        *errcode = KX_ENOSPC;
        return KX_STREAM_ERROR;
    }
    return put;
}

kx_uint_t file_seek(FIL *fp, kx_stream_seek_t *request, int *errcode) {
    int64_t base;
    switch (request->whence) {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<int64_t>(f_tell(fp));
        break;
    case 2:
        base = static_cast<int64_t>(f_size(fp));
        break;
    default:
        *errcode = KX_EINVAL;
        return KX_STREAM_ERROR;
    }
    int64_t target = base + request->offset;
    // Before the start there is nothing (and a write there would fill the volume).
    if (target < 0) {
        *errcode = KX_EINVAL;
        return KX_STREAM_ERROR;
    }
    f_lseek(fp, static_cast<FSIZE_t>(target));
    request->offset = static_cast<kx_int_t>(static_cast<uint32_t>(f_tell(fp)));
    return 0;
}

kx_uint_t file_close(FIL *fp, int *errcode) {
    if (fp->obj.fs == nullptr) {
        return 0;
    }
    const bool only_read = (fp->flag & FA_WRITE) == 0;
    FRESULT res = f_close(fp);
    if (only_read) {
        // Nothing is lost: a read error was reported when it happened, not again here (where
        // a finaliser, unable to allocate, would print it without its number).
        res = FR_OK;
    }
    // Closed even when the last write-back failed: the error is reported once.
    fp->obj.fs = nullptr;
    fp->cltbl = nullptr;
    if (res != FR_OK) {
        *errcode = kx_vfs_fat_errno(res);
        return KX_STREAM_ERROR;
    }
    return 0;
}

kx_uint_t file_ioctl(kx_obj_t self, kx_uint_t request, uintptr_t arg, int *errcode) {
    FIL *fp = &file_of(self)->fp;
    switch (request) {
    case KX_STREAM_SEEK:
        return file_seek(fp, reinterpret_cast<kx_stream_seek_t *>(arg), errcode);
    case KX_STREAM_FLUSH: {
        FRESULT res = f_sync(fp);
        if (res != FR_OK) {
            *errcode = kx_vfs_fat_errno(res);
            return KX_STREAM_ERROR;
        }
        return 0;
    }
    case KX_STREAM_CLOSE:
        return file_close(fp, errcode);
    default:
        *errcode = KX_EINVAL;
        return KX_STREAM_ERROR;
    }
}

void file_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    kx_printf(print, "<io.%q %p>", static_cast<qstr>(kx_obj_get_type(self)->name), KX_OBJ_TO_PTR(self));
}

constexpr kx_stream_p_t fileio_stream_p = {0, file_read, file_write, file_ioctl, false};
constexpr kx_stream_p_t textio_stream_p = {0, file_read, file_write, file_ioctl, true};

const kx_rom_map_elem_t file_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_read), KX_ROM_PTR(&kx_stream_read_obj)},
    {KX_ROM_QSTR(KX_QSTR_readinto), KX_ROM_PTR(&kx_stream_readinto_obj)},
    {KX_ROM_QSTR(KX_QSTR_readline), KX_ROM_PTR(&kx_stream_unbuffered_readline_obj)},
    {KX_ROM_QSTR(KX_QSTR_readlines), KX_ROM_PTR(&kx_stream_unbuffered_readlines_obj)},
    {KX_ROM_QSTR(KX_QSTR_write), KX_ROM_PTR(&kx_stream_write_obj)},
    {KX_ROM_QSTR(KX_QSTR_flush), KX_ROM_PTR(&kx_stream_flush_obj)},
    {KX_ROM_QSTR(KX_QSTR_close), KX_ROM_PTR(&kx_stream_close_obj)},
    {KX_ROM_QSTR(KX_QSTR_seek), KX_ROM_PTR(&kx_stream_seek_obj)},
    {KX_ROM_QSTR(KX_QSTR_tell), KX_ROM_PTR(&kx_stream_tell_obj)},
    {KX_ROM_QSTR(KX_QSTR___del__), KX_ROM_PTR(&kx_stream_close_obj)},
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&kx_identity_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&kx_stream___exit___obj)},
};
KX_DEFINE_CONST_DICT(file_locals_dict, file_locals_dict_table);

// What a mode string asks for.
struct open_mode_t {
    BYTE flags;      // FA_* of f_open
    bool binary;     // 'b': FileIO, else TextIOWrapper
    bool plain_read; // exactly reading, nothing else: worth a link map
};

// Exactly one of r, w, x, a; at most one of b and t; at most one +; nothing else.
open_mode_t parse_mode(kx_obj_t mode_obj) {
    size_t len;
    const auto *mode = reinterpret_cast<const char *>(kx_obj_str_get_data(mode_obj, &len));
    open_mode_t result = {0, false, false};
    unsigned kinds = 0;
    unsigned types = 0;
    unsigned pluses = 0;
    for (const char *c = mode; c < mode + len; ++c) {
        switch (*c) {
        case '\0':
            kx_raise_ValueError(KX_ERROR_TEXT("embedded null character"));
        case 'r':
            result.flags |= FA_READ;
            ++kinds;
            break;
        case 'w':
            result.flags |= FA_WRITE | FA_CREATE_ALWAYS;
            ++kinds;
            break;
        case 'x':
            result.flags |= FA_WRITE | FA_CREATE_NEW;
            ++kinds;
            break;
        case 'a':
            result.flags |= FA_WRITE | FA_OPEN_APPEND;
            ++kinds;
            break;
        case '+':
            result.flags |= FA_READ | FA_WRITE;
            ++pluses;
            break;
        case 'b':
            result.binary = true;
            ++types;
            break;
        case 't':
            ++types;
            break;
        default:
            kx_arg_error_invalid(KX_QSTR_mode);
        }
    }
    if (kinds != 1 || types > 1 || pluses > 1) {
        kx_arg_error_invalid(KX_QSTR_mode);
    }
    result.plain_read = result.flags == FA_READ;
    return result;
}

// Gives a file opened for reading its cluster link map, if the heap has room for it.
void build_link_map(FIL *fp) {
    DWORD probe[2] = {2, 0};
    fp->cltbl = probe;
    f_lseek(fp, CREATE_LINKMAP);
    fp->cltbl = nullptr;
    DWORD size = (probe[0] + 1) * 2;
    auto *table = static_cast<DWORD *>(m_malloc_maybe_without_collect(size * sizeof(DWORD)));
    if (table == nullptr) {
        return;
    }
    table[0] = size;
    fp->cltbl = table;
    if (f_lseek(fp, CREATE_LINKMAP) != FR_OK) {
        fp->cltbl = nullptr;
        m_free(table);
    }
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_vfs_fat_fileio, KX_QSTR_FileIO, KX_TYPE_FLAG_ITER_IS_STREAM, print,
                         file_print, protocol, &fileio_stream_p, locals_dict, &file_locals_dict);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_vfs_fat_textio, KX_QSTR_TextIOWrapper, KX_TYPE_FLAG_ITER_IS_STREAM, print,
                         file_print, protocol, &textio_stream_p, locals_dict, &file_locals_dict);

kx_obj_t kx_vfs_fat_file_open(kx_obj_t vfs_obj, kx_obj_t path, kx_obj_t mode_obj) {
    auto *vfs = KX_OBJ_TO_PTR<fs_user_mount_t>(vfs_obj);
    open_mode_t mode = parse_mode(mode_obj);
    if ((mode.flags & FA_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        kx_raise_OSError(KX_EROFS);
    }
    const kx_obj_type_t *type = mode.binary ? &kx_type_vfs_fat_fileio : &kx_type_vfs_fat_textio;
    auto *file =
        static_cast<vfs_fat_file_t *>(kx_obj_malloc_with_finaliser_helper(sizeof(vfs_fat_file_t), type));
    file->vfs = vfs_obj;
    const char *name = kx_vfs_path_str(path);
    FRESULT res = f_open(&vfs->fatfs, &file->fp, name, mode.flags);
    if (res != FR_OK) {
        m_free(file);
        int err = kx_vfs_fat_errno(res);
        // Refused to create a file that isn't there: no room for its entry.
        if (res == FR_DENIED && (mode.flags & (FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS)) != 0 &&
            f_stat(&vfs->fatfs, name, nullptr) == FR_NO_FILE) {
            err = KX_ENOSPC;
        }
        kx_raise_OSError_errno_str(err, path);
    }
    if (mode.plain_read) {
        build_link_map(&file->fp);
    }
    return KX_OBJ_FROM_PTR(file);
}
