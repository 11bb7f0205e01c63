#!/usr/bin/env python3
"""lvfontio against the LVGL font converter (npm package lv_font_conv): DejaVu Sans Mono from
Debian's fonts-dejavu-core converted to the uncompressed binary layout at several sizes and bits
per pixel is read by OnDiskFont; every glyph it caches must hold exactly the pixels that the
converter's other output, the C source with its glyph descriptions and bitmap bytes, says it has,
placed in the cell by the font's ascent. The C source is parsed here; nothing of our reader is
used to make the expected pixels. Text drawn with a font on a simulated panel is compared with
the same glyphs, pixel for pixel, on the screenshot.

Usage: /usr/bin/python3 test_lvfont.py --tarnwell PATH [unittest options]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONVERTER = os.path.join(ROOT, "tools", "npm", "node_modules", ".bin", "lv_font_conv")
TTF = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
CHARS = "".join(chr(c) for c in range(0x20, 0x7F))
# (size in pixels, bits per pixel); the C output has 3-bit pixels only compressed.
FONTS = [(12, 1), (16, 1), (16, 2), (24, 4), (14, 8)]


def convert(size, bpp, fmt, out):
    subprocess.run([CONVERTER, "--font", TTF, "-r", "0x20-0x7E", "--size", str(size), "--bpp", str(bpp),
                    "--format", fmt, "--no-compress", "-o", out], check=True, capture_output=True)


class CFont:
    """The converter's C output: glyph descriptions, bitmap bytes, character map, metrics."""

    def __init__(self, text):
        bitmap = re.search(r"glyph_bitmap\[\] = \{(.*?)\};", text, re.S).group(1)
        bitmap = re.sub(r"/\*.*?\*/", "", bitmap, flags=re.S)
        self.bitmap = bytes(int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", bitmap))
        self.glyphs = [tuple(int(v) for v in m) for m in re.findall(
            r"\.bitmap_index = (\d+), \.adv_w = (\d+), \.box_w = (\d+), \.box_h = (\d+), "
            r"\.ofs_x = (-?\d+), \.ofs_y = (-?\d+)", text)]
        self.cmaps = [tuple(int(v) for v in m) for m in re.findall(
            r"\.range_start = (\d+), \.range_length = (\d+), \.glyph_id_start = (\d+),", text)]
        assert "FORMAT0_TINY" in text and len(self.cmaps) == 1, "expected one tiny character map"
        self.line_height = int(re.search(r"\.line_height = (\d+)", text).group(1))
        self.base_line = int(re.search(r"\.base_line = (\d+)", text).group(1))
        self.bpp = int(re.search(r"\.bpp = (\d+)", text).group(1))

    def glyph(self, c):
        start, length, first_id = self.cmaps[0]
        assert start <= c < start + length
        return self.glyphs[first_id + c - start]

    def pixels(self, c):
        """(box_w, box_h, ofs_x, ofs_y, rows of values) of a code point."""
        index, _adv, w, h, ox, oy = self.glyph(c)
        bits = "".join("{:08b}".format(b) for b in self.bitmap[index:])
        values = [int(bits[i * self.bpp:(i + 1) * self.bpp], 2) for i in range(w * h)]
        return w, h, ox, oy, [values[r * w:(r + 1) * w] for r in range(h)]

    def cell(self, c, width, height):
        """The glyph placed in a width x height cell: x by its offset, y by the ascent."""
        ascent = self.line_height - self.base_line
        w, h, ox, oy, rows = self.pixels(c)
        cell = [[0] * width for _ in range(height)]
        for gy in range(h):
            for gx in range(w):
                x, y = ox + gx, ascent - h - oy + gy
                if 0 <= x < width and 0 <= y < height:
                    cell[y][x] = rows[gy][gx]
        return cell


# Reads each font, writes the whole printable range through a Terminal whose grid shows the
# font's cache, and prints each character's cell as the cache holds it.
READER = r'''
import displayio, json, lvfontio, terminalio
for name, data in FONTS:
    with open(name, "wb") as f:
        f.write(data)
    font = lvfontio.OnDiskFont(name)
    w, h = font.get_bounding_box()
    grid = displayio.TileGrid(font.bitmap, pixel_shader=displayio.Palette(2), width=len(CHARS) + 1,
                              height=2, tile_width=w, tile_height=h)
    terminal = terminalio.Terminal(grid, font)
    terminal.write(CHARS)
    bmp = font.bitmap
    print(json.dumps({"name": name, "box": [w, h], "bits": bmp.bits_per_value, "cursor": terminal.cursor_x}))
    for i, ch in enumerate(CHARS):
        t = grid[i, 0]
        print(json.dumps([ch, [[bmp[t * w + x, y] for x in range(w)] for y in range(h)]]))
    del font, grid, terminal, bmp
'''

# Draws a line of text in a 1-bit font, white on black, at the panel's top left.
PANEL = r'''
import board, busdisplay, displayio, fourwire, lvfontio, terminalio
with open("/f.bin", "wb") as f:
    f.write(DATA)
displayio.release_displays()
bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)
display = busdisplay.BusDisplay(bus, b"\x11\x80\x05\x3a\x01\x55\x21\x00\x29\x00", width=240, height=240,
                                auto_refresh=False)
font = lvfontio.OnDiskFont("/f.bin")
w, h = font.get_bounding_box()
palette = displayio.Palette(2)
palette[1] = 0xFFFFFF
grid = displayio.TileGrid(font.bitmap, pixel_shader=palette, width=len(TEXT) + 1, height=2, tile_width=w,
                          tile_height=h)
terminal = terminalio.Terminal(grid, font)
terminal.write(TEXT)
group = displayio.Group()
group.append(grid)
display.root_group = group
display.refresh()
# The text is on storage row 0, which the grid shows at the bottom: say where that is.
print(h)
'''

HARDWARE = """
[spi0]
sck = "GP18"
mosi = "GP19"

[[part]]
model = "st7789"
name = "tft"
bus = "spi0"
cs = "GP17"
dc = "GP16"
width = 240
height = 240
"""


class ConverterFonts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(CONVERTER):
            raise unittest.SkipTest("lv_font_conv is missing (tools/setup.sh installs it)")
        cls.tmp = tempfile.mkdtemp(prefix="tarnwell-lvfont-")
        cls.bins = {}
        cls.cfonts = {}
        for size, bpp in FONTS:
            base = os.path.join(cls.tmp, "f%d_%d" % (size, bpp))
            convert(size, bpp, "bin", base + ".bin")
            convert(size, bpp, "lvgl", base + ".c")
            with open(base + ".bin", "rb") as f:
                cls.bins[size, bpp] = f.read()
            with open(base + ".c") as f:
                cls.cfonts[size, bpp] = CFont(f.read())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_cached_glyphs_match_the_converters_bitmaps(self):
        fonts = [("/f%d_%d.bin" % key, self.bins[key]) for key in FONTS]
        source = "FONTS = %r\nCHARS = %r\n" % (fonts, CHARS) + READER
        lines = [json.loads(line) for line in board.lines(board.run(source, timeout=120))]
        step = len(CHARS) + 1
        self.assertEqual(len(lines), step * len(FONTS))
        for n, (size, bpp) in enumerate(FONTS):
            result = lines[n * step]
            result["cells"] = dict(lines[n * step + 1:(n + 1) * step])
            with self.subTest(size=size, bpp=bpp):
                cf = self.cfonts[size, bpp]
                advances = {round(cf.glyph(ord(ch))[1] / 16) for ch in CHARS}
                self.assertEqual(len(advances), 1, "a monospaced font")
                width = advances.pop()
                self.assertEqual(result["box"], [width, size])
                self.assertEqual(result["bits"], 2 ** bpp if bpp <= 4 else 16)
                self.assertEqual(result["cursor"], len(CHARS), "every character has a glyph")
                for ch in CHARS:
                    self.assertEqual(result["cells"][ch], cf.cell(ord(ch), width, size), "glyph %r" % ch)

    def test_text_on_a_panel_shows_the_converters_glyphs(self):
        from PIL import Image
        size, bpp = 16, 1
        text = "Hello, {[|]} 0123 gq"
        cf = self.cfonts[size, bpp]
        width = round(cf.glyph(ord("H"))[1] / 16)
        source = "DATA = %r\nTEXT = %r\n" % (self.bins[size, bpp], text) + PANEL
        with tempfile.TemporaryDirectory(prefix="tarnwell-lvpanel-") as tmp:
            with open(os.path.join(tmp, "program.py"), "w") as f:
                f.write(source)
            with open(os.path.join(tmp, "panel.toml"), "w") as f:
                f.write(HARDWARE)
            proc = subprocess.run([board.TARNWELL, "run", "program.py", "--hardware", "panel.toml",
                                   "--screenshot", "shot.png"], capture_output=True, timeout=60, cwd=tmp)
            self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
            top = int(proc.stdout.split()[0])
            image = Image.open(os.path.join(tmp, "shot.png")).convert("RGB")
            bad = []
            for i, ch in enumerate(text):
                cell = cf.cell(ord(ch), width, size)
                for y in range(size):
                    for x in range(width):
                        want = (255, 255, 255) if cell[y][x] else (0, 0, 0)
                        got = image.getpixel((i * width + x, top + y))
                        if got != want:
                            bad.append((ch, x, y, got))
            self.assertEqual(bad, [])
            # Nothing is drawn outside the text line.
            self.assertEqual(image.crop((0, 0, 240, top)).getextrema(), ((0, 0),) * 3)


if __name__ == "__main__":
    board.main(sys.argv)
