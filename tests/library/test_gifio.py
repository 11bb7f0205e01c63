#!/usr/bin/env python3
"""gifio.GifWriter's files read by decoders no one here wrote.

  test_gifio.py --tarnwell PATH

The board writes animated GIFs (several frames, delays with and without a graphic control
block, looping or not) in every colour space, with and without dithering, to a BytesIO, a path
and an open file, at sizes around the 126-pixel runs. Each file must
- be byte for byte the layout that the writer's format defines, built here from the pixels;
- decode in Pillow to the expected colours of every frame, with the colour table, delays and
  loop flag expected;
- give giflib's giftext the expected colour indexes of every frame (-r), the colour table (-c)
  and the delays, and giflib's gif2rgb the expected colours of the last frame;
- be described by gifsicle --info without a warning, with its frames, delays and loop.
The expected colours come from the definition of the colour index (and of the ordered dither)
and of the colour table, computed here independently of the firmware.
"""
import argparse
import io
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import board  # noqa: E402

COLORSPACES = ("RGB565", "RGB565_SWAPPED", "BGR565", "BGR565_SWAPPED", "L8")
BAYER = (0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5)
RED_BLUE_THRESHOLD = [b * 63 // 15 for b in BAYER]
GREEN_THRESHOLD = [b * 31 // 15 for b in BAYER]
RUN = 126


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def hundredths(delay):
    """The delay field for a delay in seconds, as the board's single-precision floats give it."""
    return math.floor(f32(f32(float(delay)) * 100))


# --- The definition -----------------------------------------------------------------------------


def palette(colorspace):
    """The 128 (red, green, blue) entries of the colour table."""
    def r2(v):
        return math.floor((255 * v + 1.5) / 3)

    def g3(v):
        return math.floor((255 * v + 3.5) / 7)

    table = []
    for i in range(128):
        if colorspace == "L8":
            g = math.floor((255 * i + 63.5) / 127)
            table.append((g, g, g))
        elif colorspace.startswith("RGB"):
            table.append((r2(i >> 5), g3((i >> 2) & 7), r2(i & 3)))
        else:
            table.append((r2(i & 3), g3((i >> 2) & 7), r2(i >> 5)))
    return table


def indexes(colorspace, dither, width, pixels):
    """The colour index of every pixel of a frame, in order."""
    if colorspace == "L8":
        return [v >> 1 for v in pixels]
    order = ">" if colorspace.endswith("_SWAPPED") else "<"
    values = struct.unpack("%s%dH" % (order, len(pixels) // 2), pixels)
    out = []
    for k, p in enumerate(values):
        x, y = k % width, k // width
        if dither:
            r = max(0, ((p >> 8) & 0xF8) - RED_BLUE_THRESHOLD[4 * (x % 4) + y % 4])
            g = max(0, ((p >> 3) & 0xFC) - GREEN_THRESHOLD[4 * (x % 4) + (y + 2) % 4])
            b = max(0, ((p << 3) & 0xFF) - RED_BLUE_THRESHOLD[4 * ((x + 2) % 4) + y % 4])
            out.append(((r >> 1) & 0x60) | ((g >> 3) & 0x1C) | (b >> 6))
        else:
            out.append(((p >> 14 & 3) << 5) | ((p >> 8 & 7) << 2) | (p >> 3 & 3))
    return out


def gif_bytes(case):
    """The whole file the writer must produce for a case."""
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", case["width"], case["height"], 0xF6, 0, 0)
    for rgb in palette(case["colorspace"]):
        out += bytes(rgb)
    if case["loop"]:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for delay, frame_indexes in zip(case["delays"], case["indexes"]):
        if hundredths(delay):
            out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, 4, hundredths(delay), 0, 0)
        out += struct.pack("<BHHHHBB", 0x2C, 0, 0, case["width"], case["height"], 0, 7)
        for start in range(0, len(frame_indexes), RUN):
            run = frame_indexes[start:start + RUN]
            out += bytes([len(run) + 1, 0x80]) + bytes(run)
        out += b"\x01\x81\x00"
    return bytes(out + b"\x3b")


def gradient(width, height):
    """The worker's gradient frame (RGB565, little-endian)."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            p = (x * 31 // (width - 1)) << 11 | (y * 63 // (height - 1)) << 5 | (x + y) % 32
            out += struct.pack("<H", p)
    return bytes(out)


# --- The cases --------------------------------------------------------------------------------


def frame_pixels(rng, colorspace, width, height, kind):
    n = width * height * (1 if colorspace == "L8" else 2)
    if kind == "random":
        return rng.randbytes(n)
    if kind == "white":
        return b"\xff" * n
    if kind == "black":
        return bytes(n)
    # A ramp through every value of each byte, so that every threshold is crossed.
    return bytes((k * 7 + 3) & 0xFF for k in range(n))


SIZES = ((1, 1), (126, 1), (127, 1), (9, 28), (13, 7), (64, 40), (5, 51))
DELAY_SETS = (("0.1", "0", "0.5"), ("0", "1.25", "0.04", "2"), ("0.07",), ("655", "0.3"))
TARGETS = ("stream", "path", "file")


def make_cases(rng):
    cases = []
    n = 0
    for colorspace in COLORSPACES:
        for dither in (False, True):
            for width, height in SIZES:
                delays = DELAY_SETS[n % len(DELAY_SETS)]
                kinds = ["random", "ramp", "white", "black"][:len(delays)]
                if len(delays) == 1:
                    kinds = ["random"]
                frames = [frame_pixels(rng, colorspace, width, height, k) for k in kinds]
                cases.append({"colorspace": colorspace, "dither": dither, "width": width, "height": height,
                              "loop": n % 3 != 1, "target": TARGETS[n % len(TARGETS)], "delays": delays,
                              "frames": frames, "gradient": False})
                n += 1
    # A larger picture whose colours change smoothly, where dithering shows most.
    for colorspace in ("RGB565", "BGR565"):
        for dither in (False, True):
            cases.append({"colorspace": colorspace, "dither": dither, "width": 160, "height": 120, "loop": True,
                          "target": "path", "delays": ("0.1", "0.2"), "frames": [gradient(160, 120)] * 2,
                          "gradient": True})
    for case in cases:
        case["indexes"] = [indexes(case["colorspace"], case["dither"], case["width"], f) for f in case["frames"]]
    return cases


def requests(case):
    lines = ["new %s %s %d %d %d %d" % (case["target"], case["colorspace"], case["dither"], case["loop"],
                                        case["width"], case["height"])]
    for delay, frame in zip(case["delays"], case["frames"]):
        lines.append("gradient %s" % delay if case["gradient"] else "frame %s %s" % (delay, frame.hex()))
    lines.append("end")
    return lines


def name_of(case):
    return "%s%s %dx%d %s loop=%d delays=%s" % (case["colorspace"], " dither" if case["dither"] else "", case["width"],
                                              case["height"], case["target"], case["loop"], ",".join(case["delays"]))


# --- The decoders -----------------------------------------------------------------------------


def expected_rgb(case, frame):
    table = palette(case["colorspace"])
    return b"".join(bytes(table[i]) for i in case["indexes"][frame])


def check_pillow(checker, case, data, what):
    im = Image.open(io.BytesIO(data))
    checker.check(im.size == (case["width"], case["height"]), "%s: Pillow size %r" % (what, im.size))
    checker.check(getattr(im, "n_frames", 1) == len(case["frames"]), "%s: Pillow frames %d" % (what, im.n_frames))
    checker.check(("loop" in im.info) == case["loop"] and im.info.get("loop", 0) == 0,
                  "%s: Pillow loop %r" % (what, im.info.get("loop")))
    flat = [c for rgb in palette(case["colorspace"]) for c in rgb]
    checker.check(im.getpalette()[:384] == flat, "%s: Pillow colour table" % what)
    for i, delay in enumerate(case["delays"]):
        im.seek(i)
        expected_duration = hundredths(delay) * 10 if hundredths(delay) else None
        checker.check(im.info.get("duration") == expected_duration,
                      "%s: Pillow frame %d duration %r" % (what, i, im.info.get("duration")))
        checker.check(im.convert("RGB").tobytes() == expected_rgb(case, i), "%s: Pillow frame %d pixels" % (what, i))


def run_tool(args):
    proc = subprocess.run(args, capture_output=True, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr.decode(errors="replace")


def check_giflib(checker, case, path, what):
    rc, raw, err = run_tool(["giftext", "-r", path])
    all_indexes = bytes(i for frame in case["indexes"] for i in frame)
    checker.check(rc == 0 and raw == all_indexes, "%s: giftext -r indexes (rc %d) %s" % (what, rc, err))
    rc, text, err = run_tool(["giftext", "-c", path])
    text = text.decode(errors="replace")
    checker.check(rc == 0 and "GIF file terminated normally." in text, "%s: giftext rc %d %s" % (what, rc, err))
    table = {int(i): (int(r, 16), int(g, 16), int(b, 16))
             for i, r, g, b in re.findall(r"(\d+): ([0-9a-f]{2})h ([0-9a-f]{2})h ([0-9a-f]{2})h", text)}
    checker.check([table.get(i) for i in range(128)] == palette(case["colorspace"]), "%s: giftext colour map" % what)
    delays = [int(d) for d in re.findall(r"DelayTime: (\d+)", text)]
    checker.check(delays == [hundredths(d) for d in case["delays"] if hundredths(d)],
                  "%s: giftext delays %r" % (what, delays))
    checker.check(text.count("Image #") == len(case["frames"]), "%s: giftext image count" % what)
    out = path + ".rgb"
    rc, _, err = run_tool(["gif2rgb", "-1", "-o", out, path])
    rgb = open(out, "rb").read() if os.path.exists(out) else b""
    checker.check(rc == 0 and rgb == expected_rgb(case, len(case["frames"]) - 1),
                  "%s: gif2rgb last frame (rc %d) %s" % (what, rc, err))


def check_gifsicle(checker, case, path, what):
    rc, info, err = run_tool(["gifsicle", "--info", path])
    info = info.decode(errors="replace")
    checker.check(rc == 0 and not err, "%s: gifsicle rc %d, %s" % (what, rc, err.strip()))
    checker.check("* %s %d image" % (path, len(case["frames"])) in info, "%s: gifsicle image count\n%s" % (what, info))
    checker.check("logical screen %dx%d" % (case["width"], case["height"]) in info, "%s: gifsicle screen" % what)
    checker.check("global color table [128]" in info, "%s: gifsicle colour table" % what)
    checker.check(("loop forever" in info) == case["loop"], "%s: gifsicle loop" % what)
    delays = re.findall(r"delay (\d+\.\d+)s", info)
    expected = ["%d.%02d" % divmod(hundredths(d), 100) for d in case["delays"] if hundredths(d)]
    checker.check(delays == expected, "%s: gifsicle delays %r, expected %r" % (what, delays, expected))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args = ap.parse_args()
    rng = random.Random(1807)
    cases = make_cases(rng)
    lines = [line for case in cases for line in requests(case)]
    answers = board.run_worker(args.tarnwell, "gifio_worker.py", lines)
    checker = board.Checker("gifio")
    checker.check(len(answers) == len(cases), "%d answers for %d cases" % (len(answers), len(cases)))
    with tempfile.TemporaryDirectory() as tmp:
        for n, (case, answer) in enumerate(zip(cases, answers)):
            what = name_of(case)
            data = bytes.fromhex(answer)
            checker.check(data == gif_bytes(case), "%s: file bytes differ from the layout" % what)
            path = os.path.join(tmp, "case%d.gif" % n)
            with open(path, "wb") as f:
                f.write(data)
            check_pillow(checker, case, data, what)
            check_giflib(checker, case, path, what)
            check_gifsicle(checker, case, path, what)
    return checker.status()


if __name__ == "__main__":
    sys.exit(main())
