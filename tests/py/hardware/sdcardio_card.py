# sdcardio.SDCard on the three kinds of card: initialisation, capacity, block reads and writes
# of one and many blocks, the bus shared with another device between operations, argument
# errors, a missing card, deinit, and a FAT volume made and mounted on a card.
import board
import digitalio
import os
import storage
import sdcardio
from quillfen_bus_device.spi_device import SPIDevice

spi = board.SPI0()


def pattern(block, count=1):
    """The contents written to `count` blocks from `block`: every block its own bytes."""
    return b"".join(bytes((b * 31 + i) & 0xFF for i in range(512)) for b in range(block, block + count))


cards = {}
for name, cs in (("sdhc", board.GP17), ("sdsc", board.GP20), ("old", board.GP21)):
    card = sdcardio.SDCard(spi, cs)
    cards[name] = card
    print(name, card.count(), "blocks")

eeprom = SPIDevice(spi, digitalio.DigitalInOut(board.GP13))


def eeprom_status():
    with eeprom as bus:
        bus.write(b"\x05")
        got = bytearray(1)
        bus.readinto(got)
    return got[0]


for name, card in cards.items():
    last = card.count() - 1
    # One block, several at once, the last block of the card, and writes that continue where the
    # previous one ended (one open multi-block write) read back as one run.
    card.writeblocks(0, pattern(0))
    card.writeblocks(10, pattern(10, 3))
    card.writeblocks(13, pattern(13))
    card.writeblocks(14, pattern(14, 2))
    card.writeblocks(last, pattern(last))
    print(name, "eeprom status between writes:", eeprom_status())
    got = bytearray(512 * 6)
    card.readblocks(10, got)
    one = bytearray(512)
    card.readblocks(last, one)
    card.readblocks(0, memoryview(got)[:512])
    print(name, got[512:] == pattern(11, 5), got[:512] == pattern(0), one == pattern(last))
    card.sync()
    card.readblocks(12, one)
    print(name, "after sync", one == pattern(12))
    for start, size in ((last, 1024), (last + 1, 512), (2**30, 512)):
        try:
            card.readblocks(start, bytearray(size))
            print("no error")
        except OSError as e:
            print(name, "read past the end", start - last, size, "->", e.errno)
        try:
            card.writeblocks(start, bytes(size))
            print("no error")
        except OSError as e:
            print(name, "write past the end", start - last, size, "->", e.errno)

card = cards["sdhc"]
for call in (
    lambda: card.readblocks(0, bytearray(1000)),
    lambda: card.writeblocks(0, bytes(513)),
    lambda: card.readblocks(0, b"x" * 512),
    lambda: card.readblocks(-1, bytearray(512)),
    lambda: sdcardio.SDCard(None, board.GP22),
    lambda: sdcardio.SDCard(board.GP18, board.GP22),
    lambda: sdcardio.SDCard(spi, None),
    lambda: sdcardio.SDCard(spi, board.GP22, baudrate=0),
    lambda: sdcardio.SDCard(spi, board.GP22),
):
    try:
        call()
        print("no error")
    except (ValueError, TypeError, OSError) as e:
        print(type(e).__name__, e)
card.readblocks(0, bytearray(0))  # nothing to do

# A DigitalInOut as the chip select: the card uses it and leaves it to its owner.
cs = digitalio.DigitalInOut(board.GP20)
again = sdcardio.SDCard(spi, cs, baudrate=4000000)
print("again", again.count(), cs.value)
again.deinit()
print("cs still usable:", cs.value)
again = sdcardio.SDCard(spi, cs)
cs.deinit()
try:
    again.readblocks(0, bytearray(512))
except OSError as e:
    print("chip select deinitialised ->", e.errno)

# A FAT volume on the card, mounted at /sd, next to the internal drive.
storage.VfsFat.mkfs(card)
storage.mount(storage.VfsFat(card), "/sd")
with open("/sd/notes.txt", "w") as f:
    f.write("kept on the card\n")
os.mkdir("/sd/logs")
with open("/sd/logs/big.bin", "wb") as f:
    f.write(pattern(3, 40))
print(sorted(os.listdir("/sd")), os.stat("/sd/logs/big.bin")[6])
with open("/sd/logs/big.bin", "rb") as f:
    print(f.read() == pattern(3, 40))
print("internal drive:", "code.py" in os.listdir("/"))
storage.umount("/sd")
print(os.listdir("/sd"))

card.deinit()
card.deinit()
for name, call in (
    ("count", card.count),
    ("readblocks", lambda: card.readblocks(0, bytearray(512))),
    ("writeblocks", lambda: card.writeblocks(0, bytes(512))),
    ("sync", card.sync),
):
    try:
        call()
    except ValueError as e:
        print(name, "->", e)
