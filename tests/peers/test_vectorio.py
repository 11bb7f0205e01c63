#!/usr/bin/env python3
"""vectorio on a simulated panel against Pillow: scenes of rectangles, circles and polygons over
tile-grid backgrounds, in groups that move and scale them, are drawn by the board and written as
a screenshot, and every pixel is compared with the same scene drawn here.

Pillow draws the rectangles and backgrounds: its filled rectangle covers exactly the pixels
x <= X < x + width, y <= Y < y + height, which is vectorio's rule. Its other edge rules differ,
so circles and polygons are computed here from vectorio's own definitions instead:
- a circle of radius r covers the points with x^2 + y^2 <= r^2 around its centre (Pillow's
  ellipse over the same box also takes points out to a distance of about r + 1/2);
- a polygon covers the pixels whose winding number over its edges is not zero, where an edge
  counts for a pixel row when it starts at or above the row and ends below it (or the other way
  round); the column through its rightmost point and the row through its lowest point are
  outside (Pillow's polygon also fills its outline).
A shape's contains() must answer true exactly on the pixels it draws.

Usage: /usr/bin/python3 test_vectorio.py --tarnwell PATH [unittest options]
"""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board  # noqa: E402

SIZE = 240
COLORS = [0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFFFF00, 0x00FFFF, 0xFF00FF]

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

PROLOGUE = r'''
import board, busdisplay, displayio, fourwire, vectorio
displayio.release_displays()
bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)
display = busdisplay.BusDisplay(bus, b"\x11\x80\x05\x3a\x01\x55\x21\x00\x29\x00", width=240, height=240,
                                rotation=ROTATION, auto_refresh=False)
palette = displayio.Palette(len(COLORS))
for i, c in enumerate(COLORS):
    palette[i] = c
root = displayio.Group()
display.root_group = root
'''


def rgb(c):
    return (c >> 16 & 255, c >> 8 & 255, c & 255)


def circle_points(cx, cy, r):
    return {(cx + x, cy + y) for x in range(-r, r + 1) for y in range(-r, r + 1) if x * x + y * y <= r * r}


def winding(points, x, y):
    w = 0
    n = len(points)
    for i in range(n):
        xa, ya = points[i]
        xb, yb = points[(i + 1) % n]
        d = (xb - xa) * (y - ya)
        e = (yb - ya) * (x - xa)
        if ya <= y:
            if yb > y and d > e:
                w += 1
        elif yb <= y and d < e:
            w -= 1
    return w


def polygon_points(points, ox, oy):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return {(ox + x, oy + y) for x in range(min(xs), max(xs)) for y in range(min(ys), max(ys))
            if winding(points, x, y) != 0}


class Scene:
    """A scene as both a program for the board and a picture drawn here, layer by layer."""

    def __init__(self, rotation=0):
        self.rotation = rotation
        self.code = []
        self.image = Image.new("RGB", (SIZE, SIZE))
        self.draw = ImageDraw.Draw(self.image)
        self.shapes = []  # (variable, set of display pixels), front-most last

    def background(self, x, y, w, h, color):
        self.code.append("bg = displayio.Bitmap(%d, %d, 1)\n"
                         "bgp = displayio.Palette(1)\nbgp[0] = %d\n"
                         "root.append(displayio.TileGrid(bg, pixel_shader=bgp, x=%d, y=%d))" % (w, h, COLORS[color], x, y))
        self.draw.rectangle([x, y, x + w - 1, y + h - 1], fill=rgb(COLORS[color]))

    def paint(self, pixels, color):
        for p in pixels:
            if 0 <= p[0] < SIZE and 0 <= p[1] < SIZE:
                self.image.putpixel(p, rgb(COLORS[color]))

    def rectangle(self, x, y, w, h, color, group="root", origin=(0, 0)):
        name = "s%d" % len(self.shapes)
        self.code.append("%s = vectorio.Rectangle(pixel_shader=palette, width=%d, height=%d, x=%d, y=%d, "
                         "color_index=%d)\n%s.append(%s)" % (name, w, h, x, y, color, group, name))
        ox, oy = origin
        self.draw.rectangle([ox + x, oy + y, ox + x + w - 1, oy + y + h - 1], fill=rgb(COLORS[color]))
        self.shapes.append((name, {(ox + x + i, oy + y + j) for i in range(w) for j in range(h)}))

    def circle(self, x, y, r, color, group="root", origin=(0, 0)):
        name = "s%d" % len(self.shapes)
        self.code.append("%s = vectorio.Circle(pixel_shader=palette, radius=%d, x=%d, y=%d, color_index=%d)\n"
                         "%s.append(%s)" % (name, r, x, y, color, group, name))
        pixels = circle_points(origin[0] + x, origin[1] + y, r)
        self.paint(pixels, color)
        self.shapes.append((name, pixels))

    def polygon(self, points, x, y, color, group="root", origin=(0, 0)):
        name = "s%d" % len(self.shapes)
        self.code.append("%s = vectorio.Polygon(pixel_shader=palette, points=%r, x=%d, y=%d, color_index=%d)\n"
                         "%s.append(%s)" % (name, points, x, y, color, group, name))
        pixels = polygon_points(points, origin[0] + x, origin[1] + y)
        self.paint(pixels, color)
        self.shapes.append((name, pixels))

    def run(self, refreshes=1, after=(), checks=()):
        """Runs the scene; returns the screenshot and what each check printed."""
        source = "COLORS = %r\nROTATION = %d\n" % (COLORS, self.rotation) + PROLOGUE + "\n".join(self.code)
        source += "\ndisplay.refresh()\n" + "".join(a + "\ndisplay.refresh()\n" for a in after)
        source += "\n".join(checks) + "\n"
        with tempfile.TemporaryDirectory(prefix="tarnwell-vectorio-") as tmp:
            with open(os.path.join(tmp, "scene.py"), "w") as f:
                f.write(source)
            with open(os.path.join(tmp, "panel.toml"), "w") as f:
                f.write(HARDWARE)
            proc = subprocess.run([board.TARNWELL, "run", "scene.py", "--hardware", "panel.toml", "--screenshot",
                                   "shot.png"], capture_output=True, timeout=120, cwd=tmp)
            if proc.returncode != 0:
                raise AssertionError(proc.stderr.decode(errors="replace"))
            shot = Image.open(os.path.join(tmp, "shot.png")).convert("RGB")
            shot.load()
        return shot, proc.stdout.decode().split("\n")


def differences(a, b):
    return [(x, y, a.getpixel((x, y)), b.getpixel((x, y))) for y in range(SIZE) for x in range(SIZE)
            if a.getpixel((x, y)) != b.getpixel((x, y))]


class Scenes(unittest.TestCase):
    def assertSame(self, shot, expected):
        bad = differences(shot, expected)
        self.assertEqual(len(bad), 0, "first differences (x, y, board, expected): %r" % bad[:10])

    def test_shapes_over_backgrounds_in_order(self):
        s = Scene()
        s.background(0, 0, 240, 240, 3)
        s.background(20, 150, 200, 60, 4)
        s.rectangle(10, 10, 50, 30, 1)
        s.rectangle(40, 25, 1, 1, 2)
        s.rectangle(239, 239, 5, 5, 5)
        s.circle(120, 60, 1, 2)
        s.circle(160, 60, 2, 5)
        s.circle(200, 60, 17, 6)
        s.circle(100, 150, 40, 7)
        s.circle(5, 235, 12, 1)
        s.polygon([(0, 0), (30, 0), (15, 25)], 20, 90, 2)
        s.polygon([(0, 0), (40, 40), (40, 0), (0, 40)], 150, 100, 5)
        s.polygon([(0, 0), (50, 0), (50, 50), (0, 50), (0, 10), (40, 10), (40, 40), (10, 40), (10, 0)],
                  170, 170, 6)
        s.polygon([(5, 0), (10, 20), (0, 8), (10, 8), (0, 20)], 60, 190, 1)
        shot, _ = s.run()
        self.assertSame(shot, s.image)

    def test_groups_place_shapes_but_do_not_scale_them(self):
        s = Scene()
        s.code.append("g = displayio.Group(x=30, y=40, scale=2)\nroot.append(g)\n"
                      "inner = displayio.Group(x=5, y=-3)\ng.append(inner)")
        # Positions are in the groups' units: (30 + 2 x, 40 + 2 y), and (30 + 2 (5 + x), 40 + 2 (y - 3)).
        s.rectangle(10, 10, 25, 7, 1, group="g", origin=(30 + 10, 40 + 10))
        s.circle(40, 20, 9, 2, group="g", origin=(30 + 40, 40 + 20))
        s.polygon([(0, 0), (20, 5), (3, 18)], 50, 40, 5, group="inner", origin=(30 + 10 + 50, 40 - 6 + 40))
        # The model draws at the transformed origin with the shape's own size: undo the doubled offsets.
        s.image = Image.new("RGB", (SIZE, SIZE))
        s.draw = ImageDraw.Draw(s.image)
        s.draw.rectangle([30 + 20, 40 + 20, 30 + 20 + 24, 40 + 20 + 6], fill=rgb(COLORS[1]))
        s.paint(circle_points(30 + 80, 40 + 40, 9), 2)
        s.paint(polygon_points([(0, 0), (20, 5), (3, 18)], 30 + 2 * (5 + 50), 40 + 2 * (40 - 3)), 5)
        shot, _ = s.run()
        self.assertSame(shot, s.image)

    def test_moved_hidden_and_changed_shapes_are_redrawn(self):
        s = Scene()
        s.background(0, 0, 240, 240, 3)
        s.rectangle(10, 10, 40, 40, 1)
        s.circle(150, 150, 30, 2)
        s.polygon([(0, 0), (60, 0), (30, 50)], 100, 20, 5)
        s.circle(60, 180, 20, 6)
        after = ["s0.x = 120\ns0.y = 130", "s1.radius = 10\ns1.location = (40, 200)",
                 "s2.points = [(0, 0), (20, 0), (0, 20)]\ns2.color_index = 4", "s3.hidden = True",
                 "s0.pixel_shader = palette"]
        shot, _ = s.run(after=after)
        e = Image.new("RGB", (SIZE, SIZE), rgb(COLORS[3]))
        d = ImageDraw.Draw(e)
        d.rectangle([120, 130, 159, 169], fill=rgb(COLORS[1]))
        for p in circle_points(40, 200, 10):
            e.putpixel(p, rgb(COLORS[2]))
        for p in polygon_points([(0, 0), (20, 0), (0, 20)], 100, 20):
            e.putpixel(p, rgb(COLORS[4]))
        self.assertSame(shot, e)

    def test_contains_agrees_with_the_drawn_pixels(self):
        s = Scene()
        s.circle(60, 60, 23, 1)
        s.rectangle(120, 20, 31, 17, 2)
        s.polygon([(0, 0), (40, 40), (40, 0), (0, 40)], 20, 130, 5)
        s.polygon([(0, 30), (25, 0), (50, 30), (25, 60), (12, 30), (38, 30)], 140, 120, 6)
        checks = []
        for name, pixels in s.shapes:
            xs = [p[0] for p in pixels]
            ys = [p[1] for p in pixels]
            box = (min(xs) - 3, min(ys) - 3, max(xs) + 4, max(ys) + 4)
            checks.append("print('%s', [(x, y) for y in range(%d, %d) for x in range(%d, %d) if %s.contains(x, y)])"
                          % (name, box[1], box[3], box[0], box[2], name))
        shot, out = s.run(checks=checks)
        self.assertSame(shot, s.image)
        for (name, pixels), line in zip(s.shapes, out):
            got_name, _, listed = line.partition(" ")
            self.assertEqual(got_name, name)
            self.assertEqual(set(eval(listed)), pixels, name)

    def test_rotated_display_places_shapes_like_tile_grids(self):
        # The same shapes and a tile-grid marker at each rotation: the picture is the unrotated one
        # turned as the tile grid (drawn by displayio's own rules) shows it turned.
        marker_code = ("mk = displayio.Bitmap(10, 4, 1)\nmkp = displayio.Palette(1)\nmkp[0] = 0xFFFFFF\n"
                       "root.append(displayio.TileGrid(mk, pixel_shader=mkp, x=3, y=5))")
        turns = {0: None, 90: Image.Transpose.ROTATE_270, 180: Image.Transpose.ROTATE_180,
                 270: Image.Transpose.ROTATE_90}
        for rotation, turn in turns.items():
            with self.subTest(rotation=rotation):
                s = Scene(rotation)
                s.code.append(marker_code)
                s.draw.rectangle([3, 5, 12, 8], fill=rgb(COLORS[4]))
                s.rectangle(30, 10, 40, 12, 1)
                s.circle(100, 120, 15, 2)
                s.polygon([(0, 0), (30, 10), (5, 40)], 150, 150, 5)
                shot, _ = s.run()
                expected = s.image if turn is None else s.image.transpose(turn)
                self.assertSame(shot, expected)


if __name__ == "__main__":
    board.main(sys.argv)
