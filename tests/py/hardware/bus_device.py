# quillfen_bus_device over buses written in Python: what I2CDevice and SPIDevice call on their bus,
# and in which order.
import board
import digitalio
from quillfen_bus_device.i2c_device import I2CDevice
from quillfen_bus_device.spi_device import SPIDevice


class Recorder:
    """A bus that logs every call; try_lock fails `busy` times before it succeeds."""

    def __init__(self, busy=0, present=(0x40,)):
        self.busy = busy
        self.present = present
        self.calls = []

    def try_lock(self):
        self.calls.append("try_lock")
        if self.busy:
            self.busy -= 1
            return False
        return True

    def unlock(self):
        self.calls.append("unlock")

    def probe(self, address):
        self.calls.append("probe %x" % address)
        return address in self.present

    def __getattr__(self, name):
        def method(*args, **kwargs):
            self.calls.append("%s %r %r" % (name, args, sorted(kwargs.items())))
        return method

    def take(self):
        calls, self.calls = self.calls, []
        return calls


bus = Recorder(busy=2)
device = I2CDevice(bus, 0x40)
print(bus.take())
try:
    I2CDevice(bus, 0x41)
except ValueError as e:
    print(e, bus.take())
I2CDevice(bus, 0x41, probe=False)
print("no probe:", bus.take())
for bad in (-1, 0x80):
    try:
        I2CDevice(bus, bad, probe=False)
    except ValueError as e:
        print(e)

with device as same:
    print(same is device)
    device.write(b"ab")
    device.write(b"abcd", start=1, end=3)
    device.readinto(bytearray(2), end=1)
    device.write_then_readinto(b"ab", bytearray(3))
    device.write_then_readinto(b"ab", bytearray(3), out_end=1, in_start=1, in_end=2)
for call in bus.take():
    print(call)

# With a real bus: transfers go to the device's address; an absent one raises OSError 5.
i2c = board.I2C0()
ghost = I2CDevice(i2c, 0x33, probe=False)
with ghost:
    try:
        ghost.write(b"\x00")
    except OSError as e:
        print("OSError", e.args[0])
try:
    I2CDevice(i2c, 0x50)
except ValueError as e:
    print(e)
print("I2C0 unlocked again:", i2c.try_lock())
i2c.unlock()

# SPIDevice: the chip select is driven inactive at once; a with block waits for the lock,
# configures the bus, selects; leaving it deselects, sends the extra clocks and unlocks.
spi = Recorder(busy=1)
cs = digitalio.DigitalInOut(board.GP5)
device = SPIDevice(spi, cs, baudrate=250000, polarity=1, phase=0, extra_clocks=9)
print(cs.direction, cs.value, cs.drive_mode)
with device as got:
    print(got is spi, cs.value)
print(cs.value)
for call in spi.take():
    print(call)
high = SPIDevice(spi, cs, cs_active_value=True)
print("active high starts low:", cs.value)
with high:
    print(cs.value)
print(cs.value, spi.take())
with SPIDevice(spi) as got:
    print("no chip select", got is spi)
print(spi.take())
cs.deinit()
try:
    with high:
        pass
except ValueError as e:
    print(e)
print(spi.take())
