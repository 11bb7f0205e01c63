// `sdcardio.SDCard`'s Python side, and its native block-device functions for VfsFat.
#include "shared-bindings/sdcardio/SDCard.h"

#include <iterator>

#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"

namespace {

using sdcard_t = sdcardio_sdcard_obj_t;

// Offers one card through two routes that end in the same common_hal functions. Python methods
// pass through this check, validate their arguments and turn negative results into exceptions.
// VfsFat instead reaches the native functions through the type's protocol slot, and they report
// through return values without raising. Both routes share the card object's state, including any
// multi-block write left open between calls, so their operations affect each other.
sdcard_t *live(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<sdcard_t>(self_in);
    common_hal_sdcardio_sdcard_check_for_deinit(self);
    return self;
}

// A failed block operation: a Ctrl-C that cut it short is raised as itself, anything else as
// OSError with the operation's errno.
void raise_for_result(int result) {
    if (result < 0) {
        // Raises a pending exception and doesn't return in that case, so it has to come before the
        // OSError, which would otherwise hide the Ctrl-C.
        kx_handle_pending(true);
        // Results are negative errno values, so -EIO becomes the positive EIO that OSError
        // carries.
        kx_raise_OSError(-result);
    }
}

const kx_arg_t make_new_args[] = {
    {KX_QSTR_spi, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_cs, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_baudrate, KX_ARG_INT, {.u_int = 8000000}},
};

kx_obj_t sdcard_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    // The table gives spi a default of None, but this check accepts only a busio.SPI, so leaving
    // it out raises here.
    kx_obj_t spi = kx_arg_validate_type(vals[0].u_obj, &busio_spi_type, KX_QSTR_spi);
    kx_int_t baudrate = kx_arg_validate_int_min(vals[2].u_int, 1, KX_QSTR_baudrate);
    auto *self =
        static_cast<sdcard_t *>(kx_obj_malloc_with_finaliser_helper(sizeof(sdcard_t), &sdcardio_sdcard_type));
    // A null bus marks the card as deinitialised. The object already has a finaliser, so if
    // construct raises, `__del__` still runs later and must not find an uninitialised pointer.
    self->bus = nullptr;
    common_hal_sdcardio_sdcard_construct(self, KX_OBJ_TO_PTR<busio_spi_obj_t>(spi), vals[1].u_obj,
                                         static_cast<uint32_t>(baudrate));
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t sdcard_count(kx_obj_t self) {
    // Built from an unsigned value because a block count may be too large for a small int.
    return kx_obj_new_int_from_uint(common_hal_sdcardio_sdcard_get_blockcount(live(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(sdcard_count_obj, sdcard_count);

// Skips live() because the finaliser may call it again after an explicit deinit.
kx_obj_t sdcard_deinit(kx_obj_t self) {
    common_hal_sdcardio_sdcard_deinit(KX_OBJ_TO_PTR<sdcard_t>(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(sdcard_deinit_obj, sdcard_deinit);

// Ends an open multi-block write, and raises if the card reports a failure in doing so.
kx_obj_t sdcard_sync(kx_obj_t self) {
    raise_for_result(common_hal_sdcardio_sdcard_sync(live(self)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(sdcard_sync_obj, sdcard_sync);

// The block number and the buffer of readblocks/writeblocks: whole blocks only.
uint32_t block_args(kx_obj_t start_block, kx_obj_t buf, kx_buffer_info_t *info, unsigned flags) {
    kx_int_t start = kx_arg_validate_int_min(kx_obj_get_int(start_block), 0, KX_QSTR_start_block);
    // The buffer must support the access the caller asks for, and an object without it raises here
    // rather than returning an error.
    kx_get_buffer(buf, info, flags | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    // The callers divide the length by 512 to get a block count, so a remainder would be silently
    // dropped. A 1536-byte buffer gives 3 blocks, 1000 bytes raises, and an empty buffer passes
    // with a count of 0.
    if (info->len % SDCARD_BLOCK_SIZE != 0) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("Buffer must be a multiple of %d bytes"),
                                 static_cast<int>(SDCARD_BLOCK_SIZE));
    }
    return static_cast<uint32_t>(start);
}

kx_obj_t sdcard_readblocks(kx_obj_t self_in, kx_obj_t start_block, kx_obj_t buf) {
    sdcard_t *self = live(self_in);
    kx_buffer_info_t info;
    // The flag describes access to the buffer, not to the card: reading blocks fills the buffer,
    // so it must be writable, and a bytes object is refused. writeblocks needs only read access.
    uint32_t start = block_args(start_block, buf, &info, KX_BUFFER_WRITE);
    raise_for_result(common_hal_sdcardio_sdcard_readblocks(self, start, static_cast<uint8_t *>(info.buf),
                                                           info.len / SDCARD_BLOCK_SIZE));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(sdcard_readblocks_obj, sdcard_readblocks);

kx_obj_t sdcard_writeblocks(kx_obj_t self_in, kx_obj_t start_block, kx_obj_t buf) {
    sdcard_t *self = live(self_in);
    kx_buffer_info_t info;
    uint32_t start = block_args(start_block, buf, &info, KX_BUFFER_READ);
    raise_for_result(common_hal_sdcardio_sdcard_writeblocks(
        self, start, static_cast<const uint8_t *>(info.buf), info.len / SDCARD_BLOCK_SIZE));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(sdcard_writeblocks_obj, sdcard_writeblocks);

// The native block device VfsFat uses: no Python calls, no exceptions.
int native_readblocks(kx_obj_t self, uint8_t *buf, uint32_t block, uint32_t count) {
    // The interface passes the buffer before the block number and the common_hal function takes
    // them the other way round. The result, 0 or a negative errno, goes back unchanged.
    return common_hal_sdcardio_sdcard_readblocks(KX_OBJ_TO_PTR<sdcard_t>(self), block, buf, count);
}

int native_writeblocks(kx_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count) {
    return common_hal_sdcardio_sdcard_writeblocks(KX_OBJ_TO_PTR<sdcard_t>(self), block, buf, count);
}

// Answers VfsFat's control requests. `out` is cleared first, so it holds 0 for requests that have
// no value, and false tells the caller that the request isn't supported.
bool native_ioctl(kx_obj_t self_in, uint32_t op, uint32_t arg, uint32_t *out) {
    auto *self = KX_OBJ_TO_PTR<sdcard_t>(self_in);
    *out = 0;
    switch (op) {
    // A deinit request from the filesystem only ends an open multi-block write. The card object
    // itself stays initialised, so it can still be used or mounted again.
    case BDEV_IOCTL_DEINIT:
    case BDEV_IOCTL_SYNC:
        common_hal_sdcardio_sdcard_sync(self);
        return true;
    case BDEV_IOCTL_BLOCK_COUNT:
        *out = common_hal_sdcardio_sdcard_get_blockcount(self);
        return true;
    case BDEV_IOCTL_BLOCK_SIZE:
        *out = SDCARD_BLOCK_SIZE;
        return true;
    default:
        return false;
    }
}

// Field order matters here: the protocol name, then read, write and ioctl.
constexpr kx_vfs_native_blockdev_p_t sdcard_blockdev = {KX_QSTR_protocol_blockdev, native_readblocks,
                                                        native_writeblocks, native_ioctl};

// `__del__` is the same function object as deinit; it is what the finaliser set up at allocation
// calls.
const kx_rom_map_elem_t sdcard_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_count), KX_ROM_PTR(&sdcard_count_obj)},
    {KX_ROM_QSTR(KX_QSTR_deinit), KX_ROM_PTR(&sdcard_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___del__), KX_ROM_PTR(&sdcard_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR_readblocks), KX_ROM_PTR(&sdcard_readblocks_obj)},
    {KX_ROM_QSTR(KX_QSTR_sync), KX_ROM_PTR(&sdcard_sync_obj)},
    {KX_ROM_QSTR(KX_QSTR_writeblocks), KX_ROM_PTR(&sdcard_writeblocks_obj)},
};
KX_DEFINE_CONST_DICT(sdcard_locals_dict, sdcard_locals_table);

} // namespace

// The protocol slot is how filesystem code finds sdcard_blockdev from a card object without
// looking up Python methods.
KX_DEFINE_CONST_OBJ_TYPE(sdcardio_sdcard_type, KX_QSTR_SDCard, KX_TYPE_FLAG_NONE, make_new, sdcard_make_new,
                         protocol, &sdcard_blockdev, locals_dict, &sdcard_locals_dict);
