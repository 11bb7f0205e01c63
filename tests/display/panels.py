"""The simulated panels the display tests draw on, and running a program on one of them.

Each panel has a hardware file, the Python lines that set up its display bus and BusDisplay at
a rotation, and the way its glass turns colours into what a screenshot shows. `run` boots a
fresh board with the panel, runs the program and returns the screenshot as a Pillow image.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))

SPI_WIRING = """
[spi0]
sck = "GP18"
mosi = "GP19"
"""

# The TFTs' power-up sequence: software reset, sleep out, 16-bit pixels, the memory order, the
# glass's colour sense (inversion on for the ST7789's IPS glass), normal mode, display on.
TFT_INIT = """
def tft_init(madctl, inversion):
    return bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x36, 0x01, madctl,
                  inversion, 0x00, 0x13, 0x00, 0x29, 0x80, 255])
"""

# The OLED's: display off, clock, 64 rows, no offset, start line 0, charge pump on, horizontal
# addressing, mirrored segments and COM scan (upright on the module), alternative COM pins,
# precharge, VCOMH, show the memory, not inverted, display on. Each entry is a command, the
# count of its parameter bytes and the parameters.
OLED_INIT = bytes([0xAE, 0, 0xD5, 1, 0x80, 0xA8, 1, 0x3F, 0xD3, 1, 0x00, 0x40, 0, 0x8D, 1, 0x14, 0x20, 1, 0x00,
                   0xA1, 0, 0xC8, 0, 0xDA, 1, 0x12, 0xD9, 1, 0xF1, 0xDB, 1, 0x40, 0xA4, 0, 0xA6, 0, 0xAF, 0])


def tft_levels(value, bits):
    """An 8-bit channel as a 16-bit pixel carries it to the panel's 6-bit memory and back to 8."""
    if bits == 5:
        c5 = value >> 3
        c6 = c5 << 1 | c5 >> 4
    else:
        c6 = value >> 2
    return c6 << 2 | c6 >> 4


TFT_RED_BLUE = [tft_levels(v, 5) for v in range(256)]
TFT_GREEN = [tft_levels(v, 6) for v in range(256)]


class Panel:
    def __init__(self, name, hardware, setup, size, mono=False):
        self.name = name
        self.hardware = hardware
        self.setup = setup  # rotation -> Python source that leaves `display` set up
        self.size = size    # the panel as it stands at rotation 0 (width, height)
        self.mono = mono

    def program_size(self, rotation):
        w, h = self.size
        return (h, w) if rotation in (90, 270) else (w, h)

    def glass(self, image):
        """What the screenshot shows of an RGB picture of the panel's area."""
        if self.mono:
            # 1-bit grey: lit where the luma reaches 128; lit pixels are white at full contrast.
            lit = image.convert("RGB").point(lambda v: v)
            pixels = [255 if (r * 19 + g * 182 + b * 54) // 255 >= 128 else 0 for r, g, b in lit.getdata()]
            out = Image.new("L", image.size)
            out.putdata(pixels)
            return out.convert("RGB")
        r, g, b = image.convert("RGB").split()
        return Image.merge("RGB", (r.point(TFT_RED_BLUE), g.point(TFT_GREEN), b.point(TFT_RED_BLUE)))


def _tft_setup(bus_lines, madctl, inversion, size):
    def setup(rotation):
        w, h = size if rotation in (0, 180) else (size[1], size[0])
        return (TFT_INIT + bus_lines +
                "display = busdisplay.BusDisplay(bus, tft_init(%d, %d), width=%d, height=%d, rotation=%d, "
                "auto_refresh=False)\n" % (madctl, inversion, w, h, rotation))
    return setup


PANELS = {
    # An ST7789 240 x 240 module on the 4-wire interface.
    "st7789": Panel("st7789", SPI_WIRING + """
[[part]]
model = "st7789"
name = "tft"
cs = "GP17"
dc = "GP16"
reset = "GP20"
width = 240
height = 240
""", _tft_setup("bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17, "
                "reset=board.GP20)\n", 0x00, 0x21, (240, 240)), (240, 240)),
    # An ST7789 240 x 320 module on the 3-wire interface: 9-bit words, no data/command line.
    "st7789_3wire": Panel("st7789_3wire", SPI_WIRING + """
[[part]]
model = "st7789"
name = "tft"
cs = "GP17"
width = 240
height = 320
""", _tft_setup("bus = fourwire.FourWire(board.SPI0(), chip_select=board.GP17)\n", 0x00, 0x21, (240, 320)),
        (240, 320)),
    # An ILI9341 mounted as a 320 x 240 landscape panel: the memory's columns run up the glass
    # (MV and MX), the glass is viewed turned by 90 degrees, and its subpixels are BGR.
    "ili9341": Panel("ili9341", SPI_WIRING + """
[[part]]
model = "ili9341"
name = "tft"
cs = "GP17"
dc = "GP16"
view = 90
""", _tft_setup("bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)\n", 0x68,
                0x20, (320, 240)), (320, 240)),
    "ssd1306": Panel("ssd1306", """
[i2c0]
frequency = 400000

[[part]]
model = "ssd1306"
name = "oled"
address = 0x3C
""", lambda rotation: (
        "bus = i2cdisplaybus.I2CDisplayBus(board.I2C0(), device_address=0x3C)\n"
        "display = busdisplay.BusDisplay(bus, %r, width=%d, height=%d, rotation=%d, color_depth=1, "
        "grayscale=True, pixels_in_byte_share_row=False, set_column_command=0x21, set_row_command=0x22, "
        "data_as_commands=True, single_byte_bounds=True, brightness_command=0x81, auto_refresh=False)\n"
        % ((OLED_INIT,) + ((128, 64) if rotation in (0, 180) else (64, 128)) + (rotation,))),
        (128, 64), mono=True),
}

PROLOGUE = "import board, displayio, busdisplay, fourwire, i2cdisplaybus\ndisplayio.release_displays()\n"

TARNKIT_OFFSET = 0x181000  # where the drive's FAT volume starts in the flash image


def make_flash(tarnwell, files, workdir):
    """A flash image whose drive holds the files ({name on the drive: local path})."""
    flash = os.path.join(workdir, "flash.bin")
    empty = os.path.join(workdir, "empty.py")
    with open(empty, "w") as f:
        f.write("")
    subprocess.run([tarnwell, "run", "--flash", flash, empty], check=True, capture_output=True, timeout=60)
    for name, path in files.items():
        subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (flash, TARNKIT_OFFSET), path, "::" + name],
                       check=True, capture_output=True)
    return flash


def run(tarnwell, panel, body, rotation=0, flash=None, extra_hardware="", timeout=120):
    """Runs PROLOGUE + the panel's setup + body on a fresh board; returns (screenshot, stdout)."""
    workdir = tempfile.mkdtemp(prefix="tarnwell-display-")
    try:
        program = os.path.join(workdir, "scene.py")
        with open(program, "w") as f:
            f.write(PROLOGUE + panel.setup(rotation) + body)
        hardware = os.path.join(workdir, "hardware.toml")
        with open(hardware, "w") as f:
            f.write(panel.hardware + extra_hardware)
        shot = os.path.join(workdir, "shot.png")
        cmd = [tarnwell, "run", program, "--hardware", hardware, "--screenshot", shot,
               "--log", os.path.join(workdir, "log.txt")]
        if flash:
            own = os.path.join(workdir, "flash.bin")
            shutil.copyfile(flash, own)
            cmd += ["--flash", own]
        proc = subprocess.run(cmd, capture_output=True, timeout=timeout, cwd=workdir)
        if proc.returncode != 0:
            raise AssertionError("%s at %d failed (%d):\n%s\n%s" % (
                panel.name, rotation, proc.returncode, proc.stderr.decode(errors="replace"), body))
        with Image.open(shot) as image:
            picture = image.convert("RGB")
        with open(os.path.join(workdir, "log.txt")) as f:
            log = f.read()
        return picture, proc.stdout.decode(), log
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def rotated(image, rotation):
    """The program's picture as the panel's memory holds it at a display rotation."""
    return image.rotate(-rotation, expand=True) if rotation else image


def differences(actual, expected, limit=5):
    """Up to `limit` pixels where the pictures differ, as text (empty when they are equal)."""
    if actual.size != expected.size:
        return "size %s, expected %s" % (actual.size, expected.size)
    found = []
    a, e = actual.load(), expected.load()
    count = 0
    for y in range(actual.size[1]):
        for x in range(actual.size[0]):
            if a[x, y] != e[x, y]:
                count += 1
                if len(found) < limit:
                    found.append("(%d, %d): %s, expected %s" % (x, y, a[x, y], e[x, y]))
    return "" if not count else "%d pixels differ; %s" % (count, "; ".join(found))


def main(module):
    """The command line of every display test: --tarnwell PATH, then unittest's options; the
    path goes into the test module's TARNWELL."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    args, rest = parser.parse_known_args()
    module.TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(module=module, argv=[sys.argv[0]] + rest, verbosity=2)
