# Every edge of the encoder is counted while SPI transfers run: the pins' interrupts come between
# the bytes of a transfer, as they do on the chip.
import board
import rotaryio
import sdcardio
import time

knob = rotaryio.IncrementalEncoder(board.GP6, board.GP7)
sd = sdcardio.SDCard(board.SPI0(), board.GP17)
time.sleep(0.9 - time.monotonic())
block = bytes(512) * 8
transfers = 0
while time.monotonic() < 1.4:
    sd.writeblocks(transfers % 64 * 8, block)
    transfers += 1
print(transfers > 10, knob.position)
