# terminalio.Terminal on tile grids of the program's own, with the built-in font: text, wrapping,
# scrolling by origin rotation, the control characters and escape sequences, the status bar.
import displayio
import terminalio

FONT = terminalio.FONT
W, H = FONT.get_bounding_box()


def grid(columns, rows):
    return displayio.TileGrid(FONT.bitmap, pixel_shader=displayio.Palette(2), width=columns, height=rows,
                              tile_width=W, tile_height=H)


def row_text(g, y):
    return "".join(chr(g[x, y] + 32) for x in range(g.width))


def screen(g, t, label):
    rows = [row_text(g, y).rstrip() for y in range(g.height)]
    print(label, "cursor", (t.cursor_x, t.cursor_y), "rows", rows)


def fresh(columns=10, rows=3, status=None):
    g = grid(columns, rows)
    return g, terminalio.Terminal(g, FONT, status_bar=status)


# Construction: all spaces, the cursor at storage row 0 (the bottom line of the screen).
g, t = fresh()
screen(g, t, "fresh")
t.write(b"hello")
screen(g, t, "hello")

# Three letters, CR and LF on the bottom line scroll once: the new bottom line is blank.
g, t = fresh()
t.write(b"abc\r\n")
screen(g, t, "abc CR LF")
t.write(b"def\r\nghi\r\njkl")
screen(g, t, "three more lines")

# Long text wraps to the next row; the row that scrolls into view is cleared.
g, t = fresh(columns=4, rows=2)
t.write(b"abcdefghij")
screen(g, t, "wrapped")

# A tab at column 8 of a 10-column area: two spaces here, two on the next row.
g, t = fresh()
t.write(b"12345678\tX")
screen(g, t, "tab")

# Backspace moves left without erasing and stops at column 0; other controls are ignored.
g, t = fresh()
t.write(b"\bab\b\x07\x00")
screen(g, t, "backspace")
t.write(b"Z")
screen(g, t, "overwrite")

# CSI sequences: left, erase to the end of the line, clear, place.
g, t = fresh()
t.write(b"abcdef\x1b[3D")
screen(g, t, "left 3")
t.write(b"\x1b[K")
screen(g, t, "erase")
t.write(b"\x1b[99D")
screen(g, t, "left 99")
t.write(b"x\r\ny\r\nz\x1b[2J")
screen(g, t, "clear")
t.write(b"top\r\nnext")
screen(g, t, "after clear")
t.write(b"\x1b[1J")
screen(g, t, "1J does nothing")

# Row and column of ESC [ r ; c H count from the top of the screen, even after scrolls.
g, t = fresh(columns=20, rows=6)
for i in range(9):
    t.write(b"line %d\r\n" % i)
bottom = t.cursor_y
t.write(b"\x1b[5;10H")
print("placed", t.cursor_x, (t.cursor_y - bottom) % 6)
t.write(b"\x1b[;H")
print("home", t.cursor_x, (t.cursor_y - bottom) % 6)
t.write(b"\x1b[99;99H")
print("clamped", t.cursor_x, (t.cursor_y - bottom) % 6)

# Unknown and cut-off sequences.
g, t = fresh(columns=12)
t.write(b"\x1b[?25lA\x1b[5mB\x1bXC")
screen(g, t, "unknown")
g, t = fresh(columns=12)
t.write(b"ab\x1b[")
screen(g, t, "cut off")
g, t = fresh(columns=12)
t.write(b"\x1b[123456D!")
screen(g, t, "six digits")

# UTF-8: characters without a glyph take no cell; broken bytes are skipped.
g, t = fresh(columns=12)
t.write("a\u00e9b\u4e00c".encode())
t.write(b"\xff\xc3d\xe4\xb8")
screen(g, t, "utf-8")

# The status bar: OSC 0 writes the title there (clearing it first), other OSC numbers are
# swallowed, and a title longer than the bar is cut.
bar = grid(8, 1)
g, t = fresh(status=bar)
t.write(b"\x1b]0;title\x1b\\text")
print("status", repr(row_text(bar, 0)))
screen(g, t, "beside the title")
t.write(b"\x1b]0;hi\x1b\\")
print("status", repr(row_text(bar, 0)))
t.write(b"\x1b]1;icon\x1b\\")
print("status", repr(row_text(bar, 0)))
t.write(b"\x1b]0;a much longer title\x1b\\")
print("status", repr(row_text(bar, 0)))
screen(g, t, "text kept")

# Without a status bar, titles are swallowed.
g, t = fresh()
t.write(b"\x1b]0;title\x1b\\ok")
screen(g, t, "no bar")

# Errors.
for what, fn in (
        ("font", lambda: terminalio.Terminal(grid(4, 2), displayio.Palette(2))),
        ("one tile", lambda: terminalio.Terminal(grid(1, 1), FONT)),
        ("scroll area", lambda: terminalio.Terminal(displayio.Palette(2), FONT)),
        ("status bar", lambda: terminalio.Terminal(grid(4, 2), FONT, status_bar=FONT)),
        ("positional status bar", lambda: terminalio.Terminal(grid(4, 2), FONT, grid(4, 1))),
):
    try:
        fn()
        print(what, "accepted")
    except Exception as e:
        print(what, "->", type(e).__name__, e)

# A grid over another bitmap than the font's shows only the tiles that bitmap has.
small = displayio.TileGrid(displayio.Bitmap(W * 2, H, 2), pixel_shader=displayio.Palette(2), width=4, height=2,
                           tile_width=W, tile_height=H)
t = terminalio.Terminal(small, FONT)
t.write(b"!!abc")
print("small", [small[i] for i in range(8)], t.cursor_x)
