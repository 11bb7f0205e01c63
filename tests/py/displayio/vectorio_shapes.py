# vectorio: construction and its errors, the shapes' properties, contains(), and what a display
# draws of shapes under group transforms, rotation and transparency (read back row by row).
import board
import busdisplay
import displayio
import fourwire
import vectorio

displayio.release_displays()
bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)
display = busdisplay.BusDisplay(bus, b"", width=16, height=8, auto_refresh=False)
COLORS = {0x0000: ".", 0xF800: "r", 0x07E0: "g", 0x001F: "b", 0xFFFF: "w"}


def rows():
    out = []
    for y in range(display.height):
        buf = bytearray(2 * display.width)
        display.fill_row(y, buf)
        out.append("".join(COLORS.get(buf[i] << 8 | buf[i + 1], "?") for i in range(0, len(buf), 2)))
    return out


def show(label, layer):
    group = displayio.Group()
    group.append(layer)
    display.root_group = group
    print(label)
    for r in rows():
        print("  " + r)
    group.remove(layer)


def attempt(what, fn):
    try:
        print(what, "->", fn())
    except Exception as e:
        print(what, "->", type(e).__name__, e)


palette = displayio.Palette(4)
for i, c in enumerate((0x000000, 0xFF0000, 0x00FF00, 0x0000FF)):
    palette[i] = c

# The Circle of radius 3 of the edge rule: (3, 0), (2, 2) and (0, -3) in, (3, 1) and (2, 3) out.
c = vectorio.Circle(pixel_shader=palette, radius=3)
print([c.contains(x, y) for x, y in ((3, 0), (2, 2), (0, -3), (-3, 0), (3, 1), (2, 3), (4, 0))])
# A rectangle of width 4 at x = 10 covers columns 10 to 13.
r = vectorio.Rectangle(pixel_shader=palette, width=4, height=2, x=10, y=1)
print([x for x in range(20) if r.contains(x, 1)], r.contains(10, 0), r.contains(10, 3))
# A bow tie is filled in both lobes (non-zero winding); a point at its crossing is inside.
bow = vectorio.Polygon(pixel_shader=palette, points=[(0, 0), (6, 6), (6, 0), (0, 6)])
print([bow.contains(x, y) for x, y in ((1, 3), (5, 3), (3, 1), (3, 3), (3, 5))])
# The rightmost column and lowest row of a polygon lie outside it.
square = vectorio.Polygon(pixel_shader=palette, points=[(0, 0), (4, 0), (4, 4), (0, 4)])
print([square.contains(x, 0) for x in range(6)], [square.contains(0, y) for y in range(6)])

# Properties.
print(c.radius, c.x, c.y, c.location, c.hidden, c.color_index, c.pixel_shader is palette)
c.location = (5, 6)
c.radius = -7
c.color_index = 2
print(c.location, c.x, c.y, c.radius, c.color_index)
r.width = 5
r.height = -3
print(r.width, r.height)
pts = square.points
pts.append((9, 9))
print(square.points == [(0, 0), (4, 0), (4, 4), (0, 4)], pts[-1])
square.points = [(1, 1), (3, 1), (2, 3)]
print(square.points)
print(type(c).__name__, type(r).__name__, type(square).__name__)

for what, fn in (
        ("radius 0", lambda: vectorio.Circle(pixel_shader=palette, radius=0)),
        ("width 0", lambda: vectorio.Rectangle(pixel_shader=palette, width=0, height=1)),
        ("height -1", lambda: vectorio.Rectangle(pixel_shader=palette, width=1, height=-1)),
        ("positional", lambda: vectorio.Circle(palette, 3)),
        ("no shader", lambda: vectorio.Circle(radius=3)),
        ("bitmap shader", lambda: vectorio.Circle(pixel_shader=displayio.Bitmap(1, 1, 2), radius=3)),
        ("x 32768", lambda: vectorio.Circle(pixel_shader=palette, radius=3, x=32768)),
        ("y -32769", lambda: vectorio.Rectangle(pixel_shader=palette, width=1, height=1, y=-32769)),
        ("points tuple", lambda: vectorio.Polygon(pixel_shader=palette, points=((0, 0), (1, 0), (0, 1)))),
        ("two points", lambda: vectorio.Polygon(pixel_shader=palette, points=[(0, 0), (1, 1)])),
        ("no points", lambda: vectorio.Polygon(pixel_shader=palette, points=[])),
        ("a list point", lambda: vectorio.Polygon(pixel_shader=palette, points=[(0, 0), [1, 0], (0, 1)])),
        ("a 3-tuple point", lambda: vectorio.Polygon(pixel_shader=palette, points=[(0, 0), (1, 0, 2), (0, 1)])),
        ("a str coordinate", lambda: vectorio.Polygon(pixel_shader=palette, points=[(0, 0), ("1", 0), (0, 1)])),
        ("x 40000", lambda: vectorio.Polygon(pixel_shader=palette, points=[(0, 0), (40000, 0), (0, 1)])),
        ("set x 32768", lambda: setattr(c, "x", 32768)),
        ("location 3 items", lambda: setattr(c, "location", (1, 2, 3))),
        ("location list", lambda: setattr(c, "location", [1, 2])),
        ("shader setter", lambda: setattr(c, "pixel_shader", None)),
        ("contains 40000", lambda: c.contains(40000, 0)),
        ("points setter", lambda: setattr(square, "points", [(0, 0)])),
):
    attempt(what, fn)
print(square.points, c.pixel_shader is palette)

# Drawing: the shapes at the group's origin and with a group scale of 2 (positions scale, sizes
# don't).
show("circle r=2 at (3, 3)", vectorio.Circle(pixel_shader=palette, radius=2, x=3, y=3, color_index=1))
show("rectangle 4 x 2 at (10, 1)", vectorio.Rectangle(pixel_shader=palette, width=4, height=2, x=10, y=1,
                                                      color_index=2))
show("bow tie", vectorio.Polygon(pixel_shader=palette, points=[(0, 0), (6, 6), (6, 0), (0, 6)], x=1, y=1,
                                 color_index=3))
scaled = displayio.Group(scale=2, x=1)
scaled.append(vectorio.Rectangle(pixel_shader=palette, width=2, height=2, x=3, y=1, color_index=1))
show("scale 2, rectangle x=3 y=1", scaled)

# A transparent colour still paints its pixels with 0 and hides what lies behind.
behind = displayio.Group()
full = displayio.Palette(1)
full[0] = 0x0000FF
back = displayio.Bitmap(16, 8, 1)
behind.append(displayio.TileGrid(back, pixel_shader=full))
clear = displayio.Palette(2)
clear[1] = 0xFF0000
clear.make_transparent(0)
behind.append(vectorio.Rectangle(pixel_shader=clear, width=4, height=3, x=2, y=2, color_index=0))
show("transparent rectangle over blue", behind)

# Mirrored: at rotation 180 the display's dx is -1; the fill and contains agree.
display.rotation = 180
rr = vectorio.Rectangle(pixel_shader=palette, width=4, height=1, x=0, y=0, color_index=2)
group = displayio.Group()
group.append(rr)
display.root_group = group
drawn = rows()
print("rotated", [(x, y) for y in range(8) for x in range(16) if drawn[y][x] != "."])
print("contains", [(x, y) for y in range(8) for x in range(16) if rr.contains(x, y)])
display.rotation = 0

# One shape, one group; a shape moved onto the same place is not redrawn, hiding always is.
g1 = displayio.Group()
g2 = displayio.Group()
shape = vectorio.Circle(pixel_shader=palette, radius=1)
g1.append(shape)
attempt("second group", lambda: g2.append(shape))

# Shapes as large as their coordinates allow, degenerate and self-crossing ones: drawn within
# the screen where they cover it, and contains() agrees.
for s in (vectorio.Polygon(pixel_shader=palette, points=[(-32768, -32768), (32767, -32768), (0, 32767)],
                           color_index=1),
          vectorio.Polygon(pixel_shader=palette, points=[(-32768, 0), (32767, 0), (32767, 5), (-32768, 5)],
                           x=32767, color_index=2),
          vectorio.Circle(pixel_shader=palette, radius=32767, color_index=3),
          vectorio.Circle(pixel_shader=palette, radius=32767, x=-32768, y=32767, color_index=1),
          vectorio.Rectangle(pixel_shader=palette, width=32767, height=32767, x=-32768, y=-32768, color_index=1),
          vectorio.Rectangle(pixel_shader=palette, width=65535, height=3, x=10, y=2, color_index=2),
          vectorio.Polygon(pixel_shader=palette, points=[(0, 0), (0, 0), (0, 0)], color_index=1),
          vectorio.Polygon(pixel_shader=palette, points=[(3, 3), (12, 3), (3, 6), (12, 6)] * 50, color_index=3)):
    group = displayio.Group()
    group.append(s)
    display.root_group = group
    drawn = rows()
    agree = all((drawn[y][x] != ".") == s.contains(x, y) for y in range(8) for x in range(16))
    print(type(s).__name__, drawn, agree, s.contains(-32768, 32767))
    group.remove(s)
