# Runs on the board (tarnwell run): gifio.GifWriter on the requests that test_gifio.py sends, one
# per line:
#   new TARGET COLORSPACE DITHER LOOP WIDTH HEIGHT   a writer on a BytesIO ("stream"), a path
#                                                     ("path") or a file opened here ("file")
#   frame DELAY HEX                                   add_frame of those pixel bytes
#   gradient DELAY                                    add_frame of the test's RGB565 gradient
#   end                                               deinit; answers the file's bytes in hex
import displayio
import gifio
import io
import os

PATH = "/test.gif"


def gradient(width, height):
    out = bytearray(2 * width * height)
    k = 0
    for y in range(height):
        for x in range(width):
            p = (x * 31 // (width - 1)) << 11 | (y * 63 // (height - 1)) << 5 | (x + y) % 32
            out[k] = p & 0xFF
            out[k + 1] = p >> 8
            k += 2
    return out


def result(target, stream):
    if target == "stream":
        return stream.getvalue()
    if target == "file":
        stream.seek(0, 1)  # still open: the writer only flushed it
        stream.close()
    with open(PATH, "rb") as f:
        data = f.read()
    os.remove(PATH)
    return data


writer = None
while True:
    try:
        words = input().split()
    except EOFError:
        break
    op = words[0]
    if op == "new":
        target = words[1]
        colorspace = getattr(displayio.Colorspace, words[2])
        width, height = int(words[5]), int(words[6])
        stream = {"stream": io.BytesIO, "path": lambda: PATH, "file": lambda: open(PATH, "wb")}[target]()
        writer = gifio.GifWriter(stream, width, height, colorspace, loop=words[4] == "1", dither=words[3] == "1")
    elif op == "frame":
        writer.add_frame(bytes.fromhex(words[2] if len(words) > 2 else ""), float(words[1]))
    elif op == "gradient":
        writer.add_frame(gradient(width, height), float(words[1]))
    elif op == "end":
        writer.deinit()
        data = result(target, stream)
        for i in range(0, len(data), 2048):
            print(data[i:i + 2048].hex(), end="")
        print()
