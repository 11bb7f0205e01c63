# displayio.Bitmap: depths, packing, fill, dirty areas, subscription, the buffer and deinit.
import displayio


def store(target, index, value):
    target[index] = value


def delete(target, index):
    del target[index]


def attempt(what, fn):
    try:
        r = fn()
        print(what, "->", r)
    except Exception as e:
        print(what, "->", type(e).__name__, e)


# The bits per value are the smallest of 1, 2, 4, 8, 16 holding value_count - 1.
for count in (1, 2, 3, 4, 5, 16, 17, 255, 256, 257, 65535, 65536):
    print(count, displayio.Bitmap(1, 1, count).bits_per_value)

# Packing: the first pixel in the most significant bits; rows are whole words.
for count, width, pixels in ((2, 8, {0: 1}), (2, 33, {32: 1}), (4, 5, {0: 3, 1: 1, 4: 2}), (16, 3, {0: 0xA, 1: 5}),
                             (256, 3, {0: 7, 2: 9}), (65536, 3, {1: 0x1234})):
    b = displayio.Bitmap(width, 2, count)
    for x, v in pixels.items():
        b[x, 1] = v
    data = bytes(b)
    print(count, width, len(data), data.hex())
    print([b[x, 1] for x in sorted(pixels)], b[0, 0])

# Fill builds one word of repeated values.
for count, value in ((2, 1), (4, 1), (16, 0xC), (256, 0x5A), (65536, 0xBEEF)):
    b = displayio.Bitmap(4, 1, count)
    b.fill(value)
    print(count, bytes(b).hex(), b[3])
b = displayio.Bitmap(3, 2, 2 ** 16)
print("a 3 x 2 bitmap of 16-bit values has", len(bytes(b)), "bytes")

# Indexing by position along the rows, and by (x, y).
b = displayio.Bitmap(3, 2, 8)
b[4] = 7
print(b[1, 1], b[4], b[(1, 1)])
for what, fn in (
        ("index -1", lambda: b[-1]),
        ("index 6", lambda: b[6]),
        ("x 3", lambda: b[3, 0]),
        ("y -1", lambda: b[0, -1]),
        ("three coordinates", lambda: b[0, 0, 0]),
        ("value 16", lambda: store(b, 0, 16)),
        ("value -1", lambda: store(b, 0, -1)),
        ("fill 16", lambda: b.fill(16)),
        ("store None", lambda: store(b, 0, None)),
        ("delete", lambda: delete(b, 0)),
        ("slice", lambda: b[0:2]),
        ("width 32768", lambda: displayio.Bitmap(32768, 1, 2)),
        ("height -1", lambda: displayio.Bitmap(1, -1, 2)),
        ("value_count 0", lambda: displayio.Bitmap(1, 1, 0)),
        ("value_count 65537", lambda: displayio.Bitmap(1, 1, 65537)),
        ("keyword", lambda: displayio.Bitmap(1, 1, value_count=2)),
        ("two arguments", lambda: displayio.Bitmap(1, 1)),
):
    attempt(what, fn)

# An empty bitmap has no pixels to address.
e = displayio.Bitmap(0, 0, 2)
print(e.width, e.height, len(bytes(e)))
attempt("index 0 of an empty bitmap", lambda: e[0])

# dirty() takes corners in any order; -1 means the far edge. Writing through the buffer and
# dirty() is how programs change many pixels at once.
b = displayio.Bitmap(16, 1, 2)
memoryview(b)[0] = 0xFF
b.dirty()
b.dirty(x1=10, x2=2, y1=0, y2=1)
b.dirty(100000, 0, -100000, 1)
print(b[0], b[7], b[8])

# After deinit every operation refuses.
b.deinit()
for what, fn in (("width", lambda: b.width), ("read", lambda: b[0]), ("fill", lambda: b.fill(0)),
                 ("dirty", lambda: b.dirty())):
    attempt(what, fn)
