# busio.I2C against the simulated parts: the lock, scanning and probing, buffer slices, the
# OSError numbers of failed transfers, and registers of a real EEPROM and sensor.
import array
import board
import busio
import microcontroller

i2c = board.I2C0()

# Everything but locking needs the lock.
for name, call in [
    ("scan", lambda: i2c.scan()),
    ("probe", lambda: i2c.probe(0x50)),
    ("writeto", lambda: i2c.writeto(0x50, b"\x00\x00")),
    ("readfrom_into", lambda: i2c.readfrom_into(0x50, bytearray(1))),
    ("writeto_then_readfrom", lambda: i2c.writeto_then_readfrom(0x50, b"\x00\x00", bytearray(1))),
]:
    try:
        call()
    except RuntimeError as e:
        print(name, "->", e)

print(i2c.try_lock(), i2c.try_lock())  # recursive for the one thread
i2c.unlock()  # releases one level, and the object no longer counts as holding the lock
try:
    i2c.scan()
except RuntimeError as e:
    print("after one unlock:", e)
print(i2c.try_lock())
print([hex(a) for a in i2c.scan()])
print(i2c.probe(0x50), i2c.probe(0x250), i2c.probe(0x51), i2c.probe(0x76))

with i2c as same:
    print(same is i2c)
i2c.deinit()
print("still usable after deinit:", i2c.probe(0x77))


def read_eeprom(address, count):
    data = bytearray(count)
    i2c.writeto_then_readfrom(0x50, bytes([address >> 8, address & 0xFF]), data)
    return bytes(data)


def wait_for_write_cycle():
    polls = 0
    while not i2c.probe(0x50):
        polls += 1
        microcontroller.delay_us(1000)
    return polls


# Slices select elements of the buffer's item size as Python slices do. Each buffer starts with
# the EEPROM's two address bytes, so what the chip stored shows what the slice sent.
payload = bytearray(b"\x02\x00abcdefgh")
for start, end in [(0, 10), (0, 6), (-20, 4), (0, 99), (-10, -2)]:
    i2c.writeto(0x50, payload, start=start, end=end)
    wait_for_write_cycle()
    chosen = payload[start:end]
    print(start, end, bytes(chosen), read_eeprom(0x200, len(chosen) - 2) == bytes(chosen[2:]))
words = array.array("H", [0x0003, 0x4241, 0x4443, 0x4645])  # little-endian: 03 00 'A' 'B' ...
for start, end in [(0, -1), (-9, 2), (0, 4)]:
    i2c.writeto(0x50, words, start=start, end=end)
    wait_for_write_cycle()
    print("words", start, end, read_eeprom(0x300, 2 * len(words[start:end]) - 2))
i2c.writeto(0x50, memoryview(b"\x03\x00XYZ")[:4])
wait_for_write_cycle()
print(read_eeprom(0x300, 3))
got = bytearray(b"........")
i2c.writeto(0x50, b"\x02\x00")
i2c.readfrom_into(0x50, got, start=2, end=-2)
print(got)
i2c.writeto_then_readfrom(0x50, b"xx\x02\x03yy", got, out_start=2, out_end=4, in_start=-3)
print(got)

# Reads need at least one byte; slices that select nothing don't make one.
for name, call in [
    ("empty buffer", lambda: i2c.readfrom_into(0x50, bytearray())),
    ("end before start", lambda: i2c.readfrom_into(0x50, bytearray(4), start=3, end=1)),
    ("start past the end", lambda: i2c.readfrom_into(0x50, bytearray(4), start=9)),
    ("empty in_buffer", lambda: i2c.writeto_then_readfrom(0x50, b"\x00", bytearray(2), in_start=2)),
    ("bytes to read into", lambda: i2c.readfrom_into(0x50, b"1234")),
    ("no buffer", lambda: i2c.writeto(0x50, 5)),
    ("start not an int", lambda: i2c.writeto(0x50, b"12", start="0")),
    ("start by position", lambda: i2c.writeto(0x50, b"12", 0)),
]:
    try:
        call()
        print(name, "accepted")
    except Exception as e:
        print(name, "->", type(e).__name__, e)
i2c.writeto(0x50, b"")  # an empty write is a probe
print("empty write done")

# EEPROM: a page write that passes the end of its 64-byte page comes round to the page's start;
# sequential reads wrap from the last address to 0; during the write cycle the chip doesn't
# acknowledge.
i2c.writeto(0x50, b"\x00\x3c" + b"PAGEWRAP")
print("busy after the write:", i2c.probe(0x50))
try:
    i2c.writeto(0x50, b"\x00\x00")
except OSError as e:
    print("OSError", e.args[0])
microcontroller.delay_us(3000)
print("busy after 3 ms:", i2c.probe(0x50))
microcontroller.delay_us(2500)
print("ready after 5.5 ms:", i2c.probe(0x50))
print(read_eeprom(0x3A, 8), read_eeprom(0x00, 6))
i2c.writeto(0x50, b"\x7f\xfeYZ")
wait_for_write_cycle()
print(read_eeprom(0x7FFE, 6))
print(read_eeprom(0xFFFE, 2))  # the top address bit is ignored

# Transfer errors: a part that doesn't acknowledge (5), a busy bus (16), a transfer the
# controller can't do (95).
for name, call in [
    ("absent address", lambda: i2c.writeto(0x33, b"\x00")),
    ("absent address, read", lambda: i2c.readfrom_into(0x33, bytearray(1))),
    ("nacking part", lambda: i2c.writeto_then_readfrom(0x76, b"\xd0", bytearray(1))),
]:
    try:
        call()
    except OSError as e:
        print(name, "-> OSError", e.args[0])
i2c1 = board.I2C1()
i2c1.try_lock()
print("busy bus scans empty:", i2c1.scan())
# The schedule makes I2C1 busy until 0.5 s, unable to transfer until 0.6 s, then well.
outcomes = []
while not outcomes or outcomes[-1] != "written":
    try:
        i2c1.writeto(0x57, b"\x00\x00")
        outcome = "written"
    except OSError as e:
        outcome = e.args[0]
    if not outcomes or outcomes[-1] != outcome:
        outcomes.append(outcome)
    microcontroller.delay_us(10000)
print(outcomes)
print([hex(a) for a in i2c.scan()])
i2c.unlock()

# A program that takes a bus pin as a GPIO disconnects the bus: nothing answers any more.
import digitalio
print("I2C1 before:", [hex(a) for a in i2c1.scan()])
sda = digitalio.DigitalInOut(board.GP2)
print("I2C1 after:", i2c1.scan())
try:
    i2c1.writeto(0x57, b"\x00\x00")
except OSError as e:
    print("OSError", e.args[0])
