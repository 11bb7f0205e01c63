# gifio.GifWriter: the bytes it writes, its targets (a path, an open file, a BytesIO) and its errors.
import displayio
import gifio
import io
import os

CS = displayio.Colorspace
TABLE_AT = 13  # the colour table follows the header and the logical screen
FRAMES_AT = TABLE_AT + 384


def written(width, height, colorspace, frames, loop=False, dither=False):
    """The whole file for frames of (pixels, delay) written into a BytesIO."""
    out = io.BytesIO()
    writer = gifio.GifWriter(out, width, height, colorspace, loop=loop, dither=dither)
    for pixels, delay in frames:
        writer.add_frame(pixels, delay)
    writer.deinit()
    return out.getvalue()


def indexes(data, n):
    """The last frame's n colour indexes, in a file whose frame is one run."""
    return data[-4 - n:-4].hex()


def attempt(what, fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
        print(what, "ok")
    except Exception as e:
        print(what, type(e).__name__, e)


print(gifio.__name__, gifio.GifWriter)

# One white pixel: the smallest file, piece by piece.
data = written(1, 1, CS.RGB565, [(b"\xff\xff", 0)])
print(data[:TABLE_AT], data[TABLE_AT:FRAMES_AT][:6].hex(), len(data[TABLE_AT:FRAMES_AT]))
print(data[FRAMES_AT:].hex())

# Colour table entries 0, 1, 0x1c, 0x60 and 127 for every colour space.
for name in ("RGB565", "RGB565_SWAPPED", "BGR565", "BGR565_SWAPPED", "L8"):
    table = written(1, 1, getattr(CS, name), [])[TABLE_AT:FRAMES_AT]
    print(name, [table[3 * i:3 * i + 3].hex() for i in (0, 1, 0x1C, 0x60, 127)])

# The loop extension comes after the colour table, before any frame.
print(written(2, 1, CS.L8, [], loop=True)[FRAMES_AT:].hex())

# Runs: 126 pixels are one run of 128 bytes, 127 a second run of 3 bytes.
for width in (126, 127, 252, 253):
    frame = written(width, 1, CS.L8, [(bytes([2 * (i % 128) for i in range(width)]), 0)])[FRAMES_AT + 11:]
    runs = []
    while frame[0] != 1:
        runs.append((frame[0], frame[1], frame[frame[0]]))  # length, clear code, last index
        frame = frame[frame[0] + 1:]
    print(width, runs, frame.hex())

# Indexes of 16-bit pixels in each byte order, of grey levels, and with the dither pattern.
pixels16 = b"".join(v.to_bytes(2, "little") for v in (0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410, 0x1234))
swapped16 = b"".join(pixels16[i + 1:i + 2] + pixels16[i:i + 1] for i in range(0, len(pixels16), 2))
print("RGB565", indexes(written(7, 1, CS.RGB565, [(pixels16, 0)]), 7))
print("BGR565", indexes(written(7, 1, CS.BGR565, [(pixels16, 0)]), 7))
print("RGB565_SWAPPED", indexes(written(7, 1, CS.RGB565_SWAPPED, [(swapped16, 0)]), 7))
print("BGR565_SWAPPED", indexes(written(7, 1, CS.BGR565_SWAPPED, [(swapped16, 0)]), 7))
print("L8", indexes(written(4, 1, CS.L8, [(b"\x00\x01\xfe\xff", 0)]), 4))
print("L8 dither", indexes(written(4, 1, CS.L8, [(b"\x00\x01\xfe\xff", 0)], dither=True), 4))
white = b"\xff\xff" * 16
print("dither 4x4", indexes(written(4, 4, CS.RGB565, [(white, 0)], dither=True), 16))
print("dither 16x1", indexes(written(16, 1, CS.RGB565, [(white, 0)], dither=True), 16))

# Delays: none for 0, the default 0.1 s, hundredths rounded down, the largest.
out = io.BytesIO()
with gifio.GifWriter(out, 1, 1, CS.L8, loop=False) as writer:
    print(writer is not None and type(writer).__name__)
    for delay in (0, 0.5, 0.019, 655, 1):
        writer.add_frame(b"\x00", delay)
    writer.add_frame(b"\x00")
    writer.add_frame(b"\x00", delay=2.5)
print(out.getvalue()[FRAMES_AT:].hex())

# Buffers: any readable buffer, longer than needed too; the frame uses only its first pixels.
for buf in (bytearray(b"\x10\x00\x20\x00"), memoryview(b"\x10\x00\x20\x00\x30\x00")[2:],
            __import__("array").array("H", [0xFFFF, 0x8000])):
    print(indexes(written(2, 1, CS.RGB565, [(buf, 0)]), 2))
bitmap = displayio.Bitmap(2, 2, 65536)
bitmap[1, 0] = 0xFFFF
bitmap[0, 1] = 0xF800
print(indexes(written(2, 2, CS.RGB565, [(bitmap, 0)]), 4))

# A path: the writer opens the file, and closes it at the end.
with gifio.GifWriter("/path.gif", 2, 1, CS.L8) as writer:
    writer.add_frame(b"\x00\xff", 0.25)
data = open("/path.gif", "rb").read()
print(len(data), data[FRAMES_AT:].hex())
os.remove("/path.gif")  # closed: the drive lets it go

# An open file or a BytesIO is flushed at the end and stays open.
f = open("/given.gif", "wb")
writer = gifio.GifWriter(f, 1, 1, CS.RGB565, loop=False)
writer.add_frame(b"\x00\x00", 0)
writer.deinit()
f.write(b"!")
f.close()
print(open("/given.gif", "rb").read()[FRAMES_AT:].hex())
out = io.BytesIO()
gifio.GifWriter(out, 1, 1, CS.L8).deinit()
out.write(b"!")
print(out.getvalue()[-2:])

# A closed writer: deinit again does nothing, add_frame refuses.
writer = gifio.GifWriter(io.BytesIO(), 1, 1, CS.L8)
writer.deinit()
writer.deinit()
attempt("closed add_frame", writer.add_frame, b"\x00")
attempt("closed bad add_frame", writer.add_frame, None, -1)
with writer:
    pass

# Bad construction arguments.
attempt("text file", gifio.GifWriter, open("/text.txt", "w"), 1, 1, CS.L8)
attempt("StringIO", gifio.GifWriter, io.StringIO(), 1, 1, CS.L8)
attempt("not a stream", gifio.GifWriter, 42, 1, 1, CS.L8)
attempt("bytes", gifio.GifWriter, b"/x.gif", 1, 1, CS.L8)
attempt("read-only file", gifio.GifWriter, open("/given.gif", "rb"), 1, 1, CS.L8)
for name in ("RGB888", "RGB555", "RGB555_SWAPPED", "BGR555", "BGR555_SWAPPED"):
    attempt(name, gifio.GifWriter, io.BytesIO(), 1, 1, getattr(CS, name))
attempt("colorspace int", gifio.GifWriter, io.BytesIO(), 1, 1, 1)
attempt("colorspace None", gifio.GifWriter, io.BytesIO(), 1, 1, None)
for size in ((0, 1), (1, 0), (-1, 1), (65536, 1), (1, 65536)):
    attempt("size %r" % (size,), gifio.GifWriter, io.BytesIO(), size[0], size[1], CS.L8)
attempt("width str", gifio.GifWriter, io.BytesIO(), "2", 1, CS.L8)
attempt("missing", gifio.GifWriter, io.BytesIO(), 1, 1)
attempt("unknown keyword", gifio.GifWriter, io.BytesIO(), 1, 1, CS.L8, speed=2)
attempt("huge", gifio.GifWriter, io.BytesIO(), 65535, 65535, CS.RGB565)
# An unsupported colour space leaves a file of that name as it was.
with open("/keep.gif", "wb") as f:
    f.write(b"precious")
attempt("path RGB888", gifio.GifWriter, "/keep.gif", 1, 1, CS.RGB888)
print(open("/keep.gif", "rb").read())

# Bad frames: nothing of a refused frame reaches the file.
out = io.BytesIO()
writer = gifio.GifWriter(out, 3, 2, CS.RGB565, loop=False)
attempt("short", writer.add_frame, bytes(11), 0.5)
attempt("grey-sized", writer.add_frame, bytes(6))
attempt("empty", writer.add_frame, b"")
attempt("list", writer.add_frame, [0] * 12)
attempt("None", writer.add_frame, None)
attempt("negative delay", writer.add_frame, bytes(12), -0.01)
attempt("long delay", writer.add_frame, bytes(12), 655.01)
attempt("infinite delay", writer.add_frame, bytes(12), float("inf"))
attempt("nan delay", writer.add_frame, bytes(12), float("nan"))
attempt("str delay", writer.add_frame, bytes(12), "1")
attempt("good", writer.add_frame, bytes(12), 0)
writer.deinit()
print(out.getvalue()[FRAMES_AT:].hex())
grey = gifio.GifWriter(io.BytesIO(), 3, 2, CS.L8)
attempt("grey short", grey.add_frame, bytes(5))
attempt("grey exact", grey.add_frame, bytes(6))

# A stream closed under the writer.
out = io.BytesIO()
writer = gifio.GifWriter(out, 2, 2, CS.L8)
out.close()
attempt("closed stream", writer.add_frame, bytes(4))
attempt("closed stream again", writer.add_frame, bytes(4))
