# gifio.GifWriter on a drive that fills up: OSError 28 from the write that doesn't fit and from
# everything after it, the file closed at the end, the drive usable afterwards.
import displayio
import gifio
import os

CS = displayio.Colorspace


def free_bytes():
    st = os.statvfs("/")
    return st[0] * st[3]


def attempt(what, fn, *args):
    try:
        fn(*args)
        print(what, "ok")
    except OSError as e:
        print(what, "OSError", e.errno)


def fill(leave):
    with open("/filler.bin", "wb") as f:
        chunk = bytes(4096)
        while free_bytes() - leave >= len(chunk):
            f.write(chunk)
        f.write(bytes(free_bytes() - leave))


# No room even for the head of the file: construction fails, and the file it opened is closed.
fill(0)
print("free", free_bytes())
attempt("construct", gifio.GifWriter, "/full.gif", 8, 8, CS.RGB565)
os.remove("/full.gif")
os.remove("/filler.bin")

# Room for the head and one 64 x 64 frame (4600 bytes), not for a second one.
fill(8192)
room = free_bytes()
writer = gifio.GifWriter("/full.gif", 64, 64, CS.RGB565)
frame = bytes(64 * 64 * 2)
attempt("frame 1", writer.add_frame, frame, 0.1)
attempt("frame 2", writer.add_frame, frame, 0.1)
attempt("frame 3", writer.add_frame, frame, 0.1)
attempt("deinit", writer.deinit)
attempt("deinit again", writer.deinit)
print(os.stat("/full.gif")[6] <= room)
os.remove("/full.gif")
os.remove("/filler.bin")

# With the room back, the same writing succeeds.
with gifio.GifWriter("/full.gif", 64, 64, CS.RGB565) as writer:
    for i in range(3):
        writer.add_frame(frame, 0.1)
print(os.stat("/full.gif")[6])
