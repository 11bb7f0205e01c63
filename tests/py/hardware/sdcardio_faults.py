# What a program sees when an SD card goes wrong: noise on the bus caught by the CRCs (the
# damaged block never stored, never returned), a card dying in the middle of a block, a card
# pulled out while mounted and put back, cards that answer noise or nothing. Each failure is an
# OSError; the internal drive and the program go on.
import board
import os
import sdcardio
import storage
import time

spi = board.SPI0()


def until(t):
    time.sleep(max(0, t - time.monotonic()))


def attempt(what, call):
    try:
        call()
        print(what, "ok")
    except OSError as e:
        print(what, "->", "OSError", e.args[0])


def internal_drive_works():
    with open("/check.txt", "w") as f:
        f.write("fine")
    with open("/check.txt") as f:
        return f.read() == "fine"


old = bytes([0x11]) * 512
new = bytes([0x22]) * 512
sd = sdcardio.SDCard(spi, board.GP17)
sd.writeblocks(7, old)
block = bytearray(512)

until(1.1)  # the next command arrives with a flipped bit
attempt("command with a bad CRC", lambda: sd.readblocks(7, block))
attempt("the one after it", lambda: sd.readblocks(7, block))

until(2.1)  # the next block written arrives damaged
attempt("damaged block written", lambda: sd.writeblocks(7, new))
sd.readblocks(7, block)
print("the card kept the old block:", block == old)
attempt("written again", lambda: sd.writeblocks(7, new))

until(3.1)  # the next block read is damaged on its way back
block[:] = bytes(512)
attempt("damaged block read", lambda: sd.readblocks(7, block))
attempt("read again", lambda: sd.readblocks(7, block))
print("and it is the new block:", block == new)

until(4.1)  # the card dies half way through the next block
attempt("card dies mid-read", lambda: sd.readblocks(7, block))
attempt("dead card", lambda: sd.writeblocks(8, new))
print("internal drive:", internal_drive_works())

until(5.1)  # the contact is back
attempt("card answers again", lambda: sd.readblocks(7, block))

storage.VfsFat.mkfs(sd)
storage.mount(storage.VfsFat(sd), "/sd")
with open("/sd/a.txt", "w") as f:
    f.write("on the card")
until(8.1)  # pulled out


def read_file(path):
    with open(path) as f:
        return f.read()


attempt("reading a file on the removed card", lambda: read_file("/sd/a.txt"))
attempt("writing to the removed card", lambda: sd.writeblocks(100, new))
print("internal drive:", internal_drive_works(), "code.py" in os.listdir("/"))
storage.umount("/sd")

until(22.1)  # put back: it must be initialised again
attempt("the old object on the new card", lambda: sd.readblocks(0, block))
sd.deinit()
sd = sdcardio.SDCard(spi, board.GP17)
storage.mount(storage.VfsFat(sd), "/sd")
print(os.listdir("/sd"), read_file("/sd/a.txt"))
storage.umount("/sd")

for name, cs in (("noise", board.GP20), ("silence", board.GP21), ("inserted late", board.GP22)):
    attempt("a card answering " + name if cs != board.GP22 else "a card " + name,
            lambda: sdcardio.SDCard(spi, cs).count())
print("internal drive:", internal_drive_works())
