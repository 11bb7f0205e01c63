# fontio.BuiltinFont as terminalio.FONT: its glyph sheet and glyph records.
import displayio
import fontio
import terminalio

f = terminalio.FONT
print(type(f) is fontio.BuiltinFont, f.get_bounding_box())
b = f.bitmap
print(type(b) is displayio.Bitmap, b.width, b.height, b.bits_per_value)

for c in (32, 65, 126):
    print(c, f.get_glyph(c))
for c in (0, 31, 127, 0xE9, 0x1F40D, -1):
    print(c, f.get_glyph(c))

g = f.get_glyph(ord("A"))
print(g.tile_index, g[1], g.bitmap is b, g == (b, 33, 6, 12, 0, 0, 6, 0))


def glyph_rows(ch):
    i = f.get_glyph(ord(ch)).tile_index
    return ["".join("#" if b[i * 6 + x, y] else "." for x in range(6)) for y in range(12)]


# Every printable glyph has ink, and the space has none; no two glyphs look alike.
shapes = {}
for c in range(33, 127):
    rows = glyph_rows(chr(c))
    assert any("#" in r for r in rows), chr(c)
    assert rows not in shapes.values(), chr(c)
    shapes[c] = rows
print(all(r == "......" for r in glyph_rows(" ")))
for ch in "Ag|":
    print(ch)
    print("\n".join(glyph_rows(ch)))

def store(target, index, value):
    target[index] = value


# The sheet belongs to the firmware.
for what, fn in (("store", lambda: store(b, 0, 1)), ("fill", lambda: b.fill(0)),
                 ("deinit", lambda: b.deinit())):
    try:
        fn()
        print(what, "accepted")
    except Exception as e:
        print(what, "->", type(e).__name__, e)
print(b[33 * 6 + 1, 5])
try:
    fontio.BuiltinFont()
except TypeError as e:
    print("construct ->", e)
