# io.BytesIO: the buffer it borrows is never changed, a write past the end fills the gap with
# zero bytes, relative seeks before the start stop at 0, reads, writes and lines.
import io

data = b"abc"
b = io.BytesIO(data)
print(b.seek(5), b.write(b"z"), b.getvalue(), data)

b = io.BytesIO(b"abcd")
print(b.seek(-10, 2), b.read(2), b.seek(-1, 1), b.read())
print(b.seek(2), b.tell(), b.seek(1, 1), b.read(5), b.read(5))

b = io.BytesIO(b"x\ny\n\nz")
print(b.readline(), b.readline(), b.readline(), b.readline(), b.readline())
b.seek(0)
print(list(b))

b = io.BytesIO()
for chunk in (b"12", b"345", b""):
    print(b.write(chunk), end=" ")
print(b.getvalue(), b.getvalue()[1:3])
print(b.write(b"67"), b.getvalue())
b.close()
try:
    b.getvalue()
except ValueError as e:
    print(e)
