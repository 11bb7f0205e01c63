// Block devices under a VfsFat: calling a Python device's readblocks, writeblocks and ioctl (or
// sync and count), or a native device's functions (see vfs_fat.h).
//
// A Python device's readblocks(n, buf) fills, and writeblocks(n, buf) reads, `buf`: a writable
// byte view over the FAT driver's own sector memory, so no block is copied on the way. The view
// supports what block devices do with their buffer (len, indexing, slices, the buffer protocol)
// and is emptied when the call returns, so a device that keeps it can never reach the driver's
// memory afterwards.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The buffer view handed to readblocks and writeblocks.

struct block_view_t {
    kx_obj_base_t base;
    size_t len;
    uint8_t *data;
};

kx_obj_t block_view_unary_op(kx_unary_op_t op, kx_obj_t self) {
    auto *view = KX_OBJ_TO_PTR<block_view_t>(self);
    switch (op) {
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(view->len));
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(view->len != 0);
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t block_view_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    auto *view = KX_OBJ_TO_PTR<block_view_t>(self);
    if (value == KX_OBJ_NULL) {
        return KX_OBJ_NULL; // no deletion
    }
    if (kx_obj_is_slice(index)) {
        kx_bound_slice_t range;
        kx_obj_slice_indices(index, view->len, &range);
        if (range.step != 1) {
            kx_raise_NotImplementedError(KX_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        size_t start = static_cast<size_t>(range.start);
        size_t count = range.stop > range.start ? static_cast<size_t>(range.stop - range.start) : 0;
        if (value == KX_OBJ_SENTINEL) {
            return kx_obj_new_bytes(view->data + start, count);
        }
        kx_buffer_info_t source;
        kx_get_buffer(value, &source, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
        if (source.len != count) {
            kx_raise_ValueError(KX_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        std::memmove(view->data + start, source.buf, count);
        return KX_OBJ_NONE;
    }
    size_t i = kx_get_index(view->base.type, view->len, index, false);
    if (value == KX_OBJ_SENTINEL) {
        return KX_OBJ_NEW_SMALL_INT(view->data[i]);
    }
    kx_int_t byte = kx_obj_get_int(value);
    if (byte < 0 || byte > 255) {
        kx_raise_ValueError(KX_ERROR_TEXT("bytes value out of range"));
    }
    view->data[i] = static_cast<uint8_t>(byte);
    return KX_OBJ_NONE;
}

int block_view_get_buffer(kx_obj_t self, kx_buffer_info_t *info, unsigned flags) {
    auto *view = KX_OBJ_TO_PTR<block_view_t>(self);
    info->buf = view->data;
    info->len = view->len;
    info->typecode = 'B';
    return 0;
}

KX_DEFINE_CONST_OBJ_TYPE(block_view_type, KX_QSTR_bytearray, KX_TYPE_FLAG_NONE, unary_op, block_view_unary_op,
                         subscr, block_view_subscr, getiter, kx_obj_generic_subscript_getiter, buffer,
                         block_view_get_buffer);

// ---------------------------------------------------------------------------------------------
// Python devices.

// What a readblocks/writeblocks/ioctl result means: None or True is success, False an I/O
// error, an int 0 or a negative errno (a positive one is invalid).
int errno_of_result(kx_obj_t result) {
    if (result == KX_OBJ_NONE || result == KX_OBJ_TRUE) {
        return 0;
    }
    if (result == KX_OBJ_FALSE) {
        return -KX_EIO;
    }
    kx_int_t value = 0;
    if (!kx_obj_get_int_maybe(result, &value) || value > 0) {
        return -KX_EINVAL;
    }
    return static_cast<int>(value);
}

// method(block, view of buf[0 .. len)), with the view emptied afterwards however the call ends.
int call_block_method(const kx_obj_t *frame, uint32_t block, uint8_t *buf, size_t len) {
    auto *view = kx_obj_malloc(block_view_t, &block_view_type);
    view->len = len;
    view->data = buf;
    kx_obj_t call[4] = {frame[0], frame[1], kx_obj_new_int_from_uint(block), KX_OBJ_FROM_PTR(view)};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        view->len = 0;
        view->data = nullptr;
        nlr_jump(nlr.ret_val);
    }
    kx_obj_t result = kx_call_method_n_kw(2, 0, call);
    nlr_pop();
    view->len = 0;
    view->data = nullptr;
    return errno_of_result(result);
}

} // namespace

void kx_vfs_blockdev_init_native(kx_vfs_blockdev_t *bdev, const kx_vfs_native_blockdev_p_t *native,
                                 kx_obj_t self) {
    bdev->flags |= BDEV_NATIVE | BDEV_HAS_IOCTL;
    bdev->native = native;
    bdev->readblocks[0] = KX_OBJ_NULL;
    bdev->readblocks[1] = self;
}

void kx_vfs_blockdev_init(kx_vfs_blockdev_t *bdev, kx_obj_t bdev_obj) {
    const auto *native =
        static_cast<const kx_vfs_native_blockdev_p_t *>(kx_proto_get(KX_QSTR_protocol_blockdev, bdev_obj));
    if (native != nullptr) {
        kx_vfs_blockdev_init_native(bdev, native, bdev_obj);
        return;
    }
    kx_load_method(bdev_obj, KX_QSTR_readblocks, bdev->readblocks);
    kx_load_method_maybe(bdev_obj, KX_QSTR_writeblocks, bdev->writeblocks);
    kx_load_method_maybe(bdev_obj, KX_QSTR_ioctl, bdev->u.ioctl);
    if (bdev->u.ioctl[0] != KX_OBJ_NULL) {
        bdev->flags |= BDEV_HAS_IOCTL;
    } else {
        kx_load_method_maybe(bdev_obj, KX_QSTR_sync, bdev->u.old.sync);
        kx_load_method(bdev_obj, KX_QSTR_count, bdev->u.old.count);
    }
}

int kx_vfs_blockdev_read(kx_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, uint8_t *buf) {
    if (bdev->flags & BDEV_NATIVE) {
        return bdev->native->readblocks(bdev->readblocks[1], buf, block, count);
    }
    return call_block_method(bdev->readblocks, block, buf, count * bdev->block_size);
}

int kx_vfs_blockdev_write(kx_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, const uint8_t *buf) {
    if (bdev->flags & BDEV_NATIVE) {
        if (bdev->native->writeblocks == nullptr) {
            return -KX_EROFS;
        }
        return bdev->native->writeblocks(bdev->readblocks[1], buf, block, count);
    }
    if (bdev->writeblocks[0] == KX_OBJ_NULL) {
        return -KX_EROFS;
    }
    return call_block_method(bdev->writeblocks, block, const_cast<uint8_t *>(buf), count * bdev->block_size);
}

kx_obj_t kx_vfs_blockdev_ioctl(kx_vfs_blockdev_t *bdev, uint32_t op, uint32_t arg) {
    if (bdev->flags & BDEV_NATIVE) {
        uint32_t out = 0;
        if (bdev->native->ioctl == nullptr || !bdev->native->ioctl(bdev->readblocks[1], op, arg, &out)) {
            return KX_OBJ_NONE;
        }
        return kx_obj_new_int_from_uint(out);
    }
    if (bdev->flags & BDEV_HAS_IOCTL) {
        kx_obj_t call[4] = {bdev->u.ioctl[0], bdev->u.ioctl[1], kx_obj_new_int_from_uint(op),
                            kx_obj_new_int_from_uint(arg)};
        return kx_call_method_n_kw(2, 0, call);
    }
    if (op == BDEV_IOCTL_SYNC && bdev->u.old.sync[0] != KX_OBJ_NULL) {
        return kx_call_method_n_kw(0, 0, bdev->u.old.sync);
    }
    if (op == BDEV_IOCTL_BLOCK_COUNT) {
        return kx_call_method_n_kw(0, 0, bdev->u.old.count);
    }
    return KX_OBJ_NONE;
}
