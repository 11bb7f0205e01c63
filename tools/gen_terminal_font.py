#!/usr/bin/env python3
"""Generates the terminal's built-in 6x12 font from an X11 PCF bitmap font.

The glyphs come from the public-domain "misc-fixed" 6x12 font of Debian's xfonts-base package
(/usr/share/fonts/X11/misc/6x12.pcf.gz). The output is a C++ source defining
`supervisor_terminal_font`, a fontio.BuiltinFont whose bitmap is one row of 95 glyphs (U+0020
to U+007E), each 6 x 12 pixels, glyph k at x = 6 k, packed 1 bit per pixel with the first pixel
in the most significant bit of its byte, as displayio bitmaps store them.

Usage: gen_terminal_font.py --pcf FONT.pcf[.gz] --out FILE.cpp [--preview]

--preview prints the glyphs as text instead (for eyes, not for the build).

The PCF reader here understands what bitmap fonts of that package use: the metrics (plain or
compressed), the bitmaps in any padding, bit and byte order, the BDF encodings and the
accelerators (for the font's ascent). Only the standard library is needed.
"""
import argparse
import gzip
import struct
import sys

FIRST, LAST = 0x20, 0x7E
CELL_W, CELL_H = 6, 12

PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_COMPRESSED_METRICS = 0x100
PCF_BYTE_MASK = 1 << 2  # integers (and bitmap bytes within a scan unit) most significant first
PCF_BIT_MASK = 1 << 3  # bits within a byte most significant first


class PcfError(Exception):
    pass


class Table:
    def __init__(self, data, offset, size):
        # Writers round the last table's size up past the end of the file: what is read is
        # checked against the data itself.
        if offset + 4 > len(data):
            raise PcfError("table past the end of the file")
        self.data = data[offset:offset + size]
        self.format = struct.unpack_from("<I", self.data, 0)[0]
        self.endian = ">" if self.format & PCF_BYTE_MASK else "<"
        self.pos = 4

    def read(self, fmt):
        fmt = self.endian + fmt
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise PcfError("table too short")
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return values if len(values) > 1 else values[0]


def read_pcf(data):
    if data[:4] != b"\x01fcp":
        raise PcfError("not a PCF font")
    (count,) = struct.unpack_from("<I", data, 4)
    tables = {}
    for i in range(count):
        kind, fmt, size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
        tables[kind] = Table(data, offset, size)
    for kind in (PCF_METRICS, PCF_BITMAPS, PCF_BDF_ENCODINGS):
        if kind not in tables:
            raise PcfError("missing table %d" % kind)

    t = tables[PCF_METRICS]
    metrics = []
    if t.format & PCF_COMPRESSED_METRICS:
        for _ in range(t.read("H")):
            lsb, rsb, width, ascent, descent = (v - 0x80 for v in t.read("5B"))
            metrics.append((lsb, rsb, width, ascent, descent))
    else:
        for _ in range(t.read("I")):
            lsb, rsb, width, ascent, descent, _attrs = t.read("5hH")
            metrics.append((lsb, rsb, width, ascent, descent))

    t = tables[PCF_BITMAPS]
    glyph_count = t.read("I")
    offsets = [t.read("I") for _ in range(glyph_count)]
    sizes = [t.read("I") for _ in range(4)]
    pad = 1 << (t.format & 3)
    unit = 1 << ((t.format >> 4) & 3)
    bitmap_data = t.data[t.pos:t.pos + sizes[t.format & 3]]
    msb_bits = bool(t.format & PCF_BIT_MASK)
    msb_bytes = bool(t.format & PCF_BYTE_MASK)

    t = tables[PCF_BDF_ENCODINGS]
    min2, max2, min1, max1, _default = t.read("5h")
    per_row = max2 - min2 + 1
    indices = [t.read("H") for _ in range(per_row * (max1 - min1 + 1))]

    accel = tables.get(PCF_BDF_ACCELERATORS) or tables.get(PCF_ACCELERATORS)
    if accel is None:
        raise PcfError("missing accelerators")
    accel.read("8B")
    font_ascent, font_descent = accel.read("ii")

    def glyph_index(code):
        b1, b2 = code >> 8, code & 0xFF
        if not (min1 <= b1 <= max1 and min2 <= b2 <= max2):
            return None
        i = indices[(b1 - min1) * per_row + (b2 - min2)]
        return None if i == 0xFFFF else i

    def glyph_rows(index):
        """The glyph's ink: (lsb, ascent, rows of booleans)."""
        lsb, rsb, _width, ascent, descent = metrics[index]
        w, h = rsb - lsb, ascent + descent
        row_bytes = (w + 7) // 8
        row_bytes = (row_bytes + pad - 1) // pad * pad
        start = offsets[index]
        rows = []
        for r in range(h):
            raw = bytearray(bitmap_data[start + r * row_bytes:start + (r + 1) * row_bytes])
            if len(raw) < row_bytes:
                raise PcfError("glyph bitmap past the end")
            if msb_bytes != msb_bits and unit > 1:
                # The scan unit's bytes come in the other order than its bits.
                for u in range(0, row_bytes, unit):
                    raw[u:u + unit] = raw[u:u + unit][::-1]
            row = []
            for c in range(w):
                byte = raw[c // 8]
                bit = 7 - c % 8 if msb_bits else c % 8
                row.append(bool(byte >> bit & 1))
            rows.append(row)
        return lsb, ascent, rows

    return font_ascent, font_descent, glyph_index, glyph_rows


def render_cells(pcf):
    """A CELL_H x (CELL_W * glyphs) grid of booleans."""
    font_ascent, font_descent, glyph_index, glyph_rows = pcf
    if font_ascent + font_descent != CELL_H:
        raise PcfError("the font is %d pixels high, not %d" % (font_ascent + font_descent, CELL_H))
    count = LAST - FIRST + 1
    grid = [[False] * (CELL_W * count) for _ in range(CELL_H)]
    for k, code in enumerate(range(FIRST, LAST + 1)):
        index = glyph_index(code)
        if index is None:
            raise PcfError("no glyph for U+%04X" % code)
        lsb, ascent, rows = glyph_rows(index)
        for r, row in enumerate(rows):
            y = font_ascent - ascent + r
            for c, ink in enumerate(row):
                x = lsb + c
                if ink and 0 <= y < CELL_H and 0 <= x < CELL_W:
                    grid[y][k * CELL_W + x] = True
    return grid


def pack_words(grid):
    """Rows of 32-bit little-endian words, first pixel in the top bit of its byte."""
    width = len(grid[0])
    stride = (width + 31) // 32
    words = []
    for row in grid:
        data = bytearray(stride * 4)
        for x, ink in enumerate(row):
            if ink:
                data[x // 8] |= 0x80 >> (x % 8)
        words.extend(struct.unpack("<%dI" % stride, data))
    return stride, words


def source(grid, origin):
    width = len(grid[0])
    stride, words = pack_words(grid)
    lines = ["// Generated by tools/gen_terminal_font.py from %s; do not edit." % origin,
             "// The terminal's 6x12 font: the public-domain misc-fixed 6x12 glyphs of U+0020 to U+007E.",
             '#include "shared-module/fontio/BuiltinFont.h"',
             "",
             '#include "shared-bindings/displayio/Bitmap.h"',
             '#include "shared-bindings/fontio/BuiltinFont.h"',
             "",
             "namespace {",
             "",
             "const uint32_t terminal_font_words[%d] = {" % len(words)]
    for i in range(0, len(words), 6):
        lines.append("    " + " ".join("0x%08x," % w for w in words[i:i + 6]))
    lines += ["};",
              "",
              "} // namespace",
              "",
              "// Read-only: the words live in flash and nothing writes them.",
              "displayio_bitmap_t supervisor_terminal_font_bitmap = {",
              "    {&displayio_bitmap_type}, %d, %d, const_cast<uint32_t *>(terminal_font_words), %d, 1, 3, 7," % (
                  width, CELL_H, stride),
              "    {0, 0, 0, 0, nullptr}, 1, true, false,",
              "};",
              "",
              "const fontio_builtinfont_t supervisor_terminal_font = {",
              "    {&fontio_builtinfont_type}, &supervisor_terminal_font_bitmap, %d, %d, nullptr, 0," % (CELL_W, CELL_H),
              "};",
              ""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pcf", required=True)
    ap.add_argument("--out")
    ap.add_argument("--preview", action="store_true")
    args = ap.parse_args()
    try:
        with open(args.pcf, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.exit("gen_terminal_font: %s (tools/setup.sh installs xfonts-base)" % e)
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    try:
        grid = render_cells(read_pcf(data))
    except (PcfError, struct.error) as e:
        sys.exit("gen_terminal_font: %s: %s" % (args.pcf, e))
    if args.preview:
        for k in range(LAST - FIRST + 1):
            print("U+%04X %r" % (FIRST + k, chr(FIRST + k)))
            for row in grid:
                print("".join("#" if row[k * CELL_W + x] else "." for x in range(CELL_W)))
        return
    if not args.out:
        sys.exit("gen_terminal_font: --out is required")
    text = source(grid, args.pcf.rsplit("/", 1)[-1])
    try:
        with open(args.out) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(args.out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
