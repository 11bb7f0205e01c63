#!/usr/bin/env python3
"""Random display trees changed between refreshes: after every change only the areas the tree
reports reach the panel, so a change whose area is reported wrongly leaves stale pixels. The
final screenshot must equal Pillow's picture of the final tree, on every panel and rotation.

Usage: test_changes.py --tarnwell PATH [unittest options]   (run with Debian's /usr/bin/python3)
"""
import concurrent.futures
import os
import random
import sys
import unittest

import panels
from scenes import Bitmap, Converter, Grid, Group, Palette, Scene

TARNWELL = None
SEEDS = (1, 2, 3, 4)
ROTATIONS = (0, 90, 180, 270)


class Story:
    """A random tree and a random series of changes, each as program lines and as the change it
    makes to the model."""

    def __init__(self, seed, size):
        self.rng = rng = random.Random(seed)
        self.size = size
        self.sheet = Bitmap(24, 12, 16, [rng.randrange(16) for _ in range(24 * 12)])  # 6 x 3 tiles of 4 x 4
        self.words = Bitmap(6, 5, 65536, [rng.randrange(65536) for _ in range(30)])
        self.palettes = [Palette([rng.randrange(0x1000000) for _ in range(16)], transparent=(0, 5)),
                         Palette([rng.randrange(0x1000000) for _ in range(16)])]
        self.converter = Converter("RGB565", transparent=self.words.pixels[0])
        self.grids = []
        self.groups = []
        root = self.group(depth=0)
        self.scene = Scene(root, [self.sheet, self.words], self.palettes + [self.converter])

    def grid(self):
        rng = self.rng
        if rng.random() < 0.2:
            g = Grid(self.words, self.converter, x=rng.randint(-8, 40), y=rng.randint(-8, 40))
        else:
            w, h = rng.randint(1, 4), rng.randint(1, 3)
            g = Grid(self.sheet, rng.choice(self.palettes), width=w, height=h, tile_width=4, tile_height=4,
                     tiles=[rng.randrange(18) for _ in range(w * h)], x=rng.randint(-8, 40), y=rng.randint(-8, 40),
                     flip_x=rng.random() < 0.3, flip_y=rng.random() < 0.3, transpose_xy=rng.random() < 0.3)
        self.grids.append(g)
        return g

    def group(self, depth):
        rng = self.rng
        children = []
        for _ in range(rng.randint(2, 4)):
            children.append(self.group(depth + 1) if depth < 2 and rng.random() < 0.3 else self.grid())
        g = Group(children, x=rng.randint(0, 30) if depth else 0, y=rng.randint(0, 30) if depth else 0,
                  scale=rng.randint(1, 2) if depth else 1)
        self.groups.append(g)
        return g

    def parent_of(self, node):
        for g in self.groups:
            if node in g.children:
                return g
        return None

    def change(self):
        """One random change: (program lines, model update)."""
        rng, n = self.rng, self.scene.name_of
        grids = [g for g in self.grids if self.parent_of(g) is not None]
        grid = rng.choice(grids)
        kind = rng.choice(["move", "flip", "tile", "pixel", "color", "hide", "group", "remove", "add",
                           "transparent"])
        if kind == "move":
            x, y = rng.randint(-10, 50), rng.randint(-10, 50)

            def apply():
                grid.x, grid.y = x, y
            return "%s.x = %d\n%s.y = %d\n" % (n(grid), x, n(grid), y), apply
        if kind == "flip" and grid.source is self.sheet:
            flag = rng.choice(["flip_x", "flip_y", "transpose_xy"])
            value = not getattr(grid, flag)
            return "%s.%s = %r\n" % (n(grid), flag, value), lambda: setattr(grid, flag, value)
        if kind == "tile" and grid.source is self.sheet:
            i, t = rng.randrange(len(grid.tiles)), rng.randrange(18)

            def apply():
                grid.tiles[i] = t
            return "%s[%d] = %d\n" % (n(grid), i, t), apply
        if kind == "pixel":
            x, y, v = rng.randrange(24), rng.randrange(12), rng.randrange(16)

            def apply():
                self.sheet.pixels[y * 24 + x] = v
            return "%s[%d, %d] = %d\n" % (n(self.sheet), x, y, v), apply
        if kind == "color":
            palette, i, c = rng.choice(self.palettes), rng.randrange(16), rng.randrange(0x1000000)

            def apply():
                palette.colors[i] = c
            return "%s[%d] = 0x%06x\n" % (n(palette), i, c), apply
        if kind == "transparent":
            palette, i = rng.choice(self.palettes), rng.randrange(1, 16)
            opaque = i in palette.transparent

            def apply():
                (palette.transparent.discard if opaque else palette.transparent.add)(i)
            return "%s.%s(%d)\n" % (n(palette), "make_opaque" if opaque else "make_transparent", i), apply
        if kind == "hide":
            node = rng.choice(grids + self.groups[:-1])
            value = not node.hidden
            return "%s.hidden = %r\n" % (n(node), value), lambda: setattr(node, "hidden", value)
        if kind == "group" and len(self.groups) > 1:
            group = rng.choice(self.groups[:-1])
            x, y, s = rng.randint(0, 40), rng.randint(0, 40), rng.randint(1, 3)

            def apply():
                group.x, group.y, group.scale = x, y, s
            return "%s.x = %d\n%s.y = %d\n%s.scale = %d\n" % (n(group), x, n(group), y, n(group), s), apply
        if kind == "remove" and len(grids) > 2:
            parent = self.parent_of(grid)
            return "%s.remove(%s)\n" % (n(parent), n(grid)), lambda: parent.children.remove(grid)
        # add
        group = rng.choice(self.groups)
        new = self.grid()
        lines = self.scene.node_code(new)
        index = rng.randint(0, len(group.children))
        return lines + "%s.insert(%d, %s)\n" % (n(group), index, n(new)), lambda: group.children.insert(index, new)

    def program(self, steps=6, per_step=3):
        lines = self.scene.code()
        for _ in range(steps):
            for _ in range(per_step):
                code, apply = self.change()
                lines += code
                apply()
            lines += "print(display.refresh())\n"
        return lines


class Changes(unittest.TestCase):
    def test_random_changes_leave_no_stale_pixels(self):
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            for seed in SEEDS:
                for panel in panels.PANELS.values():
                    for rotation in ROTATIONS:
                        story = Story(seed, panel.program_size(rotation))
                        program = story.program()
                        expected = panel.glass(panels.rotated(
                            story.scene.picture(panel.program_size(rotation), 1 if panel.mono else 16), rotation))
                        jobs[(seed, panel.name, rotation)] = (
                            pool.submit(panels.run, TARNWELL, panel, program, rotation), expected)
        for (seed, name, rotation), (job, expected) in jobs.items():
            with self.subTest(seed=seed, panel=name, rotation=rotation):
                shot, out, _ = job.result()
                self.assertEqual(out, "True\n" * 7)
                self.assertEqual(panels.differences(shot, expected), "")


if __name__ == "__main__":
    panels.main(sys.modules[__name__])
