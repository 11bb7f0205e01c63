# struct: sizes, packing and unpacking in every byte order, the integer and float codecs, pad
# bytes and byte strings, pack_into / unpack_from with offsets, and the errors.
import struct

for fmt in ["bi", "<bi", ">bi", "!bi", "3s", "b3s", "bq", "hd", "bh", "2h3b", "x", "bxh", "<qQdfe", "", "@Ii"]:
    print(repr(fmt), struct.calcsize(fmt))

# Integers at their limits, in each order.
for fmt, values in [("<bBhHiIlLqQ", (-128, 255, -32768, 65535, -2**31, 2**32 - 1, 2**31 - 1, 0, -2**63, 2**64 - 1)),
                    (">bBhHiIlLqQ", (127, 0, 32767, 1, -1, 2**31, -5, 7, 2**63 - 1, 2**40)),
                    ("@bhiq", (1, 2, 3, 4)),
                    ("!hq", (-2, -3))]:
    data = struct.pack(fmt, *values)
    print(fmt, data.hex(), struct.unpack(fmt, data) == values)
print(struct.unpack("<Q", b"\xff" * 8), struct.unpack("<q", b"\xff" * 8), struct.unpack(">I", b"\xff" * 4))
print(struct.pack("b", -1), struct.pack("<i", True), struct.pack(">h", 2**15 - 1))

# Floats (values that single precision holds exactly). Half precision rounds a value halfway
# between two halves up, so 2**-25 packs to the smallest subnormal.
print(struct.pack("<f", 1.5).hex(), struct.pack(">d", -0.25).hex(), struct.unpack("<f", b"\x00\x00\xc0\x7f"))
print(struct.unpack("<d", struct.pack("<d", 3.0)), struct.pack("<f", 2), struct.unpack(">f", b"\xbf\x80\x00\x00"))
for value in [1.0, -2.0, 65504.0, 2.0**-24, 2.0**-25, 2.0**-26, 0.0, 0.5, 3.140625, -65504.0, float("inf")]:
    data = struct.pack(">e", value)
    print(data.hex(), struct.unpack(">e", data)[0] == value, struct.pack("<e", value) == bytes(reversed(data)))
print(struct.unpack(">e", b"\x00\x01")[0] == 2.0**-24, struct.unpack(">e", b"\x7b\xff"), struct.unpack(">e", b"\xfc\x00"))

# Byte strings and pad bytes.
print(struct.pack("3s", b"abcde"), struct.pack("3s", b"a"), struct.pack("0s", b"abc"), struct.pack("<3sx2s", b"xy", b"z"))
print(struct.pack("2x"), struct.unpack("<hxxh", b"\x01\x00\xff\xff\x02\x00"), struct.unpack("3s2s", b"abcde"))
print(struct.pack("3s", bytearray(b"qq")), struct.unpack("b3s", b"\x05xyz"), struct.pack("s", b""))

# Native alignment pads between items.
print(struct.pack("@bi", 1, 2), struct.pack("<bi", 1, 2), struct.pack("@hd", 1, 0.5).hex())

# pack_into and unpack_from.
buf = bytearray(8)
struct.pack_into("<HH", buf, 2, 0x1234, 0xabcd)
struct.pack_into(">h", buf, -2, -2)
print(buf)
print(struct.unpack_from("<H", buf, 2), struct.unpack_from("<H", buf, offset=4), struct.unpack_from(">h", buf, -2))
print(struct.unpack_from("B", b"\x07\x08"), struct.unpack_from("<I", memoryview(buf), 1))
print(struct.unpack("<I", memoryview(buf)[2:6]), struct.unpack(">I", bytearray(b"\x00\x00\x01\x00")))
a = bytearray(4)
struct.pack_into("<i", memoryview(a), 0, -1)
print(a)

# Errors.
for expr in ["struct.calcsize('=b')", "struct.calcsize('z')", "struct.pack('B', 256)", "struct.pack('b', 128)",
             "struct.pack('H', -1)", "struct.pack('<Q', -1)", "struct.pack('q', 2**63)",
             "struct.pack('BB', 1)", "struct.pack('B', 1, 2)", "struct.pack('i', 1.5)", "struct.pack('f', 'x')",
             "struct.unpack('<H', b'abc')", "struct.unpack('<H', b'a')", "struct.unpack_from('<I', b'abc')",
             "struct.unpack_from('<I', b'abcde', 2)", "struct.pack_into('<I', bytearray(3), 0, 1)",
             "struct.pack_into('<H', bytearray(4), -5, 1)", "struct.pack_into('B', b'ab', 0, 1)",
             "struct.unpack('B', 1)", "struct.pack('3s', 5)"]:
    try:
        print(expr, eval(expr))
    except Exception as e:
        print(expr, type(e).__name__)
print(struct.unpack_from("<H", b"abc"))

# Records as large as the 32-bit address space: calcsize counts them, packing one is a
# MemoryError (the size plus its terminator once wrapped to an empty allocation), and a size
# past the address space is an OverflowError.
for fmt in ("4294967295x", "4294967295s", "2147483648x2147483647x", "4294967294x", "2147483647s2147483648x",
            "4294967296x", "4294967295x1s", "1073741824i"):
    try:
        size = struct.calcsize(fmt)
    except OverflowError:
        size = "OverflowError"
    try:
        struct.pack(fmt)
        packed = "packed"
    except (MemoryError, OverflowError) as e:
        packed = type(e).__name__
    print(fmt, size, packed)
