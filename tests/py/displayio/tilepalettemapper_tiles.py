# tilepalettemapper.TilePaletteMapper: binding to one grid, per-tile tables, and what a tile grid
# draws through them (read back row by row from a display).
import board
import busdisplay
import displayio
import fourwire
import tilepalettemapper

displayio.release_displays()
bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)
display = busdisplay.BusDisplay(bus, b"", width=8, height=2, auto_refresh=False)
COLORS = {0x0000: "k", 0xF800: "r", 0x07E0: "g", 0x001F: "b", 0xFFFF: "w"}


def row(y):
    buf = bytearray(2 * display.width)
    display.fill_row(y, buf)
    # Pixels come high byte first, as they go to the panel.
    return "".join(COLORS.get(buf[i] << 8 | buf[i + 1], "?") for i in range(0, len(buf), 2))


def attempt(what, fn):
    try:
        print(what, "->", fn())
    except Exception as e:
        print(what, "->", type(e).__name__, e)


def store(target, index, value):
    target[index] = value


def delete(target, index):
    del target[index]


palette = displayio.Palette(4)
for i, c in enumerate((0x000000, 0xFF0000, 0x00FF00, 0x0000FF)):
    palette[i] = c
mapper = tilepalettemapper.TilePaletteMapper(palette, 4)
print(mapper.width, mapper.height, mapper.tilegrid, mapper.pixel_shader is palette)
attempt("unbound [0]", lambda: mapper[0])

# Two 4 x 1 tiles of one sheet: pixel values 0, 1, 2, 3.
sheet = displayio.Bitmap(4, 1, 4)
for x in range(4):
    sheet[x] = x
grid = displayio.TileGrid(sheet, pixel_shader=mapper, width=2, height=2, tile_width=4, tile_height=1)
print(mapper.width, mapper.height, mapper.tilegrid is grid, mapper[0], mapper[1, 0], mapper[(1, 1)])
group = displayio.Group()
group.append(grid)
display.root_group = group
print("fresh", row(0), row(1))

mapper[1] = [3, 2]
print(mapper[1], mapper[(1, 0)], mapper[3])
print("remapped", row(0), row(1))
mapper[1, 1] = [1, 1, 1, 1]
print("second row", row(0), row(1))

for what, fn in (
        ("value = palette length", lambda: store(mapper, 0, [4])),
        ("negative value", lambda: store(mapper, 0, [-1])),
        ("too long", lambda: store(mapper, 0, [0, 0, 0, 0, 0])),
        ("not a list", lambda: store(mapper, 0, (0, 1))),
        ("not ints", lambda: store(mapper, 0, ["0"])),
        ("None", lambda: store(mapper, 0, None)),
        ("delete", lambda: delete(mapper, 0)),
        ("index 4 of 2 x 2", lambda: mapper[4]),
        ("(2, 0)", lambda: mapper[2, 0]),
        ("(0, -1)", lambda: mapper[0, -1]),
        ("-1", lambda: mapper[-1]),
        ("slice", lambda: mapper[0:1]),
        ("a second grid", lambda: displayio.TileGrid(sheet, pixel_shader=mapper)),
        ("the shader setter", lambda: setattr(displayio.TileGrid(sheet, pixel_shader=palette), "pixel_shader",
                                              mapper)),
        ("a bitmap shader", lambda: tilepalettemapper.TilePaletteMapper(sheet, 2)),
        ("no count", lambda: tilepalettemapper.TilePaletteMapper(palette)),
):
    attempt(what, fn)
print(mapper[0], mapper.tilegrid is grid)

# Under a ColorConverter every tile starts black; values are 24-bit colours.
conv = tilepalettemapper.TilePaletteMapper(displayio.ColorConverter(), 2)
two = displayio.Bitmap(2, 1, 2)
two[1] = 1
cgrid = displayio.TileGrid(two, pixel_shader=conv, width=4, height=1, tile_width=2, tile_height=1)
group.pop()
group.append(cgrid)
print("converter", row(0), conv[0], conv[3])
conv[3] = [0xFFFFFF, 0x0000FF]
conv[0] = [0x00FF00]
print("converter set", row(0), conv[0], conv[3])
attempt("colour 0x1000000", lambda: store(conv, 1, [0x1000000]))

# Source values beyond input_color_count reach the shader unmapped.
short = tilepalettemapper.TilePaletteMapper(palette, 2)
sgrid = displayio.TileGrid(sheet, pixel_shader=short, width=2, height=1, tile_width=4, tile_height=1)
short[0] = [2, 3]
group.pop()
group.append(sgrid)
print("short table", row(0), short[0])
