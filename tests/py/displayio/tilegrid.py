# displayio.TileGrid: construction from a source and a shader, tile access, placement.
import displayio


def attempt(what, fn):
    try:
        r = fn()
        print(what, "->", r)
    except Exception as e:
        print(what, "->", type(e).__name__, e)


def store(target, index, value):
    target[index] = value


def delete(target, index):
    del target[index]


sheet = displayio.Bitmap(32, 16, 4)  # 4 x 2 tiles of 8 x 8
palette = displayio.Palette(4)
converter = displayio.ColorConverter()
t = displayio.TileGrid(sheet, pixel_shader=palette, width=3, height=2, tile_width=8, tile_height=8,
                       default_tile=5, x=-3, y=4)
print(t.width, t.height, t.tile_width, t.tile_height, t.x, t.y, t.hidden, t.flip_x, t.flip_y, t.transpose_xy)
print([t[i] for i in range(6)], t[2, 1], t[(0, 0)])
t[4] = 7
t[0, 1] = 1
print([t[i] for i in range(6)], t[1, 1])
print(t.bitmap is sheet, t.pixel_shader is palette)

# The whole bitmap is one tile when no tile size is given.
whole = displayio.TileGrid(sheet, pixel_shader=converter)
print(whole.width, whole.height, whole.tile_width, whole.tile_height, whole[0])

for what, fn in (
        ("tile 8", lambda: store(t, 0, 8)),
        ("tile -1", lambda: store(t, 0, -1)),
        ("column 3", lambda: t[3, 0]),
        ("row 2", lambda: t[0, 2]),
        ("index 6", lambda: t[6]),
        ("index -1", lambda: t[-1]),
        ("store None", lambda: store(t, 0, None)),
        ("delete", lambda: delete(t, 0)),
        ("slice", lambda: t[0:2]),
        ("tile width 5", lambda: displayio.TileGrid(sheet, pixel_shader=palette, tile_width=5)),
        ("tile height 3", lambda: displayio.TileGrid(sheet, pixel_shader=palette, tile_height=3)),
        ("a palette as the bitmap", lambda: displayio.TileGrid(palette, pixel_shader=palette)),
        ("a bitmap as the shader", lambda: displayio.TileGrid(sheet, pixel_shader=sheet)),
        ("no shader", lambda: displayio.TileGrid(sheet)),
        ("shader None", lambda: displayio.TileGrid(sheet, pixel_shader=None)),
        ("positional shader", lambda: displayio.TileGrid(sheet, palette)),
        ("default tile 8", lambda: displayio.TileGrid(sheet, pixel_shader=palette, tile_width=8, tile_height=8,
                                                      default_tile=8)),
        ("width 0", lambda: displayio.TileGrid(sheet, pixel_shader=palette, width=0)),
        ("too wide to place", lambda: displayio.TileGrid(sheet, pixel_shader=palette, width=2000)),
        ("a bitmap without pixels", lambda: displayio.TileGrid(displayio.Bitmap(0, 0, 2), pixel_shader=palette)),
        ("x 32768", lambda: setattr(t, "x", 32768)),
        ("new bitmap of another size", lambda: setattr(t, "bitmap", displayio.Bitmap(8, 8, 2))),
        ("new bitmap not a bitmap", lambda: setattr(t, "bitmap", palette)),
        ("new shader not a shader", lambda: setattr(t, "pixel_shader", 0)),
        ("contains a pair", lambda: t.contains((0, 0))),
        ("width is read-only", lambda: setattr(t, "width", 2)),
):
    attempt(what, fn)

same = displayio.Bitmap(32, 16, 2)
t.bitmap = same
t.pixel_shader = converter
print(t.bitmap is same, t.pixel_shader is converter)
t.flip_x, t.flip_y, t.transpose_xy, t.hidden = True, True, True, True
print(t.flip_x, t.flip_y, t.transpose_xy, t.hidden)

# contains() works in the parent's units on the untransformed grid: x in [-3, 21), y in [4, 20).
print([t.contains((x, y, 0)) for x, y in ((-3, 4), (20, 19), (21, 4), (-4, 4), (0, 3), (0, 20), (100000, 0))])

# A source of 256 tiles needs 16-bit entries.
big = displayio.Bitmap(256, 1, 2)
wide = displayio.TileGrid(big, pixel_shader=palette, width=3, tile_width=1, tile_height=1)
wide[2] = 255
print(wide[2], wide[0])
tall = displayio.TileGrid(displayio.Bitmap(300, 1, 2), pixel_shader=palette, width=2, tile_width=1)
tall[1] = 299
print(tall[1])
