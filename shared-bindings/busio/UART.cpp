// `busio.UART`'s Python side: UARTs can't be made from Python; the board's own has no methods.
#include "shared-bindings/busio/UART.h"

#include "py/runtime.h"
#include "py/objdict.h"

namespace {

kx_obj_t uart_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_raise_NotImplementedError(nullptr);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(busio_uart_type, KX_QSTR_UART, KX_TYPE_FLAG_NONE, make_new, uart_make_new);
