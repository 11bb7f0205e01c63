# busdisplay.BusDisplay, fourwire.FourWire and i2cdisplaybus.I2CDisplayBus: construction checks,
# the display and bus slots, properties, brightness, fill_row and refresh pacing.
import board, busdisplay, displayio, fourwire, i2cdisplaybus, time


def attempt(what, fn):
    try:
        r = fn()
        print(what, "->", r)
    except Exception as e:
        print(what, "->", type(e).__name__, e)


INIT = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x21, 0x00, 0x29, 0x80, 255])
spi = board.SPI0()

# The bus checks its arguments; it takes the one display-bus slot.
attempt("not an SPI bus", lambda: fourwire.FourWire(board.I2C0()))
attempt("polarity 2", lambda: fourwire.FourWire(spi, polarity=2))
attempt("a string for a pin", lambda: fourwire.FourWire(spi, command="GP16"))
bus = fourwire.FourWire(spi, command=board.GP16, chip_select=board.GP17)
attempt("a second bus", lambda: fourwire.FourWire(spi))
attempt("an I2C bus as well", lambda: i2cdisplaybus.I2CDisplayBus(board.I2C0(), device_address=0x3C))
attempt("reset without a reset pin", lambda: bus.reset())
attempt("send command 256", lambda: bus.send(256, b""))
attempt("send a list", lambda: bus.send(0x00, [1, 2]))


def make(**kw):
    args = dict(width=240, height=240, auto_refresh=False)
    args.update(kw)
    return busdisplay.BusDisplay(bus, INIT, **args)


for what, kw in (("rotation 45", dict(rotation=45)),
                 ("SH1107 at 16 bits", dict(SH1107_addressing=True)),
                 ("depth 3", dict(color_depth=3)),
                 ("width 0", dict(width=0)),
                 ("width 2000", dict(width=2000)),
                 ("command 300", dict(write_ram_command=300)),
                 ("backlight on a string", dict(backlight_pin="GP21")),
                 ("brightness 'high'", dict(brightness="high"))):
    attempt(what, lambda: make(**kw))
for what, sequence in (("init sequence cut in a data run", bytes([0x36, 0x02, 0x00])),
                       ("init sequence missing its delay", bytes([0x11, 0x80])),
                       ("init sequence of one byte", bytes([0x29])),
                       ("init sequence not a buffer", [0x29, 0x00])):
    attempt(what, lambda: busdisplay.BusDisplay(bus, sequence, width=240, height=240))
attempt("a display on something else", lambda: busdisplay.BusDisplay(spi, INIT, width=240, height=240))

display = make(backlight_pin=board.GP21)
print(display.bus is bus, display.width, display.height, display.rotation, display.auto_refresh)
print(display.root_group is displayio.TARNWELL_TERMINAL)
attempt("a second display", lambda: make())
attempt("show", lambda: display.show(displayio.Group()))

# Root groups: a Group or None; one already in a group is refused.
g = displayio.Group()
display.root_group = g
print(display.root_group is g)
display.root_group = None
print(display.root_group)
inner = displayio.Group()
displayio.Group().append(inner)
attempt("a group inside another", lambda: setattr(display, "root_group", inner))
attempt("a tile grid", lambda: setattr(display, "root_group", displayio.TileGrid(displayio.Bitmap(1, 1, 2), pixel_shader=displayio.Palette(2))))
display.root_group = g
attempt("its root in a group", lambda: displayio.Group().append(g))

# Rotation exchanges width and height when it turns by a quarter.
for r in (90, 180, 270, 0, -90, 450):
    display.rotation = r
    print(r, display.rotation, display.width, display.height)

# Brightness through the backlight: high only above 0.99.
for b in (1.0, 0.995, 0.98, 0, 0.5):
    display.brightness = b
    print(b, display.brightness)
attempt("brightness 1.5", lambda: setattr(display, "brightness", 1.5))
attempt("brightness -0.1", lambda: setattr(display, "brightness", -0.1))

# fill_row paints one row of the tree into a 16-bit buffer.
display.rotation = 0
bitmap = displayio.Bitmap(240, 2, 2)
bitmap[3, 1] = 1
palette = displayio.Palette(2)
palette[0] = 0x000000
palette[1] = 0xFF0000
g.append(displayio.TileGrid(bitmap, pixel_shader=palette))
row = bytearray(480)
print(display.fill_row(1, row) is row, row[:10].hex())
attempt("a buffer of 479 bytes", lambda: display.fill_row(0, bytearray(479)))
attempt("a read-only buffer", lambda: display.fill_row(0, bytes(480)))
attempt("row 240", lambda: display.fill_row(240, row))

# Refresh pacing with automatic refresh off, at one frame a second: the first call refreshes at
# once, the next waits for its frame, and a call more than a frame late is skipped.
start = time.monotonic()
print(display.refresh(target_frames_per_second=1))
print(display.refresh(target_frames_per_second=1), time.monotonic() - start >= 0.99)
time.sleep(2.5)
print(display.refresh(target_frames_per_second=1))
print(display.refresh())
time.sleep(0.2)
print(display.refresh(target_frames_per_second=1))
display.auto_refresh = True
print(display.auto_refresh, display.refresh(target_frames_per_second=1))
display.auto_refresh = False
print(display.refresh(target_frames_per_second=1))
time.sleep(0.5)
attempt("below the minimum frame rate", lambda: display.refresh(target_frames_per_second=1, minimum_frames_per_second=5))

# Releasing frees both slots; an I2C display bus that finds nothing leaves its slot free.
displayio.release_displays()
attempt("no OLED at 0x3D", lambda: i2cdisplaybus.I2CDisplayBus(board.I2C0(), device_address=0x3D))
oled_bus = i2cdisplaybus.I2CDisplayBus(board.I2C0(), device_address=0x3C)
attempt("I2C reset without a pin", lambda: oled_bus.reset())
oled = busdisplay.BusDisplay(oled_bus, bytes([0xAF, 0x00]), width=128, height=64, color_depth=1, grayscale=True,
                             pixels_in_byte_share_row=False, data_as_commands=True, single_byte_bounds=True,
                             set_column_command=0x21, set_row_command=0x22, auto_refresh=False)
attempt("brightness without a backlight or command", lambda: oled.brightness)
attempt("set it", lambda: setattr(oled, "brightness", 0.5))
attempt("fill_row at 1 bit", lambda: oled.fill_row(0, bytearray(256)))
oled_bus.send(0x81, b"\x10")
print(oled.width, oled.height, oled.refresh())
oled.rotation = 270
print(oled.rotation, oled.width, oled.height, oled.refresh())
displayio.release_displays()
bus = fourwire.FourWire(spi, command=board.GP16, chip_select=board.GP17)
display = make(brightness_command=0x51, backlight_on_high=False)
print(display.brightness)
display.brightness = 0.25
print(display.brightness)
