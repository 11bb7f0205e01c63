// The Raspberry Pi Pico 2 on Zephyr: its board table (as a build would generate it from the
// device tree), the bus singletons, and the board hooks (the volumes a program mounted, the
// current directory). Displays hook in here as their modules arrive.
//
// The bus functions build their bus once per boot, on the first call, from the device-tree
// device; the objects are static, so they outlive every program run and soft restart, and the
// same object comes back each time. SPI controllers are in the table only when the device tree
// has them: board_init() adds SPI0, SPI1 and SPI (the first of them) after the fixed entries.
#include "supervisor/board.h"

#include <iterator>

#include <zephyr/device.h>

#include "extmod/vfs.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/os/__init__.h"

#include "supervisor/shared/serial.h"
#include "supervisor/usb.h"

namespace {

// Sizes uart0_receive_buffer and is also passed along with it in board_uart(), so the length the
// UART is given can't drift from the array.
constexpr uint16_t kUartReceiveBufferSize = 128;

// Indexed in step with i2c_buses: slot n is the device behind I2Cn. The pointers are link-time
// addresses, valid even when a device failed to initialise, which is why the code below asks
// device_is_ready() before using one.
const struct device *const i2c_devices[] = {DEVICE_DT_GET(DT_NODELABEL(i2c0)),
                                            DEVICE_DT_GET(DT_NODELABEL(i2c1))};
const struct device *const spi_devices[] = {DEVICE_DT_GET(DT_NODELABEL(spi0)),
                                            DEVICE_DT_GET(DT_NODELABEL(spi1))};

// Static storage starts zeroed, so a null base.type means the bus has not been built yet. The
// functions below rely on that instead of a separate flag.
busio_i2c_obj_t i2c_buses[2];
busio_spi_obj_t spi_buses[2];
busio_uart_obj_t uart0_bus;
uint8_t uart0_receive_buffer[kUartReceiveBufferSize];

// Raises ValueError and never returns, so callers need no path after it. The text names only the
// kind: I2C0 and I2C1 both give "No default I2C bus".
[[noreturn]] void no_bus(qstr kind) {
    kx_raise_ValueError_varg(KX_ERROR_TEXT("No default %q bus"), kind);
}

kx_obj_t i2c_bus(int index) {
    busio_i2c_obj_t *self = &i2c_buses[index];
    if (self->base.type == nullptr) {
        // The raise leaves base.type null, so a later call checks the device again.
        if (!device_is_ready(i2c_devices[index])) {
            no_bus(KX_QSTR_I2C);
        }
        common_hal_busio_i2c_construct_from_device(self, i2c_devices[index]);
        // Set last: from here on the object counts as built, and later calls skip the
        // construction, which would otherwise reinitialise a mutex that may be held.
        self->base.type = &busio_i2c_type;
    }
    return KX_OBJ_FROM_PTR(self);
}

// Works like i2c_bus(), but board_init() adds the SPI names only for devices that are ready. The
// I2C and UART names are in the table regardless, so there the readiness check is what tells a
// program that the device is missing.
kx_obj_t spi_bus(int index) {
    busio_spi_obj_t *self = &spi_buses[index];
    if (self->base.type == nullptr) {
        if (!device_is_ready(spi_devices[index])) {
            no_bus(KX_QSTR_SPI);
        }
        common_hal_busio_spi_construct_from_device(self, spi_devices[index]);
        self->base.type = &busio_spi_type;
    }
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t board_i2c0() {
    return i2c_bus(0);
}
KX_DEFINE_CONST_FUN_OBJ_0(board_i2c0_obj, board_i2c0);
kx_obj_t board_i2c1() {
    return i2c_bus(1);
}
KX_DEFINE_CONST_FUN_OBJ_0(board_i2c1_obj, board_i2c1);
kx_obj_t board_spi0() {
    return spi_bus(0);
}
KX_DEFINE_CONST_FUN_OBJ_0(board_spi0_obj, board_spi0);
kx_obj_t board_spi1() {
    return spi_bus(1);
}
KX_DEFINE_CONST_FUN_OBJ_0(board_spi1_obj, board_spi1);

kx_obj_t board_uart() {
    if (uart0_bus.base.type == nullptr) {
        const struct device *uart = DEVICE_DT_GET(DT_NODELABEL(uart0));
        if (!device_is_ready(uart)) {
            no_bus(KX_QSTR_UART);
        }
        // The receive buffer is static because the bus outlives the program that first asked for
        // it; memory from that program's heap would not last as long.
        common_hal_busio_uart_construct_from_device(&uart0_bus, uart, kUartReceiveBufferSize,
                                                    uart0_receive_buffer);
        uart0_bus.base.type = &busio_uart_type;
    }
    return KX_OBJ_FROM_PTR(&uart0_bus);
}
KX_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

#define PIN(name, n)                                                                                         \
    { KX_ROM_QSTR(name), KX_ROM_PTR(&mcu_pin_table[n]) }
#define FUN(name, fun)                                                                                       \
    { KX_ROM_QSTR(name), KX_ROM_PTR(&fun) }
// A macro because the list is expanded twice: once to count the entries, once to fill the table.
// Aliases point to the same object, so GP26, A0 and GP26_A0 are one pin, and the four UART names
// return one bus. Pin 25 appears only as LED and LED0.
#define BOARD_FIXED_ENTRIES                                                                                  \
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_board)},                                             \
        {KX_ROM_QSTR(KX_QSTR_board_id), KX_ROM_QSTR(KX_QSTR_raspberrypi_rpi_pico2_zephyr)},                  \
        PIN(KX_QSTR_GP0, 0), PIN(KX_QSTR_GP1, 1), PIN(KX_QSTR_GP2, 2), PIN(KX_QSTR_GP3, 3),                  \
        PIN(KX_QSTR_GP4, 4), PIN(KX_QSTR_GP5, 5), PIN(KX_QSTR_GP6, 6), PIN(KX_QSTR_GP7, 7),                  \
        PIN(KX_QSTR_GP8, 8), PIN(KX_QSTR_GP9, 9), PIN(KX_QSTR_GP10, 10), PIN(KX_QSTR_GP11, 11),              \
        PIN(KX_QSTR_GP12, 12), PIN(KX_QSTR_GP13, 13), PIN(KX_QSTR_GP14, 14), PIN(KX_QSTR_GP15, 15),          \
        PIN(KX_QSTR_GP16, 16), PIN(KX_QSTR_GP17, 17), PIN(KX_QSTR_GP18, 18), PIN(KX_QSTR_GP19, 19),          \
        PIN(KX_QSTR_GP20, 20), PIN(KX_QSTR_GP21, 21), PIN(KX_QSTR_GP22, 22), PIN(KX_QSTR_LED, 25),           \
        PIN(KX_QSTR_LED0, 25), PIN(KX_QSTR_GP26_A0, 26), PIN(KX_QSTR_GP26, 26), PIN(KX_QSTR_A0, 26),         \
        PIN(KX_QSTR_GP27_A1, 27), PIN(KX_QSTR_GP27, 27), PIN(KX_QSTR_A1, 27), PIN(KX_QSTR_GP28_A2, 28),      \
        PIN(KX_QSTR_GP28, 28), PIN(KX_QSTR_A2, 28), FUN(KX_QSTR_I2C0, board_i2c0_obj),                       \
        FUN(KX_QSTR_PICO_I2C, board_i2c0_obj), FUN(KX_QSTR_PICO_I2C0, board_i2c0_obj),                       \
        FUN(KX_QSTR_I2C1, board_i2c1_obj), FUN(KX_QSTR_PICO_I2C1, board_i2c1_obj),                           \
        FUN(KX_QSTR_UART0, board_uart_obj), FUN(KX_QSTR_PICO_SERIAL, board_uart_obj),                        \
        FUN(KX_QSTR_PICO_SERIAL0, board_uart_obj), FUN(KX_QSTR_UART, board_uart_obj)

constexpr kx_rom_map_elem_t board_fixed_entries[] = {BOARD_FIXED_ENTRIES};
// The index of the first spare slot. The list above comes to 45 entries, so the table below has 48
// slots.
constexpr size_t kFixedEntries = std::size(board_fixed_entries);
constexpr size_t kDeviceTreeEntries = 3; // SPI0, SPI1, SPI

// Writable, because board_init() fills the tail at run time; until then the last three slots are
// zeroed.
kx_rom_map_elem_t board_module_globals_table[kFixedEntries + kDeviceTreeEntries] = {BOARD_FIXED_ENTRIES};
#undef BOARD_FIXED_ENTRIES
#undef PIN
#undef FUN

// Takes the next free slot and moves the caller's count on. The caller must stay within the spare
// slots, so another optional name needs a larger kDeviceTreeEntries.
void add_entry(size_t &used, qstr name, const kx_obj_fun_builtin_fixed_t *fun) {
    board_module_globals_table[used++] = {KX_ROM_QSTR(name), KX_ROM_PTR(fun)};
}

} // namespace

// The map's count starts at the fixed entries while its capacity covers the full table, so the
// spare slots stay out of use until board_init() raises the count.
kx_obj_dict_t board_module_globals = {
    {&kx_type_dict},
    kx_map_t{1, 1, 1, kFixedEntries, kFixedEntries + kDeviceTreeEntries,
             reinterpret_cast<kx_map_elem_t *>(board_module_globals_table)}};

void reset_board() {}

// Counting restarts at kFixedEntries, so a repeated call rewrites the SPI slots rather than adding
// more. With both controllers ready, slots 45, 46 and 47 hold SPI0, SPI1 and SPI and the count
// becomes 48. With only SPI1 ready, slots 45 and 46 hold SPI1 and SPI, and the count is 47.
void board_init() {
    size_t used = kFixedEntries;
    const kx_obj_fun_builtin_fixed_t *first = nullptr;
    if (DT_NODE_HAS_STATUS_OKAY(DT_NODELABEL(spi0)) && device_is_ready(spi_devices[0])) {
        add_entry(used, KX_QSTR_SPI0, &board_spi0_obj);
        first = &board_spi0_obj;
    }
    if (DT_NODE_HAS_STATUS_OKAY(DT_NODELABEL(spi1)) && device_is_ready(spi_devices[1])) {
        add_entry(used, KX_QSTR_SPI1, &board_spi1_obj);
        // SPI0 stays the default when both are ready.
        first = first ? first : &board_spi1_obj;
    }
    if (first) {
        add_entry(used, KX_QSTR_SPI, first);
    }
    // Stored after the slots are filled, so the count never covers an empty one.
    board_module_globals.map.used = used;
}

void stack_init() {}
uint32_t maybe_refresh_epaperdisplay() {
    return 0;
}

void supervisor_workflow_start() {
    usb_init();
    serial_init();
}

void supervisor_workflow_reset() {}
void unmount_user_volumes() {
    kx_vfs_unmount_heap_mounts();
}
bool mount_table_has_volumes() {
    return kx_vfs_mount_table_has_volumes();
}

// The current directory for the next program; a path that can't be entered leaves it as it is.
void change_directory(const char *path) {
    // An exception from chdir comes back out of nlr_push() as a non-zero result and is dropped
    // here. nlr_pop() belongs only on the normal path, because a raise has already taken the
    // buffer off the chain.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        common_hal_os_chdir(path);
        nlr_pop();
    }
}
