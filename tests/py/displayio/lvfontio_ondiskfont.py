# lvfontio.OnDiskFont on font files made here: cell size from the glyphs, full-width glyphs, the
# character-map formats, the glyph cache with its references (seen through a Terminal), and
# damaged or hostile files, which give a clean error or a glyph that can't be had.
import struct

import displayio
import lvfontio
import terminalio


class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, bits):
        self.value = (self.value << bits) | (value & ((1 << bits) - 1))
        self.count += bits

    def bytes(self):
        pad = -self.count % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big")


def section(tag, body):
    return struct.pack("<I", 8 + len(body)) + tag + body


def head(size=8, ascent=6, width=0, loc32=0, bpp=1, xy=4, wh=5, adv=5):
    h = bytearray(35)
    struct.pack_into("<HH", h, 6, size, ascent)
    struct.pack_into("<H", h, 22, width)
    h[26], h[29], h[30], h[31], h[32] = loc32, bpp, xy, wh, adv
    return section(b"head", bytes(h))


def glyph(advance, x, y, w, h, pixels, xy=4, wh=5, adv=5, bpp=1):
    b = Bits()
    if adv:
        b.put(advance, adv)
    for v, n in ((x, xy), (y, xy), (w, wh), (h, wh)):
        b.put(v, n)
    for p in pixels:
        b.put(p, bpp)
    return b.bytes()


def cmap(ranges):
    """ranges: (first, length, glyph_id_offset, format, data bytes, entries)."""
    records = b""
    data = b""
    start = 12 + 16 * len(ranges)
    for first, length, offset, fmt, payload, entries in ranges:
        records += struct.pack("<IIHHHBB", start + len(data), first, length, offset, entries, fmt, 0)
        data += payload
    return section(b"cmap", struct.pack("<I", len(ranges)) + records + data)


def font(glyphs, ranges, order=("head", "cmap", "loca", "glyf"), loc32=0, **head_args):
    """glyphs: records for ids 1..n (id 0 is the empty reserved glyph)."""
    offsets = [8, 8]
    for g in glyphs:
        offsets.append(offsets[-1] + len(g))
    fmt = "<%d%s" % (len(offsets) - 1, "I" if loc32 else "H")
    parts = {
        "head": head(loc32=loc32, **head_args),
        "cmap": cmap(ranges),
        "loca": section(b"loca", struct.pack("<I", len(glyphs) + 1) + struct.pack(fmt, *offsets[:-1])),
        "glyf": section(b"glyf", b"".join(glyphs)),
    }
    return b"".join(parts[name] for name in order)


def save(name, data):
    with open(name, "wb") as f:
        f.write(data)
    return name


def attempt(what, fn):
    try:
        print(what, "->", fn())
    except Exception as e:
        print(what, "->", type(e).__name__, e)


# A font of half-width glyphs (advance 8) for 'A'..'D', a full-width one (advance 16) for U+4E00
# and a space, all 8 pixels high; the head gives no width.
BAR = [1] * 6
half = [glyph(8, 1, 0, 1, 6, BAR), glyph(8, 2, 0, 1, 6, BAR), glyph(8, 3, 0, 1, 6, BAR),
        glyph(8, 4, 0, 1, 6, BAR), glyph(8, 0, 0, 0, 0, [])]
wide = glyph(16, 0, 0, 16, 1, [1] * 16, wh=5)
tiny = (0x41, 4, 1, 2, b"", 0)        # 'A'..'D' -> ids 1..4
space = (0x20, 1, 5, 2, b"", 0)       # ' ' -> id 5
cjk = (0x4E00, 1, 6, 2, b"", 0)       # U+4E00 -> id 6
save("/mixed.bin", font(half + [wide], [tiny, space, cjk]))

f = lvfontio.OnDiskFont("/mixed.bin")
print("box", f.get_bounding_box(), "cells", f.bitmap.width // 8, "bits", f.bitmap.bits_per_value)
print(type(f) is lvfontio.OnDiskFont, type(f.bitmap) is displayio.Bitmap)


def terminal(fnt, columns, rows=2):
    w, h = fnt.get_bounding_box()
    g = displayio.TileGrid(fnt.bitmap, pixel_shader=displayio.Palette(4), width=columns, height=rows,
                           tile_width=w, tile_height=h)
    return g, terminalio.Terminal(g, fnt)


def cell(fnt, index):
    w, h = fnt.get_bounding_box()
    return ["".join(str(fnt.bitmap[index * w + x, y]) for x in range(w)) for y in range(h)]


# The full-width glyph takes two cells (index and index + 1) and two columns.
g, t = terminal(f, 6)
t.write("AB\u4e00C")
tiles = [g[x, 0] for x in range(6)]
print("tiles", tiles, "cursor", t.cursor_x)
print("A", cell(f, tiles[0])[:2], "wide", cell(f, tiles[2])[5], cell(f, tiles[3])[5])
# At the last column a full-width glyph first writes a space and wraps.
g, t = terminal(f, 3)
t.write("AB\u4e00")
print("wrapped", [g[x, 0] for x in range(3)], [g[x, 1] for x in range(3)], t.cursor_x, t.cursor_y)
# Code points the map doesn't have take no cell.
g, t = terminal(f, 6)
t.write("AzE\u4e01B")
print("unmapped", [g[x, 0] for x in range(6)], t.cursor_x)

# The cache: as many cells as the glyphs need, each in use held by its references. With every
# cell in use a new glyph can't be had; once a cell is released it is reused.
small = lvfontio.OnDiskFont("/mixed.bin", max_glyphs=3)
print("small cells", small.bitmap.width // 8)
g, t = terminal(small, 2, rows=2)
print("spaces", [g[i] for i in range(4)])
t.write("AB")
print("A B", [g[i] for i in range(4)], t.cursor_x, t.cursor_y)
t.write("C")
print("C, no room", [g[i] for i in range(4)], t.cursor_x, t.cursor_y)
t.write("\x1b[2J")
t.write("CD")
print("after release", [g[i] for i in range(4)], t.cursor_x, t.cursor_y)

# The cell width comes from the head when it gives one.
save("/fixed.bin", font(half, [tiny, space], width=5))
print("head width", lvfontio.OnDiskFont("/fixed.bin").get_bounding_box())

# Character maps: format 0 (a byte per code point, only below its entry count), format 3 (a
# list of code points), format 1 (not kept: matches nothing).
full = (0x61, 4, 1, 0, bytes([0, 1, 2, 3]), 2)            # 'a', 'b' only: 2 entries
sparse = (0x70, 16, 1, 3, struct.pack("<3H", 0, 5, 15), 3)  # 'p', 'u', U+007F -> ids 1, 2, 3
skipped = (0x30, 10, 1, 1, b"", 0)                          # '0'..'9': format 1
save("/maps.bin", font(half, [full, sparse, skipped, space]))
m = lvfontio.OnDiskFont("/maps.bin")
g, t = terminal(m, 12)
t.write("abcdpqu0x")
print("maps", [g[x, 0] for x in range(12)], t.cursor_x)

# 32-bit glyph offsets, and 2 and 4 bits per pixel (4 and 16 bits per bitmap value).
save("/loc32.bin", font(half, [tiny, space], loc32=1))
g, t = terminal(lvfontio.OnDiskFont("/loc32.bin"), 4)
t.write("D")
print("32-bit offsets", g[0, 0])
for bpp in (2, 4):
    shade = [glyph(8, 0, 0, 4, 1, [3, 2, 1, 0] if bpp == 2 else [15, 8, 1, 0], bpp=bpp)]
    save("/bpp%d.bin" % bpp, font(shade, [(0x41, 1, 1, 2, b"", 0)], bpp=bpp))
    fb = lvfontio.OnDiskFont("/bpp%d.bin" % bpp)
    g, t = terminal(fb, 2)
    t.write("A")
    print("bpp", bpp, fb.bitmap.bits_per_value, cell(fb, g[0, 0])[5])

# Glyphs that overflow the cell are clipped to it; one whose pixels run past the file can't be
# had; offsets past the file, ids beyond the glyph count.
big = glyph(8, -3, -4, 15, 15, [1] * 225)
cut = glyph(8, 0, 0, 8, 8, [1] * 64)[:3]
blank = glyph(8, 0, 0, 0, 0, [])
save("/odd.bin", font([blank, big, cut], [(0x20, 1, 1, 2, b"", 0), (0x41, 2, 2, 2, b"", 0),
                                          (0x43, 1, 9, 2, b"", 0)]))
o = lvfontio.OnDiskFont("/odd.bin")
g, t = terminal(o, 4)
t.write("ABC")
print("odd", [g[x, 0] for x in range(4)], t.cursor_x, cell(o, g[0, 0])[0], cell(o, g[0, 0])[7])
print("odd cells", o.bitmap.width // 8)

# Files that are not fonts, or whose tables point past the file. Offsets into the good font:
# the head section is 43 bytes, the cmap count follows the cmap section's 8-byte header, the
# loca glyph count its own.
good = font(half, [tiny, space])
CMAP_COUNT = 43 + 8
LOCA = 43 + 8 + 4 + 2 * 16
LOCA_COUNT = LOCA + 8


def patched(offset, fmt, *values):
    data = bytearray(good)
    struct.pack_into(fmt, data, offset, *values)
    return bytes(data)


cases = [
    ("empty", b""),
    ("truncated head", good[:20]),
    ("no glyf", font(half, [tiny, space], order=("head", "cmap", "loca"))),
    ("no head", font(half, [tiny, space], order=("cmap", "loca", "glyf"))),
    ("zero length first", struct.pack("<I", 0) + good),
    ("length 4", struct.pack("<I4s", 4, b"junk") + good),
    ("length past the end", struct.pack("<I4s", 0x7FFFFFFF, b"head") + good[8:]),
    ("font size 0", font(half, [tiny, space], size=0)),
    ("bpp 0", font(half, [tiny, space], bpp=0)),
    ("bpp 9", font(half, [tiny, space], bpp=9)),
    ("xy bits 40", font(half, [tiny, space], xy=40)),
    ("cmap count 2^32-1", patched(CMAP_COUNT, "<I", 0xFFFFFFFF)),
    ("cmap data past the end", patched(CMAP_COUNT + 4, "<I", 0x7FFFFFF0)),
    ("glyph count 2^32-16", patched(LOCA_COUNT, "<I", 0xFFFFFFF0)),
    ("glyph offsets past the end", patched(LOCA_COUNT + 4, "<6H", *[0xFFF0] * 6)),
    ("glyf before loca", font(half, [tiny, space], order=("head", "cmap", "glyf", "loca"))),
    ("every byte 0xFF", bytes([0xFF]) * 300),
]
for name, data in cases:
    save("/case.bin", data)
    try:
        fc = lvfontio.OnDiskFont("/case.bin")
        g, t = terminal(fc, 4)
        t.write("AD ")
        print(name, "-> opened", fc.get_bounding_box(), [g[x, 0] for x in range(4)], t.cursor_x)
    except Exception as e:
        print(name, "->", type(e).__name__, e)

for what, fn in (
        ("missing", lambda: lvfontio.OnDiskFont("/missing.bin")),
        ("a directory", lambda: lvfontio.OnDiskFont("/")),
        ("bytes path", lambda: lvfontio.OnDiskFont(b"/mixed.bin")),
        ("no path", lambda: lvfontio.OnDiskFont()),
        ("max_glyphs 0", lambda: lvfontio.OnDiskFont("/mixed.bin", max_glyphs=0).get_bounding_box()),
):
    attempt(what, fn)
