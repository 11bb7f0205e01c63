# SPI controllers the hardware file declares join the board table after the fixed names, and
# SPI is the first of them.
import board
import busio

print(list(board.__dict__)[-4:])
print(board.SPI() is board.SPI0() is board.SPI0(), board.SPI1() is board.SPI0())
print(type(board.SPI1()) is busio.SPI, board.SPI0().frequency)
