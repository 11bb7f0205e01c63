// usb_cdc.Serial's Python side: the stream protocol over the port and its properties.
//
// Serial ports follow the conventions of desktop serial libraries (the pyserial flags of the
// stream protocol): read() without a size reads one byte, readinto returns after the first
// partial transfer, and a read that times out gives a short or empty result, never None.
#include "shared-bindings/usb_cdc/Serial.h"

#include "py/moderrno.h"
#include "py/objint.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// Converts the pointer without checking the type, so self must already be a Serial port object.
usb_cdc_serial_obj_t *serial_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<usb_cdc_serial_obj_t>(self);
}

// A zero-size read is answered here without calling the port, so it can't wait for the timeout or
// set errcode.
kx_uint_t serial_read(kx_obj_t self, void *buf, kx_uint_t size, int *errcode) {
    if (size == 0) {
        return 0;
    }
    return common_hal_usb_cdc_serial_read(serial_of(self), static_cast<uint8_t *>(buf), size, errcode);
}

kx_uint_t serial_write(kx_obj_t self, const void *buf, kx_uint_t size, int *errcode) {
    return common_hal_usb_cdc_serial_write(serial_of(self), static_cast<const uint8_t *>(buf), size, errcode);
}

// Flush goes to the port; poll reports which of the requested directions are ready; other requests
// fail with EINVAL through errcode.
kx_uint_t serial_ioctl(kx_obj_t self, kx_uint_t request, uintptr_t arg, int *errcode) {
    switch (request) {
    case KX_STREAM_FLUSH:
        common_hal_usb_cdc_serial_flush(serial_of(self));
        return 0;
    case KX_STREAM_POLL: {
        // Reading is ready only when bytes are waiting. Writing is reported as ready whenever the
        // caller asks about it, without looking at the output queue: a poll for both directions
        // with no input waiting returns just KX_STREAM_POLL_WR.
        uintptr_t ready = 0;
        if ((arg & KX_STREAM_POLL_RD) && common_hal_usb_cdc_serial_get_in_waiting(serial_of(self)) > 0) {
            ready |= KX_STREAM_POLL_RD;
        }
        if (arg & KX_STREAM_POLL_WR) {
            ready |= KX_STREAM_POLL_WR;
        }
        return ready;
    }
    default:
        *errcode = KX_EINVAL;
        return KX_STREAM_ERROR;
    }
}

// The initialisers are positional, so callbacks and flags must follow the member order of
// kx_stream_p_t; two swapped flags would still compile and silently change how the stream behaves.
constexpr kx_stream_p_t serial_stream_p = {0,     serial_read, serial_write, serial_ioctl,
                                           false, true,        true,         true};

kx_obj_t serial_get_in_waiting(kx_obj_t self) {
    // The count is a uint32_t, so the unsigned constructor is used to keep large values from
    // turning negative.
    return kx_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_in_waiting(serial_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(serial_get_in_waiting_obj, serial_get_in_waiting);

kx_obj_t serial_get_out_waiting(kx_obj_t self) {
    return kx_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_out_waiting(serial_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(serial_get_out_waiting_obj, serial_get_out_waiting);

kx_obj_t serial_get_connected(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_usb_cdc_serial_get_connected(serial_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(serial_get_connected_obj, serial_get_connected);

kx_obj_t serial_reset_input_buffer(kx_obj_t self) {
    common_hal_usb_cdc_serial_reset_input_buffer(serial_of(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);

kx_obj_t serial_reset_output_buffer(kx_obj_t self) {
    common_hal_usb_cdc_serial_reset_output_buffer(serial_of(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

// A timeout property value: None (wait forever) or seconds.
kx_obj_t timeout_obj(kx_float_t seconds) {
    // Only negative values become None; 0 stays 0.0, which is a real timeout and not "forever".
    return seconds < 0 ? KX_OBJ_NONE : kx_obj_new_float(seconds);
}
kx_float_t timeout_seconds(kx_obj_t value) {
    // The reverse mapping: None is sent as -1.0. A negative number from Python therefore means the
    // same as None, and timeout_obj shows a negative setting as None when it is read back.
    return value == KX_OBJ_NONE ? -1.0f : kx_obj_get_float(value);
}

kx_obj_t serial_get_timeout(kx_obj_t self) {
    return timeout_obj(common_hal_usb_cdc_serial_get_timeout(serial_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(serial_get_timeout_obj, serial_get_timeout);

// The value is converted before the port is called, so a conversion that raises leaves the timeout
// unchanged.
kx_obj_t serial_set_timeout(kx_obj_t self, kx_obj_t value) {
    common_hal_usb_cdc_serial_set_timeout(serial_of(self), timeout_seconds(value));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(serial_set_timeout_obj, serial_set_timeout);

kx_obj_t serial_get_write_timeout(kx_obj_t self) {
    return timeout_obj(common_hal_usb_cdc_serial_get_write_timeout(serial_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(serial_get_write_timeout_obj, serial_get_write_timeout);

kx_obj_t serial_set_write_timeout(kx_obj_t self, kx_obj_t value) {
    common_hal_usb_cdc_serial_set_write_timeout(serial_of(self), timeout_seconds(value));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(serial_set_write_timeout_obj, serial_set_write_timeout);

// A property in read-only memory: the layout of kx_obj_property_t with constant accessors.
struct rom_property_t {
    kx_obj_base_t base;
    // The slots are getter, setter and deleter, in that order.
    kx_rom_obj_t proxy[3];
};
// This compares sizes only: it can catch an added or removed member, but not two members that
// changed places.
static_assert(sizeof(rom_property_t) == sizeof(kx_obj_property_t));

// None in the setter and deleter slots makes the attribute read-only.
constexpr rom_property_t read_only(const kx_obj_fun_builtin_fixed_t *getter) {
    return {{&kx_type_property},
            {KX_ROM_PTR(getter), KX_ROM_IMMEDIATE(KX_OBJ_NONE), KX_ROM_IMMEDIATE(KX_OBJ_NONE)}};
}
// Adds a setter that takes self and the new value; the deleter slot is still None, so the
// attribute can't be deleted.
constexpr rom_property_t read_write(const kx_obj_fun_builtin_fixed_t *getter,
                                    const kx_obj_fun_builtin_fixed_t *setter) {
    return {{&kx_type_property}, {KX_ROM_PTR(getter), KX_ROM_PTR(setter), KX_ROM_IMMEDIATE(KX_OBJ_NONE)}};
}

constexpr rom_property_t serial_in_waiting_obj = read_only(&serial_get_in_waiting_obj);
constexpr rom_property_t serial_out_waiting_obj = read_only(&serial_get_out_waiting_obj);
constexpr rom_property_t serial_connected_obj = read_only(&serial_get_connected_obj);
constexpr rom_property_t serial_timeout_obj = read_write(&serial_get_timeout_obj, &serial_set_timeout_obj);
constexpr rom_property_t serial_write_timeout_obj =
    read_write(&serial_get_write_timeout_obj, &serial_set_write_timeout_obj);

// The property objects sit in the same table as the methods, so in_waiting, timeout and the like
// are used without parentheses, while reset_input_buffer() is a call. readline and readlines use
// the unbuffered stream helpers.
const kx_rom_map_elem_t serial_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_flush), KX_ROM_PTR(&kx_stream_flush_obj)},
    {KX_ROM_QSTR(KX_QSTR_read), KX_ROM_PTR(&kx_stream_read_obj)},
    {KX_ROM_QSTR(KX_QSTR_readinto), KX_ROM_PTR(&kx_stream_readinto_obj)},
    {KX_ROM_QSTR(KX_QSTR_readline), KX_ROM_PTR(&kx_stream_unbuffered_readline_obj)},
    {KX_ROM_QSTR(KX_QSTR_readlines), KX_ROM_PTR(&kx_stream_unbuffered_readlines_obj)},
    {KX_ROM_QSTR(KX_QSTR_write), KX_ROM_PTR(&kx_stream_write_obj)},
    {KX_ROM_QSTR(KX_QSTR_in_waiting), KX_ROM_PTR(&serial_in_waiting_obj)},
    {KX_ROM_QSTR(KX_QSTR_out_waiting), KX_ROM_PTR(&serial_out_waiting_obj)},
    {KX_ROM_QSTR(KX_QSTR_reset_input_buffer), KX_ROM_PTR(&serial_reset_input_buffer_obj)},
    {KX_ROM_QSTR(KX_QSTR_reset_output_buffer), KX_ROM_PTR(&serial_reset_output_buffer_obj)},
    {KX_ROM_QSTR(KX_QSTR_timeout), KX_ROM_PTR(&serial_timeout_obj)},
    {KX_ROM_QSTR(KX_QSTR_write_timeout), KX_ROM_PTR(&serial_write_timeout_obj)},
    {KX_ROM_QSTR(KX_QSTR_connected), KX_ROM_PTR(&serial_connected_obj)},
};
KX_DEFINE_CONST_DICT(serial_locals_dict, serial_locals_dict_table);

} // namespace

// The protocol slot connects the generic stream methods in the table to this port: through
// serial_stream_p they reach serial_read, serial_write and serial_ioctl.
KX_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, KX_QSTR_Serial,
                         KX_TYPE_FLAG_ITER_IS_STREAM | KX_TYPE_FLAG_SPECIAL_ACCESSORS, protocol,
                         &serial_stream_p, locals_dict, &serial_locals_dict);
