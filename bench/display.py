#!/usr/bin/env python3
"""What a display costs, on the simulated ST7789 240 x 240 panel:

  - a full-screen refresh: the bytes on the SPI bus (the pixel data and the window commands of
    its pieces), and the wall time of one refresh under `tarnwell run` (start-up subtracted: the
    program runs once with one refresh and once with many);
  - a one-pixel change: the bytes it sends;
  - the heap a typical interface's display tree takes: a background bitmap, three text labels
    made of tile grids over one glyph sheet, and a sprite sheet with a sprite.

  bench/display.py --tarnwell build/host/tarnwell [--quick]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HARDWARE = """
[spi0]
sck = "GP18"
mosi = "GP19"

[[part]]
model = "st7789"
name = "tft"
cs = "GP17"
dc = "GP16"
width = 240
height = 240
log_writes = true
"""

SETUP = """
import board, displayio, busdisplay, fourwire, gc
displayio.release_displays()
bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)
INIT = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x21, 0x00, 0x29, 0x80, 255])
display = busdisplay.BusDisplay(bus, INIT, width=240, height=240, auto_refresh=False)
"""

REFRESHES = SETUP + """
background = displayio.Bitmap(240, 240, 2)
colors = displayio.Palette(2)
colors[1] = 0x3050A0
root = displayio.Group()
root.append(displayio.TileGrid(background, pixel_shader=colors))
display.root_group = root
display.refresh()
bus.send(0x00, b"")
for i in range(%d):
    background.fill((i + 1) %% 2)
    display.refresh()
bus.send(0x00, b"")
background[5, 5] = 0
display.refresh()
"""

TREE = SETUP + """
gc.collect()
before = gc.mem_alloc()
background = displayio.Bitmap(240, 240, 4)
background_colors = displayio.Palette(4)
glyphs = displayio.Bitmap(6 * 95, 12, 2)           # a 6 x 12 font of the printable ASCII
text_colors = displayio.Palette(2)
text_colors.make_transparent(0)
sprites = displayio.Bitmap(64, 16, 16)              # four 16 x 16 frames
sprite_colors = displayio.Palette(16)
root = displayio.Group()
root.append(displayio.TileGrid(background, pixel_shader=background_colors))
labels = displayio.Group(scale=2)
for row in range(3):
    label = displayio.TileGrid(glyphs, pixel_shader=text_colors, width=20, height=1, tile_width=6,
                               tile_height=12, y=row * 14)
    for i, c in enumerate("Temperature 21.5 C"):
        label[i] = ord(c) - 32
    labels.append(label)
root.append(labels)
sprite = displayio.TileGrid(sprites, pixel_shader=sprite_colors, tile_width=16, tile_height=16, x=100, y=150)
root.append(sprite)
display.root_group = root
gc.collect()
print("tree", gc.mem_alloc() - before)
"""


def run(tarnwell, program):
    with tempfile.TemporaryDirectory(prefix="tarnwell-bench-display-") as workdir:
        path = os.path.join(workdir, "bench.py")
        with open(path, "w") as f:
            f.write(program)
        hardware = os.path.join(workdir, "hardware.toml")
        with open(hardware, "w") as f:
            f.write(HARDWARE)
        log = os.path.join(workdir, "log.txt")
        start = time.perf_counter()
        proc = subprocess.run([tarnwell, "run", path, "--hardware", hardware, "--log", log], capture_output=True)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            sys.exit("bench/display.py: the program failed:\n" + proc.stderr.decode(errors="replace"))
        with open(log) as f:
            return elapsed, proc.stdout.decode(), f.read()


def step_bytes(log):
    """The data bytes of the memory writes between the program's NOP marks, step by step."""
    steps = [[]]
    for line in log.splitlines():
        if line.endswith("tft: NOP"):
            steps.append([])
        m = re.search(r"memory write: .*, (\d+) bytes", line)
        if m:
            steps[-1].append(int(m.group(1)))
    return steps


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    many = 5 if args.quick else 40
    best_one = best_many = None
    for _ in range(1 if args.quick else 3):
        one, _, _ = run(args.tarnwell, REFRESHES % 0)
        t, _, log = run(args.tarnwell, REFRESHES % many)
        best_one = one if best_one is None else min(best_one, one)
        best_many = t if best_many is None else min(best_many, t)
    steps = step_bytes(log)
    total = int(re.search(r"(\d+) bytes received", log).group(1))
    _, _, log_one = run(args.tarnwell, REFRESHES % 0)
    total_one = int(re.search(r"(\d+) bytes received", log_one).group(1))
    full_data = sum(steps[1]) // many
    print("full-screen 240x240 refresh: %d pixel bytes in %d pieces, %d bytes on the bus with the window "
          "commands" % (full_data, len(steps[1]) // many, (total - total_one) // many))
    print("full-screen refresh wall time: %.2f ms" % ((best_many - best_one) / many * 1000))
    print("one-pixel change: %d bytes" % sum(steps[2]))
    _, out, _ = run(args.tarnwell, TREE)
    print("display tree of a typical interface: %s bytes of heap" % out.split()[-1])


if __name__ == "__main__":
    main()
