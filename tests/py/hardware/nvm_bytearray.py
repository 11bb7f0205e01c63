# microcontroller.nvm as a fixed-length bytearray: length and truth, indices from either end,
# slices of step 1 (clamped as Python clamps them), the value types a slice takes, and errors.
# A bytearray of the same length takes the same operations alongside, as the reference.
import array
import microcontroller
import nvm

n = microcontroller.nvm
ref = bytearray(b"\xff" * len(n))
print(len(n), bool(n), type(n) is nvm.ByteArray)
print(n[0], n[-1], n[100:104], n[4094:5000], n[5000:], n[-3:])

n[0] = 42
n[-1] = 7
ref[0] = 42
ref[-1] = 7
n[10:14] = b"abcd"
ref[10:14] = b"abcd"
n[4093:4100] = bytearray(b"xyz")  # clamped to the last three bytes
ref[4093:4100] = bytearray(b"xyz")
n[20:24] = array.array("B", [1, 2, 3, 4])
ref[20:24] = bytes([1, 2, 3, 4])
n[30:32] = memoryview(b"--")
ref[30:32] = b"--"
n[40:40] = b""
print(n[0], n[-1], n[8:16], n[-4:], n[20:24], n[30:32])
print("as the reference:", n[:] == ref, bytes(n) == ref, list(n)[:4] == list(ref)[:4])


def store(index, value):
    n[index] = value


def delete(index):
    del n[index]


for what, call in (
    ("256", lambda: store(0, 256)),
    ("-1", lambda: store(0, -1)),
    ("a str", lambda: store(0, "a")),
    ("short slice value", lambda: store(slice(0, 2), b"a")),
    ("long slice value", lambda: store(slice(0, 2), b"abc")),
    ("list", lambda: store(slice(0, 2), [1, 2])),
    ("str", lambda: store(slice(0, 2), "ab")),
    ("16-bit array", lambda: store(slice(0, 2), array.array("H", [1]))),
    ("step 2 read", lambda: n[0:4:2]),
    ("step 2 store", lambda: store(slice(0, 4, 2), b"ab")),
    ("index 4096", lambda: n[4096]),
    ("index -4097", lambda: store(-4097, 1)),
    ("delete", lambda: delete(0)),
):
    try:
        call()
        print(what, "no error")
    except Exception as e:
        print(what, "->", type(e).__name__, e)
print("unchanged by the errors:", n[:] == ref)
