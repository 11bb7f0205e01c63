# displayio.Palette: colours from ints, buffers, tuples and lists; indices; transparency.
import array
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


p = displayio.Palette(4)
print(len(p), bool(p), [p[i] for i in range(4)], p.dither)
for value in (0xFF0000, (255, 0, 0), [0, 128, 255], b"\x01\x02\x03", b"\xff\x00\x00\x00", bytearray(b"\x10\x20\x30"),
              array.array("B", [1, 2, 3]), array.array("b", [1, 2, 3]), True, 0xFFFFFF, 0):
    p[1] = value
    print(repr(value), hex(p[1]))
p[-1] = 0x123456
print(hex(p[3]), hex(p[-1]))

for what, fn in (
        ("0x1000000", lambda: store(p, 0, 0x1000000)),
        ("-1", lambda: store(p, 0, -1)),
        ("a long int", lambda: store(p, 0, 2 ** 40)),
        ("2 bytes", lambda: store(p, 0, b"\x00\x00")),
        ("5 bytes", lambda: store(p, 0, b"\x00" * 5)),
        ("array of shorts", lambda: store(p, 0, array.array("H", [1, 2, 3]))),
        ("tuple item 256", lambda: store(p, 0, (256, 0, 0))),
        ("float", lambda: store(p, 0, 1.5)),
        ("a str (its bytes)", lambda: (store(p, 0, "red"), hex(p[0]))[1]),
        ("None", lambda: store(p, 0, None)),
        ("index 4", lambda: p[4]),
        ("index -5", lambda: p[-5]),
        ("index 1.0", lambda: p[1.0]),
        ("slice", lambda: p[0:2]),
        ("delete", lambda: delete(p, 0)),
        ("count 0", lambda: displayio.Palette(0)),
        ("count 32768", lambda: displayio.Palette(32768)),
        ("dither by position", lambda: displayio.Palette(2, True)),
        ("make_transparent 4", lambda: p.make_transparent(4)),
        ("make_opaque -1", lambda: p.make_opaque(-1)),
        ("is_transparent '0'", lambda: p.is_transparent("0")),
):
    attempt(what, fn)

p.make_transparent(2)
print([p.is_transparent(i) for i in range(4)])
p.make_opaque(2)
print([p.is_transparent(i) for i in range(4)])
q = displayio.Palette(1000, dither=True)
q.dither = False
print(len(q), q.dither)
# The largest palette takes more memory than the board has.
attempt("32767 colours", lambda: len(displayio.Palette(32767)))
