# busio.SPI and SPIDevice against a 25LC256 SPI EEPROM: locking, configuring, the three
# transfers with their slices, chip select, and failures.
import board
import digitalio
import microcontroller
from quillfen_bus_device.spi_device import SPIDevice

spi = board.SPI0()
print(spi.frequency)

for name, call in [
    ("configure", lambda: spi.configure(baudrate=1000000)),
    ("write", lambda: spi.write(b"\x05")),
    ("readinto", lambda: spi.readinto(bytearray(1))),
    ("write_readinto", lambda: spi.write_readinto(b"\x05", bytearray(1))),
]:
    try:
        call()
    except RuntimeError as e:
        print(name, "->", e)

print(spi.try_lock(), spi.try_lock())
spi.unlock()
spi.try_lock()
for kwargs in [{"polarity": 2}, {"phase": -1}, {"bits": 7}, {"bits": 10}, {"baudrate": 0}, {"polarity": "1"}]:
    try:
        spi.configure(**kwargs)
    except (ValueError, TypeError) as e:
        print(kwargs, "->", type(e).__name__, e)
try:
    spi.configure(1000000)
except TypeError as e:
    print("positional ->", e)
spi.configure(baudrate=2000000, polarity=1, phase=1)
print(spi.frequency)
spi.configure(baudrate=2000000, polarity=1, phase=1)  # the same again: nothing changes
print(spi.frequency)

cs = digitalio.DigitalInOut(board.GP17)
cs.switch_to_output(True)


def command(out, answer=0):
    """One command with chip select low; returns the bytes that came back after `out`."""
    cs.value = False
    spi.write(out)
    got = bytearray(answer)
    if answer:
        spi.readinto(got)
    cs.value = True
    return bytes(got)


print("status", command(b"\x05", 1))
print("write without WREN leaves it:", command(b"\x02\x00\x10ZZ") == b"", command(b"\x03\x00\x10", 2))
command(b"\x06")
print("WEL", command(b"\x05", 1))
command(b"\x02\x00\x3e" + b"PAGEWRAP")  # passes the end of the 64-byte page
print("during the write cycle", command(b"\x05", 1), command(b"\x03\x00\x3e", 2))
microcontroller.delay_us(5500)
print("after it", command(b"\x05", 1), command(b"\x03\x00\x3c", 4), command(b"\x03\x00\x00", 6))

# write_readinto: both slices must have the same length; the answer comes back frame by frame.
cs.value = False
out = bytearray(b"\x03\x00\x3e\x00\x00\x00\x00")
back = bytearray(7)
spi.write_readinto(out, back)
cs.value = True
print(back)
cs.value = False
back = bytearray(9)
spi.write_readinto(b"..\x03\x00\x3f....", back, out_start=2, in_start=1, in_end=-1)
cs.value = True
print(back)
for name, call in [
    ("unequal", lambda: spi.write_readinto(b"123", bytearray(2))),
    ("unequal slices", lambda: spi.write_readinto(b"1234", bytearray(4), out_end=3)),
    ("bytes to read into", lambda: spi.readinto(b"12")),
]:
    try:
        call()
    except (ValueError, TypeError) as e:
        print(name, "->", type(e).__name__, e)

# readinto sends write_value meanwhile: 0x05 as the command byte, then it reads on.
cs.value = False
status = bytearray(3)
spi.readinto(status, write_value=0x05)
cs.value = True
print("readinto with write_value", status)
cs.value = False
spi.readinto(status, start=1, end=1)  # selects nothing: nothing is sent
spi.write(b"abc", start=3)
cs.value = True
print("empty transfers done")
spi.unlock()

# SPIDevice: the chip select starts inactive, a with block locks, configures and selects.
device = SPIDevice(spi, cs, baudrate=4000000, polarity=0, phase=0)
print("deselected", cs.value)
with device as bus:
    print(bus is spi, spi.frequency, cs.value)
    bus.write(b"\x05")
    got = bytearray(1)
    bus.readinto(got)
    print("status", got)
print("deselected again", cs.value)
try:
    spi.write(b"\x00")
except RuntimeError as e:
    print("unlocked after the block:", e)
with device as bus:
    bus.write(b"\x03\x00\x3e")
    got = bytearray(4)
    bus.readinto(got)
print(got)
for name, call in [
    ("chip select a pin", lambda: SPIDevice(spi, board.GP17)),
    ("polarity 2", lambda: SPIDevice(spi, cs, polarity=2)),
    ("baudrate by position", lambda: SPIDevice(spi, cs, 1000)),
]:
    try:
        call()
    except (ValueError, TypeError) as e:
        print(name, "->", type(e).__name__, e)

# A bus whose transfers fail raises OSError 5; an empty transfer never reaches it.
broken = board.SPI1()
broken.try_lock()
broken.write(b"")
for name, call in [
    ("write", lambda: broken.write(b"\x00")),
    ("readinto", lambda: broken.readinto(bytearray(2), write_value=0xFF)),
    ("write_readinto", lambda: broken.write_readinto(b"\x00", bytearray(1))),
]:
    try:
        call()
    except OSError as e:
        print(name, "-> OSError", e.args[0])
