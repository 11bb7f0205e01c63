# The BMP280 sensor model: identification, calibration, forced and normal measurements,
# oversampling, the IIR filter and a soft reset; the datasheet's worked example, compensated with
# the datasheet's integer formulas.
import board
import microcontroller

i2c = board.I2C0()
i2c.try_lock()


# BMP280: identification, calibration, a forced measurement and the datasheet's worked example.
def read_register(reg, count):
    data = bytearray(count)
    i2c.writeto_then_readfrom(0x77, bytes([reg]), data)
    return data


print("id", hex(read_register(0xD0, 1)[0]))
c = read_register(0x88, 24)
def u16(i): return c[i] | c[i + 1] << 8
def s16(i): return u16(i) - 65536 if u16(i) > 32767 else u16(i)
T1, T2, T3 = u16(0), s16(2), s16(4)
P = [u16(6)] + [s16(8 + 2 * i) for i in range(8)]
print("calibration", T1, T2, T3, P)
print("before a measurement", list(read_register(0xF7, 6)))
i2c.writeto(0x77, bytes([0xF4, 0b001_011_01]))  # temperature x1, pressure x4, forced
print("measuring", read_register(0xF3, 1)[0] & 0x08 != 0, "mode", read_register(0xF4, 1)[0] & 3)
microcontroller.delay_us(15000)
print("done", read_register(0xF3, 1)[0] & 0x08 == 0, "mode", read_register(0xF4, 1)[0] & 3)


def measurement():
    d = read_register(0xF7, 6)
    return d[3] << 12 | d[4] << 4 | d[5] >> 4, d[0] << 12 | d[1] << 4 | d[2] >> 4


def compensate(adc_t, adc_p):
    # The datasheet's integer formulas: temperature in 0.01 degrees, pressure in Pa as Q24.8.
    var1 = ((adc_t >> 3) - (T1 << 1)) * T2 >> 11
    var2 = ((((adc_t >> 4) - T1) * ((adc_t >> 4) - T1)) >> 12) * T3 >> 14
    t_fine = var1 + var2
    t = (t_fine * 5 + 128) >> 8
    var1 = t_fine - 128000
    var2 = var1 * var1 * P[5]
    var2 = var2 + ((var1 * P[4]) << 17)
    var2 = var2 + (P[3] << 35)
    var1 = ((var1 * var1 * P[2]) >> 8) + ((var1 * P[1]) << 12)
    var1 = (((1 << 47) + var1) * P[0]) >> 33
    p = 1048576 - adc_p
    p = (((p << 31) - var2) * 3125) // var1
    var1 = (P[8] * (p >> 13) * (p >> 13)) >> 25
    var2 = (P[7] * p) >> 19
    p = ((p + var1 + var2) >> 8) + (P[6] << 4)
    return t_fine, t, p


adc_t, adc_p = measurement()
print("raw", adc_t, adc_p)
t_fine, t, p = compensate(adc_t, adc_p)
print("compensated", t_fine, "%d.%02d" % (t // 100, t % 100), "%d.%02d" % (p >> 8, (p & 255) * 100 >> 8))
# The schedule warms the sensor to 30 degrees at 0.5 s.
microcontroller.delay_us(500000)
i2c.writeto(0x77, bytes([0xF4, 0b101_101_01]))  # x16 each, forced
while read_register(0xF3, 1)[0] & 0x08:
    microcontroller.delay_us(1000)
t_fine, t, p = compensate(*measurement())
print("at 30 degrees:", abs(t - 3000) <= 1, p >> 8)
# Writes to the id register change nothing.
i2c.writeto(0x77, bytes([0xD0, 0x00]))
print("id after a write", hex(read_register(0xD0, 1)[0]))

# Normal mode with the IIR filter at 16: after the step to 20 degrees (at 0.8 s) the readings
# move from the old value towards the new one, a sixteenth of the way per measurement. The
# register pairs of one write are applied in order.
i2c.writeto(0x77, bytes([0xF5, 0b000_100_00, 0xF4, 0b001_001_11]))
print("config", bin(read_register(0xF5, 1)[0]), "ctrl_meas", bin(read_register(0xF4, 1)[0]))
microcontroller.delay_us(300000)  # past 0.8 s
readings = []
for _ in range(40):
    readings.append(measurement()[0])
    microcontroller.delay_us(6000)  # about one measurement (5.5 ms + 0.5 ms standby)
i2c.writeto(0x77, bytes([0xF5, 0, 0xF4, 0b001_001_01]))  # filter off, one forced measurement
microcontroller.delay_us(10000)
settled = measurement()[0]
old = 535584
print("20 degrees:", abs(compensate(settled, 415148)[1] - 2000) <= 1)
print("moving down:", all(a >= b for a, b in zip(readings, readings[1:])), readings[0] < old)
print("filtered, not jumped:", settled < readings[0] < old)
print("close after 40:", abs(readings[-1] - settled) < (old - settled) // 8)

i2c.writeto(0x77, bytes([0xE0, 0xB6]))  # reset
print("after reset", list(read_register(0xF4, 2)), read_register(0xF3, 1)[0] & 1)
