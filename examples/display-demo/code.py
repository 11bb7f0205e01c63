# The display demo: a title and a reading in the built-in font, drawn as tile grids whose tiles
# are the font's glyphs, above three vectorio shapes on a dark blue background.
import board
import busdisplay
import displayio
import fourwire
import terminalio
import vectorio

displayio.release_displays()
bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17, reset=board.GP20)
# Software reset, sleep out, 16-bit pixels, inversion on (the ST7789's glass), display on.
INIT = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x21, 0x00, 0x29, 0x80, 255])
display = busdisplay.BusDisplay(bus, INIT, width=240, height=240)


def solid(color):
    palette = displayio.Palette(1)
    palette[0] = color
    return palette


def label(text, x, y, color, scale=1):
    """A line of text: one tile of the font's bitmap per character, in a group that scales it."""
    font = terminalio.FONT
    width, height = font.get_bounding_box()
    palette = displayio.Palette(2)
    palette.make_transparent(0)
    palette[1] = color
    grid = displayio.TileGrid(font.bitmap, pixel_shader=palette, width=len(text), height=1,
                              tile_width=width, tile_height=height)
    for i, character in enumerate(text):
        grid[i] = font.get_glyph(ord(character)).tile_index
    group = displayio.Group(scale=scale, x=x, y=y)
    group.append(grid)
    return group


root = displayio.Group()
background = displayio.Group(scale=240)  # one pixel, scaled to cover the screen
background.append(displayio.TileGrid(displayio.Bitmap(1, 1, 1), pixel_shader=solid(0x000040)))
root.append(background)
root.append(label("Hello, Tarnwell!", 24, 10, 0xFFFFFF, scale=2))
root.append(label("temperature 21.5 C", 66, 50, 0x00FF00))
root.append(vectorio.Circle(pixel_shader=solid(0xFF0000), radius=30, x=120, y=140))
root.append(vectorio.Rectangle(pixel_shader=solid(0x0000FF), width=40, height=20, x=20, y=200))
root.append(vectorio.Polygon(pixel_shader=solid(0xFFFF00), points=[(0, 0), (30, 0), (15, 25)], x=190, y=195))
display.root_group = root
print("drawn on a %d x %d display" % (display.width, display.height))
