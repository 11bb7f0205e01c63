#!/usr/bin/env python3
"""Scenes drawn by displayio on every simulated panel at every rotation, checked pixel for pixel
against the pictures Pillow draws of them; the BMP files are written by Pillow and ImageMagick.

Usage: test_scenes.py --tarnwell PATH [unittest options]   (run with Debian's /usr/bin/python3)
"""
import concurrent.futures
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

import panels
from scenes import Bitmap, BmpFile, Converter, Grid, Group, Palette, Scene

TARNWELL = None
ROTATIONS = (0, 90, 180, 270)


def random_bitmap(rng, width, height, value_count, limit=None):
    top = (limit or value_count) - 1
    return Bitmap(width, height, value_count, [rng.randint(0, top) for _ in range(width * height)])


def random_colors(rng, n):
    return [rng.randint(0, 0xFFFFFF) for _ in range(n)]


def layers_scene():
    """Groups with scales and offsets, tile maps, flips and transposes, transparency, hiding."""
    rng = random.Random(24)
    sheet = random_bitmap(rng, 16, 8, 8)           # 4 x 2 tiles of 4 x 4
    back = random_bitmap(rng, 8, 6, 4)
    keyed = Palette(random_colors(rng, 8), transparent=(0, 3))
    solid = Palette(random_colors(rng, 8))
    small = Palette(random_colors(rng, 4))
    tiles = lambda n: [rng.randint(0, 7) for _ in range(n)]
    root = Group([
        Grid(back, small, x=1, y=2),
        Group([Grid(back, small, flip_x=True), Grid(sheet, keyed, width=2, height=1, tile_width=4, tile_height=4,
                                                   tiles=tiles(2), x=1, y=1)], x=2, y=20, scale=4),
        Group([
            Grid(sheet, keyed, width=3, height=2, tile_width=4, tile_height=4, tiles=tiles(6), x=3, y=5),
            Grid(sheet, solid, width=2, height=2, tile_width=4, tile_height=4, tiles=tiles(4), x=-2, y=14,
                 flip_x=True),
            Grid(sheet, keyed, width=3, height=1, tile_width=4, tile_height=4, tiles=tiles(3), x=12, y=1,
                 flip_y=True, transpose_xy=True),
            Group([Grid(sheet, solid, width=2, height=1, tile_width=4, tile_height=4, tiles=tiles(2),
                        transpose_xy=True),
                   Grid(sheet, keyed, tile_width=8, tile_height=8, width=2, height=1, tiles=[1, 0], x=3, y=2,
                        flip_x=True, flip_y=True)], x=20, y=8, scale=2),
            Group([Grid(sheet, solid, x=0, y=0)], x=1, y=1, hidden=True),
        ], x=20, y=6, scale=2),
        Grid(sheet, keyed, width=4, height=1, tile_width=4, tile_height=4, tiles=tiles(4), x=-6, y=50),
    ])
    return Scene(root, [sheet, back], [keyed, solid, small])


def converters_scene():
    """Colour converters of every input format, transparent colours, and a dithered palette."""
    rng = random.Random(7)
    words = random_bitmap(rng, 10, 6, 65536)
    greys = random_bitmap(rng, 10, 6, 256)
    indices = random_bitmap(rng, 12, 8, 4)
    spaces = ["RGB565", "RGB565_SWAPPED", "RGB555", "RGB555_SWAPPED", "BGR565", "BGR565_SWAPPED", "BGR555",
              "BGR555_SWAPPED"]
    converters = [Converter(space) for space in spaces]
    keyed = Converter("RGB565", transparent=words.value(3, 2))
    grey = Converter("L8", transparent=greys.value(0, 0))
    dither = Palette(random_colors(rng, 4), dither=True)
    grids = [Grid(words, c, x=(i % 4) * 11, y=(i // 4) * 7) for i, c in enumerate(converters)]
    root = Group([
        Group(grids, x=0, y=0, scale=1),
        Group([Grid(indices, dither), Grid(words, keyed, x=2, y=1), Grid(greys, grey, x=5, y=4)], x=2, y=15,
              scale=2),
    ])
    return Scene(root, [words, greys, indices], converters + [keyed, grey, dither])


def bmp_files(workdir):
    """BMP files of every depth and layout, written by Pillow and ImageMagick (and two by hand);
    each with the picture Pillow reads from it."""
    rng = random.Random(5)
    source = Image.new("RGB", (13, 7))
    source.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(13 * 7)])
    src = os.path.join(workdir, "src.png")
    source.save(src)
    files = {}

    def add(name, make):
        path = os.path.join(workdir, name)
        make(path)
        files[name] = path

    add("p1.bmp", lambda p: source.convert("1").save(p))
    add("pl.bmp", lambda p: source.convert("L").save(p))
    add("p8.bmp", lambda p: source.quantize(200).save(p))
    add("p24.bmp", lambda p: source.save(p))
    add("p32.bmp", lambda p: source.convert("RGBA").save(p))
    add("m4.bmp", lambda p: subprocess.run(["convert", src, "-colors", "16", "-type", "Palette", "BMP3:" + p],
                                           check=True))
    add("m565.bmp", lambda p: subprocess.run(["convert", src, "-define", "bmp:subtype=RGB565", p], check=True))
    add("m555.bmp", lambda p: subprocess.run(["convert", src, "-define", "bmp:subtype=RGB555", p], check=True))
    add("m32.bmp", lambda p: subprocess.run(["convert", src, "-alpha", "set", "-define", "bmp:subtype=ARGB8888",
                                             p], check=True))
    add("mcore.bmp", lambda p: subprocess.run(["convert", src, "BMP2:" + p], check=True))
    pictures = {}
    for name, path in files.items():
        with Image.open(path) as image:
            picture = image.convert("RGBA")
        if name in ("m565.bmp", "m555.bmp"):
            # 16-bit pixels keep their 5 and 6 bits as they are (Pillow widens them).
            green = 0xFC if name == "m565.bmp" else 0xF8
            r, g, b, a = picture.split()
            picture = Image.merge("RGBA", (r.point(lambda v: v & 0xF8), g.point(lambda v: v & green),
                                           b.point(lambda v: v & 0xF8), a.point(lambda v: 255)))
        pictures[name] = picture.point(lambda v: v) if name != "p32.bmp" else _opaque(picture)
    # By hand: a 2-bit image (neither writer makes one) and a 24-bit one stored top row first.
    colors = random_colors(rng, 4)
    values = [rng.randrange(4) for _ in range(9 * 5)]
    files["h2.bmp"] = _write_2bit(os.path.join(workdir, "h2.bmp"), 9, 5, values, colors)
    pictures["h2.bmp"] = _picture(9, 5, [colors[v] for v in values])
    top = [rng.randint(0, 0xFFFFFF) for _ in range(6 * 4)]
    files["htop.bmp"] = _write_top_down(os.path.join(workdir, "htop.bmp"), 6, 4, top)
    pictures["htop.bmp"] = _picture(6, 4, top)
    # Pillow must read the hand-made top-down file as we mean it.
    with Image.open(files["htop.bmp"]) as check:
        assert check.convert("RGBA").tobytes() == pictures["htop.bmp"].tobytes()
    return files, pictures


def _opaque(picture):
    r, g, b, _ = picture.split()
    return Image.merge("RGBA", (r, g, b, Image.new("L", picture.size, 255)))


def _picture(width, height, colors):
    image = Image.new("RGBA", (width, height))
    image.putdata([(c >> 16, (c >> 8) & 0xFF, c & 0xFF, 255) for c in colors])
    return image


def _bmp_header(width, height, bits, data_size, colors):
    offset = 14 + 40 + 4 * colors
    return (b"BM" + struct.pack("<IHHI", offset + data_size, 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, data_size, 2835, 2835, colors, 0))


def _write_2bit(path, width, height, values, colors):
    stride = ((width * 2 + 7) // 8 + 3) // 4 * 4
    rows = b""
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            row[x // 4] |= values[y * width + x] << (6 - 2 * (x % 4))
        rows += bytes(row)
    table = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in colors)
    with open(path, "wb") as f:
        f.write(_bmp_header(width, height, 2, len(rows), 4) + table + rows)
    return path


def _write_top_down(path, width, height, colors):
    stride = (width * 3 + 3) // 4 * 4
    rows = b""
    for y in range(height):
        row = b"".join(struct.pack("<BBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16) for c in colors[y * width:(y + 1) * width])
        rows += row + b"\0" * (stride - len(row))
    with open(path, "wb") as f:
        f.write(_bmp_header(width, -height, 24, len(rows), 0) + rows)
    return path


def bmp_scene(pictures):
    sources = [BmpFile(name, picture) for name, picture in sorted(pictures.items())]
    grids = [Grid(s, None, x=(i % 4) * 15, y=(i // 4) * 9, default_shader=True) for i, s in enumerate(sources)]
    return Scene(Group(grids, x=1, y=1, scale=1), sources, [])


def expected(panel, scene, rotation):
    depth = 1 if panel.mono else 16
    picture = scene.picture(panel.program_size(rotation), depth)
    return panel.glass(panels.rotated(picture, rotation))


class Scenes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="tarnwell-scenes-")
        files, pictures = bmp_files(cls.workdir)
        cls.flash = panels.make_flash(TARNWELL, files, cls.workdir)
        cls.scenes = {"layers": layers_scene(), "converters": converters_scene(), "bmp files": bmp_scene(pictures)}

    def check_everywhere(self, name):
        scene = self.scenes[name]
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            for panel in panels.PANELS.values():
                for rotation in ROTATIONS:
                    jobs[(panel.name, rotation)] = pool.submit(
                        panels.run, TARNWELL, panel, scene.code(), rotation,
                        self.flash if name == "bmp files" else None)
        for (panel_name, rotation), job in jobs.items():
            with self.subTest(panel=panel_name, rotation=rotation):
                shot, out, log = job.result()
                self.assertEqual(out, "True\n")
                diff = panels.differences(shot, expected(panels.PANELS[panel_name], scene, rotation))
                self.assertEqual(diff, "", "%s at %d degrees" % (panel_name, rotation))
                self.assertNotIn("not implemented", log)

    def test_groups_grids_flips_transposes_and_transparency(self):
        self.check_everywhere("layers")

    def test_colour_converters_and_dithering(self):
        self.check_everywhere("converters")

    def test_bmp_files_of_every_depth_and_layout(self):
        self.check_everywhere("bmp files")


if __name__ == "__main__":
    panels.main(sys.modules[__name__])
