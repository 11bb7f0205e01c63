# The sensor demo: scan I2C0, read the BMP280's identification and a compensated measurement,
# write two EEPROM pages across a page boundary and read them back in one go, blink the LED,
# then wait for button A.
import board
import digitalio
import microcontroller

SENSOR = 0x77
EEPROM = 0x50
PAGE = 64

i2c = board.I2C0()
while not i2c.try_lock():
    pass
print("I2C0:", " ".join("0x%02x" % address for address in i2c.scan()))


def read_register(register, count):
    data = bytearray(count)
    i2c.writeto_then_readfrom(SENSOR, bytes([register]), data)
    return data


def wait_until_quiet(ms):
    microcontroller.delay_us(ms * 1000)


# The sensor: identification, the calibration words, one forced measurement.
print("BMP280 id: 0x%02x" % read_register(0xD0, 1)[0])
c = read_register(0x88, 24)
words = [c[i] | c[i + 1] << 8 for i in range(0, 24, 2)]
T1, T2, T3, P1, P2, P3, P4, P5, P6, P7, P8, P9 = [
    w if i in (0, 3) or w < 32768 else w - 65536 for i, w in enumerate(words)]
i2c.writeto(SENSOR, bytes([0xF4, 0b001_011_01]))  # temperature x1, pressure x4, forced
while read_register(0xF3, 1)[0] & 0x08:
    wait_until_quiet(1)
d = read_register(0xF7, 6)
adc_p = d[0] << 12 | d[1] << 4 | d[2] >> 4
adc_t = d[3] << 12 | d[4] << 4 | d[5] >> 4
print("raw temperature %d, raw pressure %d" % (adc_t, adc_p))

# The datasheet's compensation in integers: 0.01 degrees, and Pa in 24.8 fixed point.
var1 = ((adc_t >> 3) - (T1 << 1)) * T2 >> 11
var2 = ((((adc_t >> 4) - T1) * ((adc_t >> 4) - T1)) >> 12) * T3 >> 14
t_fine = var1 + var2
temperature = (t_fine * 5 + 128) >> 8
var1 = t_fine - 128000
var2 = var1 * var1 * P6 + ((var1 * P5) << 17) + (P4 << 35)
var1 = ((var1 * var1 * P3) >> 8) + ((var1 * P2) << 12)
var1 = (((1 << 47) + var1) * P1) >> 33
p = ((((1048576 - adc_p) << 31) - var2) * 3125) // var1
p = ((p + ((P9 * (p >> 13) * (p >> 13)) >> 25) + ((P8 * p) >> 19)) >> 8) + (P7 << 4)
print("%d.%02d C, %d.%02d Pa" % (temperature // 100, temperature % 100, p >> 8, (p & 255) * 100 >> 8))

# The EEPROM: one page write can't cross a page boundary (it would wrap round its own page), so
# 12 bytes from 0x003A take two writes; a sequential read then runs straight across.
text = b"Hello, Pico!"
start = 0x3A
first = PAGE - start % PAGE
for offset, chunk in ((0, text[:first]), (first, text[first:])):
    address = start + offset
    i2c.writeto(EEPROM, bytes([address >> 8, address & 0xFF]) + chunk)
    polls = 0
    while not i2c.probe(EEPROM):  # no acknowledge during the write cycle
        polls += 1
        wait_until_quiet(1)
    print("wrote %d bytes at 0x%04x, ready after %d polls" % (len(chunk), address, polls))
back = bytearray(len(text))
i2c.writeto_then_readfrom(EEPROM, bytes([start >> 8, start & 0xFF]), back)
print("read back:", bytes(back))
i2c.unlock()

# The LED: three blinks.
led = digitalio.DigitalInOut(board.GP15)
led.switch_to_output()
for _ in range(3):
    led.value = True
    wait_until_quiet(100)
    led.value = False
    wait_until_quiet(100)

# The button: wait for A, lighting the LED while it is down.
button = digitalio.DigitalInOut(board.GP14)
button.switch_to_input(pull=digitalio.Pull.UP)
while button.value:
    wait_until_quiet(1)
led.value = True
while not button.value:
    wait_until_quiet(1)
led.value = False
print("button A pressed and released")
