# msgpack: the bytes pack writes, what unpack makes of them, ExtType, and the errors.
import io
import msgpack
from collections import OrderedDict


def packed(obj, **kw):
    b = io.BytesIO()
    msgpack.pack(obj, b, **kw)
    return b.getvalue()


def unpacked(data, **kw):
    return msgpack.unpack(io.BytesIO(data), **kw)


def error(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


# The shortest form, signed integer forms only.
for v in (0, 127, -1, -31, -32, -128, -129, 128, 255, 32767, -32768, 32768, 2**30 - 1, -2**30):
    print(v, packed(v).hex())
for v in (None, False, True, 1.5, -0.0, float("inf"), "", "a" * 31, "a" * 32, "é", b"", b"\x00\xff", bytearray(3)):
    print(repr(v)[:12], packed(v)[:4].hex(), len(packed(v)))
# (Lengths of 65536 and more, the 32-bit forms, don't fit in one heap block of this board.)
print(packed("a" * 255)[:3].hex(), packed("a" * 256)[:4].hex(), packed("a" * 40000)[:3].hex())
print(packed(b"x" * 255)[:3].hex(), packed(b"x" * 256)[:4].hex())
print(packed([]).hex(), packed((1, 2)).hex(), packed([0] * 15)[:1].hex(), packed([0] * 16)[:3].hex())
print(packed({}).hex(), packed({"a": [1]}).hex(), packed({i: i for i in range(16)})[:3].hex())

# Extension values: the one-byte forms for 1, 2, 4, 8 and 16 bytes, the sized ones otherwise.
for n in (0, 1, 2, 3, 4, 8, 16, 17, 256):
    print("ext", n, packed(msgpack.ExtType(5, b"e" * n))[:4].hex())
e = msgpack.ExtType(code=7, data=b"abc")
print(e, e.code, e.data, e == msgpack.ExtType(7, b"abc"), e == msgpack.ExtType(7, b"abd"))
# Equal values hash alike, so they can be dict keys and set members.
print(len({e, msgpack.ExtType(7, b"abc"), msgpack.ExtType(8, b"abc")}), error(hash, msgpack.ExtType(1, bytearray())))
e.code = 127
e.data = bytearray(b"z")
print(e, packed(e).hex())
print(error(msgpack.ExtType, 128, b""), "|", error(msgpack.ExtType, -1, b""), "|", error(setattr, e, "code", 200))
print(error(msgpack.ExtType, 1), "|", error(packed, msgpack.ExtType(1, 5)))

# Round trips, use_list, ext_hook.
values = [0, -1, 127, -32, 200, -200, 70000, -70000, 1.25, "text", "é" * 40, b"\x00" * 300, None, True, False,
          [1, [2, [3, []]]], {"k": {"n": [None]}, 5: b"x"}, msgpack.ExtType(3, b"\x01\x02"), "x" * 30000]
for v in values:
    back = unpacked(packed(v))
    print(repr(v)[:20], back == v or (isinstance(v, tuple) and list(v) == back))
print(unpacked(packed([(1, 2), [3, (4,)]])), unpacked(packed([(1, 2), [3, (4,)]]), use_list=False))
print(unpacked(packed(msgpack.ExtType(9, b"ab")), ext_hook=lambda code, data: (code, data)))


class Hooks:
    def ext(self, code, data):
        return "ext %d %r" % (code, data)


print(unpacked(packed(msgpack.ExtType(1, b"")), ext_hook=Hooks().ext))

# Every format a peer may write: unsigned forms, 64-bit ints, doubles, negative extension types.
for hexed in ("cc ff", "cd ffff", "ce ffffffff", "cf ffffffffffffffff", "cf 0000010000000000", "d0 80", "d1 8000",
              "d2 80000000", "d3 8000000000000000", "d3 ffffffffffffffff", "cb 3ff8000000000000", "cb 7ff0000000000000",
              "ca 40490fdb", "d9 03 616263", "da 0003 616263", "db 00000003 616263", "c4 01 00", "c5 0001 00",
              "c6 00000001 00", "dc 0002 c0 c3", "dd 00000001 c2", "de 0001 a1 61 01", "df 00000001 01 02",
              "d4 ff 00", "d5 01 0102", "d6 02 01020304", "d7 03 0102030405060708", "d8 04" + " 00" * 16,
              "c7 03 05 616263", "c8 0000 06", "c9 00000001 07 ff", "c7 0c ff 000000000000000065f0a3b8"):
    print(hexed[:20], unpacked(bytes.fromhex(hexed)))

# Objects without a MessagePack form go to default, once.
print(error(packed, 2**40), "|", error(packed, OrderedDict(a=1)), "|", error(packed, {1, 2}))
print(unpacked(packed([2**40, {1}], default=lambda o: ["big", str(o)] if isinstance(o, int) else sorted(o))))
print(error(packed, 2**40, default=lambda o: o), "|", error(packed, 1, default=5), "|", error(unpacked, b"\x01", ext_hook=5))
print(error(packed, 1, default=lambda o: 1 / 0), "|", error(packed, [2**40], default=lambda o: 1 / 0))


def closure_default():
    tag = "tag"
    return lambda o: tag


print(unpacked(packed(2**40, default=closure_default())))

# Bad input: a reserved byte, streams that end too early, lengths past the end.
for hexed in ("c1", "", "cd 00", "d9", "d9 05 6162", "dc 0003 01 02", "de 0001 01", "c6 ffffffff 00", "db ffffffff 61",
              "dd ffffffff", "df ffffffff 01 02", "c7 05 01 61", "a2 ff fe", "81 90 01", "81 80 01"):
    print(repr(hexed), error(unpacked, bytes.fromhex(hexed)))
print(error(unpacked, b"\x91" * 30000), "|", error(unpacked, b"\x81\x01" * 30000))
print(error(msgpack.pack, 1, 5), "|", error(msgpack.unpack, 5), "|", error(msgpack.pack, 1, io.BytesIO(b"").read))

# A partly packed value leaves what was written on the stream.
b = io.BytesIO()
print(error(msgpack.pack, [1, 2, {3}, 4], b), b.getvalue().hex())
