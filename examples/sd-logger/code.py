# The SD card logger: a temperature reading a second, one JSON object per line, appended to
# log.jsonl on the card; then the whole log is read back.
import board
import json
import sdcardio
import storage
import time
from quillfen_bus_device.i2c_device import I2CDevice

sensor = I2CDevice(board.I2C0(), 0x77)


def read(register, count):
    data = bytearray(count)
    with sensor:
        sensor.write_then_readinto(bytes([register]), data)
    return data


def signed(word):
    return word - 65536 if word > 32767 else word


c = read(0x88, 6)  # the temperature calibration words
T1, T2, T3 = c[0] | c[1] << 8, signed(c[2] | c[3] << 8), signed(c[4] | c[5] << 8)


def temperature():
    """One forced measurement, compensated as the datasheet does it, in degrees Celsius."""
    with sensor:
        sensor.write(bytes([0xF4, 0b001_000_01]))  # temperature x1, no pressure, forced mode
    while read(0xF3, 1)[0] & 0x08:  # measuring
        time.sleep(0.001)
    d = read(0xFA, 3)
    raw = d[0] << 12 | d[1] << 4 | d[2] >> 4
    var1 = ((raw >> 3) - (T1 << 1)) * T2 >> 11
    var2 = ((((raw >> 4) - T1) * ((raw >> 4) - T1)) >> 12) * T3 >> 14
    return ((var1 + var2) * 5 + 128 >> 8) / 100


card = sdcardio.SDCard(board.SPI0(), board.GP17)
try:
    storage.mount(storage.VfsFat(card), "/sd")
except OSError:  # no file system yet: a blank card
    print("formatting the card")
    storage.VfsFat.mkfs(card)
    storage.mount(storage.VfsFat(card), "/sd")

with open("/sd/log.jsonl", "a") as log:
    for _ in range(5):
        record = {"ms": time.monotonic_ns() // 1000000, "celsius": temperature()}
        log.write(json.dumps(record) + "\n")
        time.sleep(1)

with open("/sd/log.jsonl") as log:
    readings = [json.loads(line) for line in log]
print("%d readings, the last %.2f C" % (len(readings), readings[-1]["celsius"]))
storage.umount("/sd")
