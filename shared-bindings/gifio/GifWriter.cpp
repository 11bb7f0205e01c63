// gifio.GifWriter's Python side: construction, add_frame, deinit and the context manager, with
// their argument checks.
#include "shared-bindings/gifio/GifWriter.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Turns Python calls into calls on the native GIF writer, checking arguments on the way.
// Construction parses and validates, then allocates the object and hands it to the native
// constructor, which writes the file's header. A frame must first get past open_writer, which
// refuses a closed writer; then its pixel buffer goes to the native encoder with the delay. deinit
// and the end of a with block skip that check and share one native call, so closing a second time
// does nothing.
constexpr kx_int_t MAX_DIMENSION = 65535; // a GIF's sizes are 16-bit
// 655 s is 65500 hundredths, within the 16-bit limit of 65535, while 656 s would be 65600. The
// bound is in whole seconds, so 655.2 is refused as well.
constexpr int MAX_DELAY = 655;            // seconds; in hundredths it fits 16 bits

gifio_gifwriter_t *writer_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<gifio_gifwriter_t>(self);
}

gifio_gifwriter_t *open_writer(kx_obj_t self) {
    gifio_gifwriter_t *writer = writer_of(self);
    if (shared_module_gifio_gifwriter_deinited(writer)) {
        kx_raise_ValueError(
            KX_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return writer;
}

// The order here fixes the indices vals[0] to vals[5] used in gifwriter_make_new, so moving an
// entry means renumbering them.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_file, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_width, KX_ARG_INT | KX_ARG_REQUIRED, {}},
    {KX_QSTR_height, KX_ARG_INT | KX_ARG_REQUIRED, {}},
    {KX_QSTR_colorspace, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_loop, KX_ARG_BOOL, {.u_bool = true}},
    {KX_QSTR_dither, KX_ARG_BOOL, {.u_bool = false}},
};

kx_obj_t gifwriter_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    const int width = int(kx_arg_validate_int_range(vals[1].u_int, 1, MAX_DIMENSION, KX_QSTR_width));
    const int height = int(kx_arg_validate_int_range(vals[2].u_int, 1, MAX_DIMENSION, KX_QSTR_height));
    const displayio_colorspace_t colorspace =
        displayio_colorspace_from_obj(vals[3].u_obj, KX_QSTR_colorspace);
    // Allocation waits until the sizes and colour space have passed, because the native
    // constructor opens a path and writes to it at once: a bad width must not leave a file behind.
    auto *self = kx_obj_malloc(gifio_gifwriter_t, type);
    shared_module_gifio_gifwriter_construct(self, vals[0].u_obj, width, height, colorspace, vals[4].u_bool,
                                            vals[5].u_bool);
    return KX_OBJ_FROM_PTR(self);
}

const kx_arg_t add_frame_args[] = {
    {KX_QSTR_bitmap, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_delay, KX_ARG_OBJ, {.u_obj = KX_OBJ_NULL}},
};

kx_obj_t gifwriter_add_frame(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(add_frame_args)];
    // args[0] is self, so parsing starts one place further on. It also runs before the open check,
    // so a malformed call on a closed writer is reported as an argument error.
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, add_frame_args, vals);
    gifio_gifwriter_t *self = open_writer(args[0]);
    const kx_float_t delay = kx_arg_validate_obj_float_non_negative(vals[1].u_obj, 0.1f, KX_QSTR_delay);
    if (delay > MAX_DELAY) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q must be <= %d"), KX_QSTR_delay, MAX_DELAY);
    }
    kx_buffer_info_t bufinfo;
    kx_get_buffer(vals[0].u_obj, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    shared_module_gifio_gifwriter_add_frame(self, static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len,
                                            delay);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(gifwriter_add_frame_obj, 2, gifwriter_add_frame);

kx_obj_t gifwriter_deinit(kx_obj_t self) {
    shared_module_gifio_gifwriter_deinit(writer_of(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(gifwriter_deinit_obj, gifwriter_deinit);

// Python passes self and three exception values, hence exactly 4 arguments. The exception is
// ignored and None returned, so an error raised in the with block still propagates once the file
// is closed.
kx_obj_t gifwriter_exit(size_t n_args, const kx_obj_t *args) {
    return gifwriter_deinit(args[0]);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gifwriter_exit_obj, 4, 4, gifwriter_exit);

const kx_rom_map_elem_t gifwriter_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&kx_identity_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&gifwriter_exit_obj)},
    {KX_ROM_QSTR(KX_QSTR_deinit), KX_ROM_PTR(&gifwriter_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR_add_frame), KX_ROM_PTR(&gifwriter_add_frame_obj)},
};
KX_DEFINE_CONST_DICT(gifwriter_locals_dict, gifwriter_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(gifio_gifwriter_type, KX_QSTR_GifWriter, KX_TYPE_FLAG_NONE, make_new,
                         gifwriter_make_new, locals_dict, &gifwriter_locals_dict);
