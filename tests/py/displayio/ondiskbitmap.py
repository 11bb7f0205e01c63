# displayio.OnDiskBitmap: BMP headers and colour tables as the reader accepts or refuses them.
import displayio, io, struct


def attempt(what, fn):
    try:
        r = fn()
        print(what, "->", r)
    except Exception as e:
        print(what, "->", type(e).__name__, e)


def bmp(width=4, height=2, bits=8, compression=0, colors_used=0, header_size=40, table=b"", pixels=b"",
        offset=None, cut=None):
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, len(pixels), 0, 0,
                       colors_used, 0)
    info = info[:header_size] + bytes(max(0, header_size - len(info)))
    if offset is None:
        offset = 14 + header_size + len(table)
    data = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + table + pixels
    return data[:cut] if cut is not None else data


def opened(data):
    with open("/test.bmp", "wb") as f:
        f.write(data)
    b = displayio.OnDiskBitmap("/test.bmp")
    shader = b.pixel_shader
    kind = type(shader).__name__
    if kind == "Palette":
        kind += " of %d: %s" % (len(shader), " ".join("%06x" % shader[i] for i in range(min(4, len(shader)))))
    return "%d x %d, %s" % (b.width, b.height, kind)


table4 = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0x5A)
                  for c in (0x102030, 0xFFFFFF, 0x00FF00, 0xABCDEF))
cases = (
    ("an empty file", b""),
    ("25 bytes", bmp()[:25]),
    ("not BM", b"XM" + bmp()[2:]),
    ("a header size of 56", bmp(header_size=56)),
    ("a header size of 0", bmp(header_size=0)),
    ("an information header cut short", bmp(cut=40)),
    ("RLE8", bmp(compression=1)),
    ("RLE4", bmp(bits=4, compression=2)),
    ("JPEG inside", bmp(bits=24, compression=4)),
    ("width 0", bmp(width=0)),
    ("width 40000", bmp(width=40000)),
    ("width -3", bmp(width=-3)),
    ("height 0", bmp(height=0)),
    ("height 40000", bmp(height=40000)),
    ("height -2147483648", bmp(height=-2147483648)),
    ("3 bits per pixel", bmp(bits=3)),
    ("64 bits per pixel", bmp(bits=64)),
    ("a colour table past the file's end", bmp(bits=2, table=table4[:10])),
    ("4 colours at 2 bits", bmp(bits=2, table=table4)),
    ("colours used 3", bmp(bits=2, colors_used=3, table=table4[:12])),
    ("one colour used", bmp(bits=8, colors_used=1)),
    ("more colours than the depth", bmp(bits=2, colors_used=100000, table=table4)),
    ("1 bit without colours used", bmp(bits=1, table=table4[:8])),
    ("24 bits", bmp(bits=24)),
    ("32 bits with bit fields", bmp(bits=32, compression=3)),
    ("16 bits with bit fields and no masks", bmp(bits=16, compression=3)),
    ("16 bits with bit fields", bmp(bits=16, compression=3, table=struct.pack("<III", 0xF800, 0x07E0, 0x1F))),
    ("the core header", b"BM" + struct.pack("<IHHI", 0, 0, 0, 26) + struct.pack("<IhhHH", 12, 5, 3, 1, 24)),
    ("top row first", bmp(height=-2, bits=24)),
    ("pixel rows past the file's end", bmp(bits=24, offset=100000)),
)
for what, data in cases:
    attempt(what, lambda: opened(data))

attempt("a missing file", lambda: displayio.OnDiskBitmap("/nowhere.bmp"))
with open("/test.bmp", "wb") as f:
    f.write(bmp(bits=24))
with open("/test.bmp", "r") as text:
    attempt("a file opened as text", lambda: displayio.OnDiskBitmap(text))
attempt("a BytesIO", lambda: displayio.OnDiskBitmap(io.BytesIO(bmp(bits=24))))
attempt("bytes", lambda: displayio.OnDiskBitmap(bmp(bits=24)))
attempt("two arguments", lambda: displayio.OnDiskBitmap("/test.bmp", "/test.bmp"))
with open("/test.bmp", "rb") as f:
    b = displayio.OnDiskBitmap(f)
    print(b.width, b.height, type(b.pixel_shader).__name__)
    grid = displayio.TileGrid(b, pixel_shader=b.pixel_shader)
    print(grid.tile_width, grid.tile_height)
