# displayio.ColorConverter and displayio.Colorspace: every input format to RGB565, the
# transparent colour.
import displayio

Colorspace = displayio.Colorspace
print(Colorspace.RGB888, Colorspace.BGR555_SWAPPED, Colorspace.L8 == Colorspace.L8, Colorspace.RGB565 is Colorspace.RGB555)

c = displayio.ColorConverter()
print([hex(c.convert(v)) for v in (0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080, 0x123456)])

# Each input format expands to RGB888 before the conversion; the converter answers RGB565.
cases = (
    (Colorspace.RGB888, 0x7F3F1F),
    (Colorspace.RGB565, 0xF800), (Colorspace.RGB565, 0x07E0), (Colorspace.RGB565, 0xFFFF), (Colorspace.RGB565, 0x1234),
    (Colorspace.RGB565_SWAPPED, 0x00F8), (Colorspace.RGB565_SWAPPED, 0x3412),
    (Colorspace.RGB555, 0x7C00), (Colorspace.RGB555, 0x7FFF), (Colorspace.RGB555, 0x03E0), (Colorspace.RGB555, 0x1234),
    (Colorspace.RGB555_SWAPPED, 0x007C), (Colorspace.RGB555_SWAPPED, 0x3412),
    (Colorspace.BGR565, 0xF800), (Colorspace.BGR565, 0x001F), (Colorspace.BGR565, 0x1234),
    (Colorspace.BGR565_SWAPPED, 0x3412),
    (Colorspace.BGR555, 0x7C00), (Colorspace.BGR555, 0x1234), (Colorspace.BGR555_SWAPPED, 0x3412),
    (Colorspace.L8, 0x80), (Colorspace.L8, 0xFF), (Colorspace.L8, 0x1FF),
)
for space, value in cases:
    print(space, hex(value), hex(displayio.ColorConverter(input_colorspace=space).convert(value)))

# Transparency: one colour at a time; make_opaque clears it whatever it is given.
c.make_transparent(0x00FF00)
print(hex(c.convert(0x00FF00)), hex(c.convert(0x00FF01)))
try:
    c.make_transparent(0xFF0000)
except RuntimeError as e:
    print("RuntimeError", e)
c.make_opaque(0x123456)
print(hex(c.convert(0x00FF00)))
c.make_transparent(0xFF0000)
print(hex(c.convert(0xFF0000)))

for what, fn in (("input_colorspace 1", lambda: displayio.ColorConverter(input_colorspace=1)),
                 ("positional", lambda: displayio.ColorConverter(Colorspace.RGB565)),
                 ("convert a float", lambda: c.convert(1.5)),
                 ("convert a str", lambda: c.convert("red"))):
    try:
        fn()
    except Exception as e:
        print(what, "->", type(e).__name__, e)

d = displayio.ColorConverter(dither=True)
print(d.dither)
d.dither = False
print(d.dither)
