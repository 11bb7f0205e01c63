# Where these streams differ from desktop Python by design: positions in StringIO and text
# files count bytes, a text write returns the bytes written, seeking before the start is
# OSError 22, and an integer makes an empty StringIO with that much room.
import io

s = io.StringIO("a\u00e9bcd")
print(s.read(2), s.tell(), s.read(1), s.tell())
try:
    s.seek(-1)
except OSError as e:
    print("seek(-1):", e.args[0])
print(s.seek(-10, 1), s.seek(-10, 2), s.seek(100), repr(s.read()))

s = io.StringIO(100)
print(repr(s.getvalue()), s.write("x"), s.getvalue())
print(repr(str(io.StringIO())[:15]), repr(str(io.BytesIO())[:14]))

with open("positions.txt", "w") as f:
    print(f.write("\u00e9t\u00e9"), f.tell())
with open("positions.txt") as f:
    print(f.read(1), f.tell(), f.read())
print(str(open("positions.txt", "rb"))[:12], str(open("positions.txt"))[:20])
