# The board table: every name in table order, how pins print, and the bus singletons.
import board
import busio
import microcontroller

print(list(board.__dict__))
print(board.board_id)

# A pin prints as the first board name that holds it, else by its chip name.
for pin in (board.GP0, board.GP22, board.GP26, board.A0, board.GP27, board.A2, board.LED, board.LED0,
            microcontroller.pin.P_00, microcontroller.pin.P_23, microcontroller.pin.P_24,
            microcontroller.pin.P_25, microcontroller.pin.P_29):
    print(pin)
print(board.A0 is board.GP26 is board.GP26_A0 is microcontroller.pin.P_26)

# Every bus function returns the same object each time, shared by its aliases.
print(board.I2C0() is board.I2C0() is board.PICO_I2C() is board.PICO_I2C0())
print(board.I2C1() is board.PICO_I2C1(), board.I2C0() is board.I2C1())
print(board.UART() is board.UART0() is board.PICO_SERIAL() is board.PICO_SERIAL0())
print(type(board.I2C0()) is busio.I2C, type(board.UART()) is busio.UART)

# No SPI controller in the device tree without a hardware file that declares one.
print(hasattr(board, "SPI"), hasattr(board, "SPI0"))
try:
    board.GP0 = 1
except AttributeError as e:
    print("AttributeError")
