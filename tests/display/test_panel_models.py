#!/usr/bin/env python3
"""The simulated panels' command sets, driven byte by byte through the display buses' send():
where a write lands in the frame memory and what the glass then shows.

Usage: test_panel_models.py --tarnwell PATH [unittest options]   (run with Debian's /usr/bin/python3)
"""
import concurrent.futures
import sys
import unittest

import panels

TARNWELL = None

TFT_HARDWARE = panels.SPI_WIRING + """
[[part]]
model = "%s"
name = "tft"
cs = "GP17"
dc = "GP16"
backlight = "GP21"
width = 240
height = 320
"""

TFT_PROGRAM = """
import board, digitalio, displayio, fourwire, time
displayio.release_displays()
backlight = digitalio.DigitalInOut(board.GP21)
backlight.switch_to_output(value=True)
bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)
def send(command, *data):
    bus.send(command, bytes(data))
def window(x1, y1, x2, y2):
    send(0x2A, x1 >> 8, x1 & 255, x2 >> 8, x2 & 255)
    send(0x2B, y1 >> 8, y1 & 255, y2 >> 8, y2 & 255)
send(0x01)
time.sleep(0.15)
send(0x11)
send(0x29)
"""

OLED_HARDWARE = """
[[part]]
model = "ssd1306"
name = "oled"
address = 0x3C
"""

OLED_PROGRAM = """
import board, displayio, i2cdisplaybus
displayio.release_displays()
bus = i2cdisplaybus.I2CDisplayBus(board.I2C0(), device_address=0x3C)
i2c = board.I2C0()
def commands(*c):
    bus.send(c[0], bytes(c[1:]))
def data(*d):
    while not i2c.try_lock():
        pass
    i2c.writeto(0x3C, bytes((0x40,) + d))
    i2c.unlock()
commands(0x8D, 0x14)
commands(0xAF)
"""


# The whole memory red: one write, continued row after row.
FILL = """send(0x3A, 0x55)
window(0, 0, 239, 319)
row = bytes([0xF8, 0x00] * 240)
bus.send(0x2C, row)
for _ in range(319):
    bus.send(0x3C, row)
"""


def run_model(hardware, program):
    panel = panels.Panel("model", hardware, lambda rotation: "", (0, 0))
    shot, _, log = panels.run(TARNWELL, panel, program)
    return shot, log


def lit(shot):
    """The pixels that are not black, as {(x, y): colour}."""
    pixels = shot.load()
    return {(x, y): pixels[x, y] for y in range(shot.size[1]) for x in range(shot.size[0]) if pixels[x, y] != (0, 0, 0)}


class Tft(unittest.TestCase):
    def check(self, cases, model="st7789"):
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            jobs = [(name, expect, pool.submit(run_model, TFT_HARDWARE % model, TFT_PROGRAM + body))
                    for name, body, expect in cases]
        for name, expect, job in jobs:
            with self.subTest(name):
                shot, log = job.result()
                expect(self, shot, log)

    def test_memory_access_order_and_pixel_formats(self):
        # On the ST7789's IPS glass, true colours need inversion on (0x21).
        red16 = "send(0x3A, 0x55)\nsend(0x21)\n"

        def one(xy, colour):
            return lambda t, shot, log: t.assertEqual(lit(shot), {xy: colour})
        self.check([
            ("16-bit at (10, 20)", red16 + "window(10, 20, 10, 20)\nsend(0x2C, 0xF8, 0x00)\n", one((10, 20), (255, 0, 0))),
            ("MX mirrors the columns", red16 + "send(0x36, 0x40)\nwindow(10, 20, 10, 20)\nsend(0x2C, 0x07, 0xE0)\n",
             one((229, 20), (0, 255, 0))),
            ("MY mirrors the rows", red16 + "send(0x36, 0x80)\nwindow(10, 20, 10, 20)\nsend(0x2C, 0x00, 0x1F)\n",
             one((10, 299), (0, 0, 255))),
            ("MV exchanges them", red16 + "send(0x36, 0x20)\nwindow(300, 5, 300, 5)\nsend(0x2C, 0xF8, 0x00)\n",
             one((5, 300), (255, 0, 0))),
            ("BGR swaps red and blue", red16 + "send(0x36, 0x08)\nwindow(0, 0, 0, 0)\nsend(0x2C, 0xF8, 0x00)\n",
             one((0, 0), (0, 0, 255))),
            ("18-bit pixels", "send(0x3A, 0x66)\nsend(0x21)\nwindow(1, 1, 1, 1)\nsend(0x2C, 0xFC, 0x80, 0x04)\n",
             one((1, 1), (255, 130, 4))),
            ("12-bit pixels come in pairs", "send(0x3A, 0x53)\nsend(0x21)\nwindow(1, 1, 2, 1)\n"
             "send(0x2C, 0xF0, 0x00, 0x0F)\n", lambda t, shot, log: t.assertEqual(lit(shot), {(1, 1): (255, 0, 0),
                                                                                       (2, 1): (0, 0, 255)})),
            ("a window wraps at its end", red16 + "window(5, 5, 6, 6)\nsend(0x2C, *([0xFF, 0xFF] * 5))\n",
             lambda t, shot, log: t.assertEqual(sorted(lit(shot)), [(5, 5), (5, 6), (6, 5), (6, 6)])),
            ("RAMWRC continues", red16 + "window(0, 0, 3, 0)\nsend(0x2C, 0xFF, 0xFF)\nsend(0x3C, 0xFF, 0xFF)\n",
             lambda t, shot, log: t.assertEqual(sorted(lit(shot)), [(0, 0), (1, 0)])),
            ("idle mode has 8 colours", red16 + "send(0x39)\nwindow(0, 0, 0, 0)\nsend(0x2C, 0x80, 0x00)\n",
             one((0, 0), (255, 0, 0))),
        ])

    def test_what_the_glass_shows(self):
        fill = FILL
        only = lambda colour: lambda t, shot, log: t.assertEqual(shot.getcolors(), [(240 * 320, colour)])
        self.check([
            ("inversion off on IPS glass inverts", fill, only((0, 255, 255))),
            ("inversion on gives true colours", fill + "send(0x21)\n", only((255, 0, 0))),
            ("display off is black", fill + "send(0x21)\nsend(0x28)\n", only((0, 0, 0))),
            ("asleep is black", fill + "send(0x21)\nsend(0x10)\n", only((0, 0, 0))),
            ("the backlight off is black", fill + "send(0x21)\nbacklight.value = False\n", only((0, 0, 0))),
            ("a reset forgets the registers, not the memory", fill + "send(0x21)\nsend(0x01)\nsend(0x11)\n"
             "send(0x29)\nsend(0x21)\n", only((255, 0, 0))),
        ])

    def test_the_ili9341s_glass(self):
        fill = FILL
        only = lambda colour: lambda t, shot, log: t.assertEqual(shot.getcolors(), [(240 * 320, colour)])
        self.check([
            ("its subpixels are BGR", fill, only((0, 0, 255))),
            ("with MADCTL BGR, red", fill.replace("send(0x3A, 0x55)", "send(0x3A, 0x55)\nsend(0x36, 0x08)"),
             only((255, 0, 0))),
            ("display off is white", fill + "send(0x28)\n", only((255, 255, 255))),
        ], model="ili9341")

    def test_unknown_commands_are_logged(self):
        self.check([("0xEF", "send(0xEF, 1, 2)\nsend(0xEF)\n",
                     lambda t, shot, log: t.assertEqual(log.count("command 0xef is not implemented"), 1))])


class Oled(unittest.TestCase):
    def check(self, cases):
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            jobs = [(name, expect, pool.submit(run_model, OLED_HARDWARE, OLED_PROGRAM + body))
                    for name, body, expect in cases]
        for name, expect, job in jobs:
            with self.subTest(name):
                shot, log = job.result()
                expect(self, shot, log)

    def test_addressing_modes(self):
        # The module's glass is wired from segment 127 and COM63: without remapping the memory
        # shows turned by 180 degrees; 0xA1 and 0xC8 show it upright.
        upright = "commands(0xA1)\ncommands(0xC8)\n"

        def at(*points):
            return lambda t, shot, log: t.assertEqual(sorted(lit(shot)), sorted(points))
        self.check([
            ("page mode: a byte is 8 rows of a column", upright + "commands(0xB2)\ncommands(0x05)\ncommands(0x10)\n"
             "data(0x81)\n", at((5, 16), (5, 23))),
            ("horizontal mode wraps to the next page", upright + "commands(0x20, 0x00)\ncommands(0x21, 126, 127)\n"
             "commands(0x22, 0, 1)\ndata(1, 0, 1)\n", at((126, 0), (126, 8))),
            ("vertical mode goes down first", upright + "commands(0x20, 0x01)\ncommands(0x21, 3, 4)\n"
             "commands(0x22, 6, 7)\ndata(0x80, 0x80, 0x80)\n", at((3, 55), (3, 63), (4, 55))),
            ("without remapping the picture is turned", "commands(0xB0)\ncommands(0x00)\ncommands(0x10)\ndata(1)\n",
             at((127, 63))),
            ("the start line shifts the rows", upright + "commands(0x40 | 8)\ncommands(0xB1)\ndata(1)\n",
             at((0, 0))),
            # Only COM0 to COM31 are driven, the lower half of the glass; memory rows past 31 aren't
            # shown.
            ("a smaller multiplex leaves rows dark", upright + "commands(0xA8, 31)\ncommands(0xB5)\ndata(1)\n"
             "commands(0xB0)\ncommands(0x00)\ncommands(0x10)\ndata(1)\n", at((0, 32))),
        ])

    def test_contrast_inversion_and_power(self):
        def level(value):
            return lambda t, shot, log: t.assertEqual(shot.getcolors(), value)
        whole = "commands(0x20, 0x00)\ndata(*([0xFF] * 1024))\n"
        self.check([
            ("reset contrast", whole, level([(8192, (154, 154, 154))])),
            ("full contrast", whole + "commands(0x81, 255)\n", level([(8192, (255, 255, 255))])),
            ("no contrast", whole + "commands(0x81, 0)\n", level([(8192, (55, 55, 55))])),
            ("inverse", whole + "commands(0xA7)\n", level([(8192, (0, 0, 0))])),
            ("entire display on", "commands(0xA5)\n", level([(8192, (154, 154, 154))])),
            ("display off", whole + "commands(0xAE)\n", level([(8192, (0, 0, 0))])),
            ("charge pump off", whole + "commands(0x8D, 0x10)\n", level([(8192, (0, 0, 0))])),
        ])


if __name__ == "__main__":
    panels.main(sys.modules[__name__])
