#!/usr/bin/env python3
"""What a refresh sends: only the changed areas of the display tree reach the panel. The panel
logs every memory write (its window and bytes); the program marks its steps with NOP commands.

Usage: test_refresh.py --tarnwell PATH [unittest options]   (run with Debian's /usr/bin/python3)
"""
import os
import re
import sys
import unittest

import panels

TARNWELL = None
PANEL = panels.PANELS["st7789"]
LOGGED = "\nlog_writes = true\n"

# A background bitmap over the whole panel, and a 10 x 10 sprite on it; step() refreshes and
# marks the end of a step in the log.
SETUP = """
background = displayio.Bitmap(240, 240, 2)
colors = displayio.Palette(4)
colors[0] = 0x000000
colors[1] = 0x3050A0
colors[2] = 0xFF8000
colors[3] = 0xFFFFFF
sprite_pixels = displayio.Bitmap(10, 10, 4)
sprite_pixels.fill(2)
sprite = displayio.TileGrid(sprite_pixels, pixel_shader=colors, x=50, y=60)
sheet = displayio.Bitmap(20, 10, 4)
strip = displayio.TileGrid(sheet, pixel_shader=colors, width=3, height=1, tile_width=10, x=10, y=200)
root = displayio.Group()
root.append(displayio.TileGrid(background, pixel_shader=colors))
root.append(sprite)
root.append(strip)
display.root_group = root

def step():
    display.refresh()
    display.bus.send(0x00, b"")

step()
"""

WRITE = re.compile(r"memory write: columns (\d+)-(\d+), rows (\d+)-(\d+), (\d+) bytes")


def steps(log):
    """The memory writes of each step: lists of (x1, x2, y1, y2, bytes), inclusive ends."""
    result = [[]]
    for line in log.splitlines():
        if line.endswith("tft: NOP"):
            result.append([])
            continue
        m = WRITE.search(line)
        if m:
            result[-1].append(tuple(int(v) for v in m.groups()))
    return result[1:-1]  # the first step is the full first refresh; after the last mark nothing


def windows(writes):
    """The writes merged into the areas they cover, as (x1, y1, x2, y2) exclusive, and bytes."""
    areas = []
    for x1, x2, y1, y2, count in writes:
        if areas and areas[-1][0] == x1 and areas[-1][2] == x2 + 1 and areas[-1][3] == y1:
            a = areas[-1]
            areas[-1] = (a[0], a[1], a[2], y2 + 1, a[4] + count)
        else:
            areas.append((x1, y1, x2 + 1, y2 + 1, count))
    return areas


class Refresh(unittest.TestCase):
    def run_steps(self, body):
        _, _, log = panels.run(TARNWELL, _logged_panel(), SETUP + body)
        return [windows(s) for s in steps(log)]

    def test_the_first_refresh_sends_the_whole_frame_once(self):
        _, _, log = panels.run(TARNWELL, _logged_panel(), SETUP)
        first = [w for w in _first_step(log)]
        self.assertEqual(windows(first), [(0, 0, 240, 240, 240 * 240 * 2)])

    def test_what_each_change_sends(self):
        cases = [
            ("background[3, 4] = 1", [(3, 4, 4, 5, 2)]),
            ("sprite_pixels[0, 0] = 1", [(50, 60, 51, 61, 2)]),
            ("sprite[0] = 0", [(50, 60, 60, 70, 200)]),
            ("strip[1] = 1", [(20, 200, 30, 210, 200)]),
            # A change in a bitmap of several tiles may show anywhere in the grid.
            ("sheet[0, 0] = 3", [(10, 200, 40, 210, 600)]),
            ("sprite.x = 55", [(50, 60, 65, 70, 300)]),
            ("sprite.x = 75", [(75, 60, 85, 70, 200), (55, 60, 65, 70, 200)]),
            ("sprite.hidden = True", [(75, 60, 85, 70, 200)]),
            ("pass", []),
            ("sprite.hidden = False", [(75, 60, 85, 70, 200)]),
            ("colors[2] = 0xFF8000", []),
            # Every grid shows the palette.
            ("colors[2] = 0x00FF00", [(75, 60, 85, 70, 200), (0, 0, 240, 240, 115200), (10, 200, 40, 210, 600)]),
            ("root.remove(sprite)", [(75, 60, 85, 70, 200)]),
            # A grid that was never drawn is drawn whole.
            ("root.append(displayio.TileGrid(displayio.Bitmap(4, 2, 2), pixel_shader=colors, x=7, y=9))",
             [(7, 9, 11, 11, 16)]),
            ("background.fill(1)", [(0, 0, 240, 240, 115200)]),
            ("display.root_group = None", [(0, 0, 240, 240, 115200)]),
        ]
        body = "".join("%s\nstep()\n" % code for code, _ in cases)
        got = self.run_steps(body)
        self.assertEqual(len(got), len(cases))
        for (code, want), areas in zip(cases, got):
            with self.subTest(change=code):
                self.assertEqual(sorted(areas), sorted(want))

    def test_a_full_refresh_is_sent_in_pieces_of_whole_rows(self):
        _, _, log = panels.run(TARNWELL, _logged_panel(), SETUP)
        first = _first_step(log)
        self.assertEqual(len(first), 240)
        self.assertTrue(all(w[0] == 0 and w[1] == 239 and w[2] == w[3] and w[4] == 480 for w in first))


def _first_step(log):
    writes = []
    for line in log.splitlines():
        if line.endswith("tft: NOP"):
            break
        m = WRITE.search(line)
        if m:
            writes.append(tuple(int(v) for v in m.groups()))
    return writes


def _logged_panel():
    return panels.Panel(PANEL.name, PANEL.hardware + LOGGED, PANEL.setup, PANEL.size)


if __name__ == "__main__":
    panels.main(sys.modules[__name__])
