# The simulated SD card's SPI mode, spoken to directly as a driver of one's own would: SD mode
# until a good CMD0, the commands known while idle, CMD8 and the version 1 card, ACMD41 and HCS,
# the OCR, CRC checking off and on, the CSD, data tokens, data responses and busy, out-of-range
# reads and writes, the multi-block read and its stop, an unknown command.
import board
import digitalio
import struct
import time

spi = board.SPI0()
spi.try_lock()
spi.configure(baudrate=400000)


def crc7(data):
    crc = 0
    for byte in data:
        for bit in range(7, -1, -1):
            feedback = ((byte >> bit) & 1) ^ (crc >> 6)
            crc = (crc << 1) & 0x7F
            if feedback:
                crc ^= 0x09
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def read(n):
    got = bytearray(n)
    spi.readinto(got, write_value=0xFF)
    return bytes(got)


def command(index, arg=0, extra=0, good_crc=True):
    """Sends a command; (R1 or None when nothing answers, the `extra` bytes after it)."""
    frame = struct.pack(">BI", 0x40 | index, arg)
    spi.write(frame + bytes([(crc7(frame) << 1 | 1) ^ (0 if good_crc else 2)]))
    for _ in range(8):
        r1 = read(1)[0]
        if not r1 & 0x80:
            return r1, read(extra).hex()
    return None, ""


def app(index, arg=0):
    command(55)
    return command(index, arg)[0]


def data_block(length):
    """The card's next data block: (token, data, whether its CRC16 is right)."""
    for _ in range(100):
        token = read(1)[0]
        if token != 0xFF:
            break
    if token != 0xFE:
        return hex(token), b"", None
    data = read(length)
    crc = struct.unpack(">H", read(2))[0]
    return hex(token), data, crc == crc16(data)


def write_block(token, data, crc=None):
    """Sends a data block; (data response, bytes of busy after it)."""
    crc = crc16(data) if crc is None else crc
    spi.write(bytes([token]) + data + struct.pack(">H", crc))
    response = read(1)[0]
    busy = 0
    while read(1)[0] == 0:
        busy += 1
    return hex(response & 0x1F), busy > 0


def select(pin):
    cs = digitalio.DigitalInOut(pin)
    cs.switch_to_output(True)
    spi.write(b"\xff" * 10)  # clocks with the card deselected
    cs.value = False
    return cs


sdhc = select(board.GP17)
print("SD mode ignores a bad CMD0:", command(0, good_crc=False))
print("CMD0:", command(0))
print("CMD17 while idle:", command(17))
print("CMD8:", command(8, 0x1AA, 4))
print("CMD58 while idle:", command(58, 0, 4))
print("ACMD41 without HCS:", [app(41) for _ in range(3)])
time.sleep(0.05)  # longer than the card's initialisation
print("still idle without HCS:", app(41))
print("ACMD41 with HCS:", app(41, 0x40000000), "OCR:", command(58, 0, 4))

print("bad CRC with checking off:", command(13, 0, 1, good_crc=False))
print("CMD59 on:", command(59, 1))
print("bad CRC with checking on:", command(13, 0, 1, good_crc=False))
print("CMD8 with a good CRC:", command(8, 0x155, 4))

print("CMD9:", command(9))
token, csd, crc_ok = data_block(16)
print(" ", token, csd.hex(), crc_ok, "C_SIZE", ((csd[7] & 0x3F) << 16 | csd[8] << 8 | csd[9]))

block = bytes(range(256)) * 2
print("CMD24 block 5:", command(24, 5), write_block(0xFE, block))
print("CMD24 with a bad data CRC:", command(24, 6), write_block(0xFE, block, crc16(block) ^ 1))
r1 = command(17, 5)
token, data, crc_ok = data_block(512)
print("CMD17 block 5:", r1, token, data == block, crc_ok)
print("CMD17 block 6, never written:", command(17, 6), data_block(512)[1] == bytes(512))

blocks = 4 * 2048
print("CMD17 past the end:", command(17, blocks), data_block(512))
print("CMD13 after it:", command(13, 0, 1), "and again:", command(13, 0, 1))
print("CMD25 at the last block:", command(25, blocks - 1))
print("  last block:", write_block(0xFC, block), "past the end:", write_block(0xFC, block))
spi.write(b"\xfd\xff")
while read(1)[0] != 0xFF:
    pass
print("CMD18 from block 4:", command(18, 4))
first, second = data_block(512), data_block(512)
print("  blocks 4 and 5:", first[2], second[1] == block)
frame = struct.pack(">BI", 0x40 | 12, 0)
spi.write(frame + bytes([crc7(frame) << 1 | 1]))
print("  CMD12: stuff byte, then R1", read(2)[1])
print("CMD6 (not implemented):", command(6))
sdhc.value = True
sdhc.deinit()

v1 = select(board.GP20)
print("v1 CMD0:", command(0), "CMD8:", command(8, 0x1AA, 4))
print("v1 OCR while idle:", command(58, 0, 4))
tries = 0
while app(41) != 0:
    tries += 1
    time.sleep(0.01)
print("v1 ready after", tries > 0, "OCR:", command(58, 0, 4))
print("v1 CMD16 of 513:", command(16, 513), "of 32:", command(16, 32))
print("v1 CMD17 at a byte address crossing a block:", command(17, 500))
print("v1 CMD17 of 32 bytes at byte 16:", command(17, 16), data_block(32)[1] == bytes(32))
print("v1 CMD24 with 32-byte blocks:", command(24, 0))
command(16, 512)
print("v1 CMD24 at byte 1024:", command(24, 1024), write_block(0xFE, block))
print("v1 CMD24 at a byte address not on a block:", command(24, 100))
print("v1 CMD17 at byte 1024:", command(17, 1024), data_block(512)[1] == block)
print("v1 CMD9:", command(9))
token, csd, crc_ok = data_block(16)
print(" ", token, csd.hex(), crc_ok, "structure", csd[0] >> 6)
v1.value = True
