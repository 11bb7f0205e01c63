// terminalio.Terminal(scroll_area, font, *, status_bar=None): a text terminal on tile grids of
// the program's own, written as a stream (write) and read back through cursor_x and cursor_y.
#include "shared-bindings/terminalio/Terminal.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/moderrno.h"
#include "py/objdict.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"

namespace {

// Wraps the terminal engine for Python. The constructor checks the grids and the font, then
// allocates the object and lets the engine fill it in. Text afterwards arrives through the stream
// protocol: the Python write method is the generic stream function, which finds terminal_write in
// terminal_stream_p. The cursor properties read the position back from the engine.
terminalio_terminal_obj_t *terminal_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<terminalio_terminal_obj_t>(self);
}

// The constructor picks its values by position (0, 1 and 2), so reordering this table means
// changing those indices too.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_scroll_area, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_font, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_status_bar, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
};

kx_obj_t terminal_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    auto *scroll_area = KX_OBJ_TO_PTR<displayio_tilegrid_t>(
        kx_arg_validate_type(vals[0].u_obj, &displayio_tilegrid_type, KX_QSTR_scroll_area));
    // Stays null when status_bar is None or left out, which is how the engine learns that there is
    // no title row to write to.
    displayio_tilegrid_t *status_bar = nullptr;
    if (vals[2].u_obj != KX_OBJ_NONE) {
        status_bar = KX_OBJ_TO_PTR<displayio_tilegrid_t>(
            kx_arg_validate_type(vals[2].u_obj, &displayio_tilegrid_type, KX_QSTR_status_bar));
    }
    kx_obj_t font = vals[1].u_obj;
    // The test is for the exact type, so an instance of a subclass of either font is refused too.
    if (!kx_obj_is_exact_type(font, &fontio_builtinfont_type) &&
        !kx_obj_is_exact_type(font, &lvfontio_ondiskfont_type)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported %q type"), KX_QSTR_font);
    }
    // The area needs at least two tiles in all: 1 by 1 gives 1 and is refused, while 2 by 1 and 1
    // by 2 both pass. The width is converted first, so the product is computed in kx_int_t.
    kx_arg_validate_int_min(kx_int_t(scroll_area->width_in_tiles) * scroll_area->height_in_tiles, 2,
                            KX_QSTR_scroll_area);
    // Allocation waits until the arguments have passed their checks, so a refused call creates no
    // object.
    auto *self = kx_obj_malloc(terminalio_terminal_obj_t, type);
    common_hal_terminalio_terminal_construct(self, scroll_area, font, status_bar);
    return KX_OBJ_FROM_PTR(self);
}

// The engine's return value becomes the result of the write, and errcode is left alone because no
// error is reported at this level.
kx_uint_t terminal_write(kx_obj_t self, const void *buf, kx_uint_t size, int *errcode) {
    return common_hal_terminalio_terminal_write(terminal_of(self), static_cast<const uint8_t *>(buf), size);
}

kx_uint_t terminal_ioctl(kx_obj_t self, kx_uint_t request, uintptr_t arg, int *errcode) {
    // Only writing can be reported as ready. A caller polling for both reading and writing gets at
    // most KX_STREAM_POLL_WR, and one polling just for reading gets 0.
    if (request == KX_STREAM_POLL) {
        return (arg & KX_STREAM_POLL_WR) && common_hal_terminalio_terminal_ready_to_tx(terminal_of(self))
                   ? KX_STREAM_POLL_WR
                   : 0;
    }
    *errcode = KX_EINVAL;
    // This value tells the caller to look in errcode, which is why the code is stored just before
    // returning.
    return KX_STREAM_ERROR;
}

// The null entry ahead of terminal_write is the read slot: a terminal takes text but gives none
// back.
constexpr kx_stream_p_t terminal_stream_p = {0,     nullptr, terminal_write, terminal_ioctl,
                                             false, false,   false,          false};

kx_obj_t terminal_get_cursor_x(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_x(terminal_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(terminal_get_cursor_x_obj, terminal_get_cursor_x);
constexpr kx_rom_property_t terminal_cursor_x_obj = kx_rom_property_getter(&terminal_get_cursor_x_obj);

kx_obj_t terminal_get_cursor_y(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_terminalio_terminal_get_cursor_y(terminal_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(terminal_get_cursor_y_obj, terminal_get_cursor_y);
constexpr kx_rom_property_t terminal_cursor_y_obj = kx_rom_property_getter(&terminal_get_cursor_y_obj);

const kx_rom_map_elem_t terminal_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_write), KX_ROM_PTR(&kx_stream_write_obj)},
    {KX_ROM_QSTR(KX_QSTR_cursor_x), KX_ROM_PTR(&terminal_cursor_x_obj)},
    {KX_ROM_QSTR(KX_QSTR_cursor_y), KX_ROM_PTR(&terminal_cursor_y_obj)},
};
KX_DEFINE_CONST_DICT(terminal_locals_dict, terminal_locals_table);

} // namespace

// The protocol slot is what makes the generic write in the locals table work, since that function
// finds terminal_write through the type.
KX_DEFINE_CONST_OBJ_TYPE(terminalio_terminal_type, KX_QSTR_Terminal, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         terminal_make_new, protocol, &terminal_stream_p, locals_dict, &terminal_locals_dict);
