#!/usr/bin/env python3
"""msgpack against Debian's python3-msgpack (run this file with /usr/bin/python3, which has it).

Both directions, across the format families: the peer's encodings of generated values are
unpacked on the board, described and packed again; the description must be the value, and the
peer must read the board's bytes back as the value. Values written the same way in both
interpreters' source must pack to bytes the peer reads as that value. Encodings in every size
form (also the 32-bit length forms, with short payloads: a longer one would not fit the board's
heap) must decode alike on both sides.

Usage: /usr/bin/python3 test_msgpack.py --tarnwell PATH [unittest options]
"""
import json
import math
import os
import random
import struct
import sys
import unittest

import msgpack

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board  # noqa: E402

# Shared by the board's programs: a JSON description of an unpacked value that keeps every type
# apart (int, float, str, bytes, list, tuple, dict, ExtType, bool, None).
DESCRIBE = r"""
import io, json, msgpack
def describe(x):
    if x is None or x is True or x is False:
        return x
    if type(x) is int:
        return {"i": str(x)}
    if type(x) is float:
        return {"f": repr(x)}
    if type(x) is str:
        return {"s": x}
    if type(x) is bytes:
        return {"b": x.hex()}
    if type(x) is list:
        return {"l": [describe(v) for v in x]}
    if type(x) is tuple:
        return {"t": [describe(v) for v in x]}
    if type(x) is dict:
        return {"d": [[describe(k), describe(v)] for k, v in x.items()]}
    if type(x) is msgpack.ExtType:
        return {"e": [x.code, x.data.hex()]}
    return {"?": repr(x)}
def packed(x):
    b = io.BytesIO()
    try:
        msgpack.pack(x, b)
    except ValueError as e:
        return "ERR " + str(e)
    return b.getvalue().hex()
"""

# Each input line: one encoding in hexadecimal. Output: its description, then the board's packing
# of the value (or "ERR message").
REPACK_PROGRAM = DESCRIBE + r"""
while True:
    try:
        line = input()
    except EOFError:
        break
    value = msgpack.unpack(io.BytesIO(bytes.fromhex(line)))
    print(json.dumps(describe(value)))
    print(packed(value))
"""


def ext_hook(code, data):
    return ("ext", code, data)


def peer_unpack(data):
    return msgpack.unpackb(data, raw=False, strict_map_key=False, ext_hook=ext_hook, use_list=True)


def expected_description(v):
    """What the board's describe() gives for a value the peer decoded (lists for arrays)."""
    if v is None or isinstance(v, bool):
        return v
    if isinstance(v, int):
        return {"i": str(v)}
    if isinstance(v, float):
        return {"f": v}
    if isinstance(v, str):
        return {"s": v}
    if isinstance(v, (bytes, bytearray)):
        return {"b": bytes(v).hex()}
    if isinstance(v, tuple) and len(v) == 3 and v[0] == "ext":
        return {"e": [v[1], v[2].hex()]}
    if isinstance(v, msgpack.ExtType):
        return {"e": [v.code, v.data.hex()]}
    if isinstance(v, (list, tuple)):
        return {"l": [expected_description(x) for x in v]}
    if isinstance(v, dict):
        return {"d": [[expected_description(k), expected_description(x)] for k, x in v.items()]}
    raise TypeError(v)


def single(x):
    """x rounded to single precision."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def close(ours, expected):
    """Within what the interpreter keeps of a single-precision float: its handle drops the two
    lowest mantissa bits, which is a few units of the last place, or of the smallest subnormal."""
    return ours == expected or math.isclose(ours, expected, rel_tol=1e-6, abs_tol=6e-45)


def same(ours, theirs):
    """Descriptions (or peer values) equal, floats to single precision, maps in any order."""
    if isinstance(theirs, dict) and set(theirs) == {"f"}:
        f = float(ours["f"]) if isinstance(ours, dict) and "f" in ours else None
        expected = single(theirs["f"])
        return f is not None and close(f, expected)
    if isinstance(theirs, float):
        return isinstance(ours, float) and close(ours, single(theirs))
    if isinstance(theirs, dict) and set(theirs) == {"d"}:
        if not isinstance(ours, dict) or set(ours) != {"d"} or len(ours["d"]) != len(theirs["d"]):
            return False
        remaining = list(ours["d"])
        for pair in theirs["d"]:
            match = next((p for p in remaining if same(p[0], pair[0]) and same(p[1], pair[1])), None)
            if match is None:
                return False
            remaining.remove(match)
        return True
    if isinstance(theirs, dict):
        return isinstance(ours, dict) and ours.keys() == theirs.keys() and all(same(ours[k], theirs[k]) for k in theirs)
    if isinstance(theirs, (list, tuple)):
        return isinstance(ours, (list, tuple)) and len(ours) == len(theirs) and \
            all(same(a, b) for a, b in zip(ours, theirs))
    return type(ours) is type(theirs) and ours == theirs


def fits_small_int(v):
    return -2**30 <= v < 2**30


def packable(v):
    """Whether the board packs the value without a default function: only small ints."""
    if isinstance(v, bool) or v is None:
        return True
    if isinstance(v, int):
        return fits_small_int(v)
    if isinstance(v, (list, tuple)):
        return all(packable(x) for x in v) if not (len(v) == 3 and v[0] == "ext") else True
    if isinstance(v, dict):
        return all(packable(k) and packable(x) for k, x in v.items())
    return True


INT_EDGES = [0, 1, 127, 128, 255, 256, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**64 - 1,
             -1, -31, -32, -33, -128, -129, -32768, -32769, -2**31, -2**31 - 1, -2**63, 2**30 - 1, -2**30, 2**30]


def generated_values(rng):
    values = list(INT_EDGES)
    values += [0.0, -0.0, 1.5, 0.1, -3.25e10, 1e-30, 3.0e38, 1e300, float("inf"), -float("inf")]
    # (Each encoding travels as one line of hexadecimal: some kilobytes at most.)
    values += ["", "a" * 31, "a" * 32, "é" * 100, "x" * 255, "x" * 256, "€" * 2000, "\x00\U0001f600"]
    values += [b"", b"\x00", b"\xff" * 255, b"b" * 256, bytes(range(256)) * 20]
    values += [[], [None] * 15, [True] * 16, list(range(300)), [[[[]]]], {}, {i: i for i in range(15)},
               {str(i): [i] for i in range(16)}, {i: None for i in range(400)}, {None: 1, 2.5: "x", b"k": [], -7: {}}]
    values += [msgpack.ExtType(c, b"e" * n) for c, n in ((0, 1), (5, 2), (127, 4), (1, 8), (2, 16), (3, 0), (4, 3),
                                                         (6, 17), (7, 255), (8, 256), (9, 1000))]
    for _ in range(150):
        values.append(random_value(rng, 0))
    return values


def random_value(rng, depth):
    kind = rng.randrange(9 if depth < 3 else 6)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.choice([rng.randrange(-40, 200), rng.randrange(-2**31, 2**31), rng.randrange(-2**63, 2**64)])
    if kind == 2:
        return single(rng.uniform(-1e6, 1e6))
    if kind == 3:
        return "".join(rng.choice("aZ \"\\\n\u00e9\u20ac\U0001f600") for _ in range(rng.randrange(40)))
    if kind == 4:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
    if kind == 5:
        return msgpack.ExtType(rng.randrange(128), bytes(rng.randrange(256) for _ in range(rng.choice([1, 2, 4, 5]))))
    if kind in (6, 7):
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(18))]
    return {rng.choice(["k", 1, -5, None, 2.5, b"b"]) if i == 0 else "k%d" % i: random_value(rng, depth + 1)
            for i in range(rng.randrange(18))}


class PeerEncodings(unittest.TestCase):
    """The peer's bytes, unpacked and packed again on the board."""

    def check(self, values, **pack_options):
        encodings = [msgpack.packb(v, use_bin_type=True, **pack_options) for v in values]
        out = board.lines(board.run(REPACK_PROGRAM, "".join(e.hex() + "\n" for e in encodings).encode()))
        self.assertEqual(len(out), 2 * len(values))
        for i, v in enumerate(values):
            with self.subTest(repr(v)[:80]):
                theirs = peer_unpack(encodings[i])
                self.assertTrue(same(json.loads(out[2 * i]), expected_description(theirs)), out[2 * i][:300])
                repacked = out[2 * i + 1]
                if packable(theirs):
                    back = peer_unpack(bytes.fromhex(repacked))
                    self.assertTrue(same(back, theirs), "%r -> %r" % (theirs, back))
                else:
                    self.assertEqual(repacked, "ERR no default packer")

    def test_generated_values(self):
        self.check(generated_values(random.Random(3)))

    def test_single_precision_floats(self):
        self.check([1.5, 0.1, -2.0, 3.0e38, 1e-40, float("inf"), [0.25, {"f": -1e-3}]], use_single_float=True)


class BoardEncodings(unittest.TestCase):
    """Values written alike in both interpreters' source: the board's bytes, read by the peer."""

    SOURCE = ("[0, 1, -1, 127, -31, -32, 128, -129, 32767, -32768, 32768, -32769, 2**30 - 1, -2**30, None, True, "
              "False, 1.5, -0.25, 1e30, '', 'a' * 31, 'a' * 32, 'a' * 255, 'a' * 256, 'é' * 9000, b'', b'x' * 255, "
              "b'x' * 256, bytearray(b'ab'), [], [1] * 15, [1] * 16, [[1, [2, [3]]]], (1, (2, 3)), {}, "
              "{str(i): i for i in range(15)}, {str(i): i for i in range(16)}, {1: 'a', None: [], 2.5: {}}, "
              "msgpack.ExtType(1, b'x'), msgpack.ExtType(2, b'xy'), msgpack.ExtType(3, b'xyz'), "
              "msgpack.ExtType(4, b'x' * 4), msgpack.ExtType(5, b'x' * 8), msgpack.ExtType(6, b'x' * 16), "
              "msgpack.ExtType(7, b''), msgpack.ExtType(127, b'x' * 300)]")

    def test_peer_reads_what_the_board_packs(self):
        program = DESCRIBE + "for v in %s:\n    print(packed(v))\n" % self.SOURCE
        out = board.lines(board.run(program))
        values = eval(self.SOURCE, {"msgpack": msgpack})
        self.assertEqual(len(out), len(values))
        for v, hexed in zip(values, out):
            with self.subTest(repr(v)[:60]):
                back = peer_unpack(bytes.fromhex(hexed))
                self.assertTrue(same(back, as_peer_reads(v)), "%r -> %r" % (v, back))
                # The peer's own encoding of these values is the shortest one, as the board's
                # must be, except that the board writes only signed integer forms and floats in
                # single precision.
                if not isinstance(v, (float, int)) or isinstance(v, bool):
                    if not contains_number(v):
                        self.assertEqual(hexed, msgpack.packb(v, use_bin_type=True).hex())


def as_peer_reads(v):
    """v as peer_unpack gives it back: arrays as lists, extension values as marked tuples."""
    if isinstance(v, msgpack.ExtType):
        return ("ext", v.code, v.data)
    if isinstance(v, (list, tuple)):
        return [as_peer_reads(x) for x in v]
    if isinstance(v, dict):
        return {k: as_peer_reads(x) for k, x in v.items()}
    if isinstance(v, bytearray):
        return bytes(v)
    return v


def contains_number(v):
    if isinstance(v, bool) or v is None:
        return False
    if isinstance(v, (int, float)):
        return True
    if isinstance(v, (list, tuple)):
        return any(contains_number(x) for x in v)
    if isinstance(v, dict):
        return any(contains_number(k) or contains_number(x) for k, x in v.items())
    return False


class SizeForms(unittest.TestCase):
    """Every length form, including ones longer than the shortest, decodes alike on both sides."""

    ENCODINGS = [
        "d9 03 616263", "da 0003 616263", "db 00000003 616263",
        "c4 02 0102", "c5 0002 0102", "c6 00000002 0102",
        "dc 0002 01 c0", "dd 00000002 01 c0", "de 0001 a1 6b 01", "df 00000001 a1 6b 01",
        "c7 02 05 0102", "c8 0002 05 0102", "c9 00000002 05 0102",
        "cc 05", "cd 0005", "ce 00000005", "cf 0000000000000005", "d0 fb", "d1 fffb", "d2 fffffffb",
        "d3 fffffffffffffffb", "cf ffffffffffffffff", "d3 8000000000000000", "ce ffffffff", "d2 80000000",
        "ca 3fc00000", "cb 3ff8000000000000", "cb 7fefffffffffffff", "ca 7f800000", "ca 00000001",
        "d4 05 01", "d5 05 0102", "d6 05 01020304", "d7 05 0102030405060708", "d8 05 " + "01" * 16,
        "93 00 7f e0", "8f " + "".join("%02x c0" % i for i in range(15)),
    ]

    def test_both_sides_decode_alike(self):
        encodings = [bytes.fromhex(e) for e in self.ENCODINGS]
        out = board.lines(board.run(REPACK_PROGRAM, "".join(e.hex() + "\n" for e in encodings).encode()))
        for i, e in enumerate(encodings):
            with self.subTest(self.ENCODINGS[i]):
                self.assertTrue(same(json.loads(out[2 * i]), expected_description(peer_unpack(e))), out[2 * i])


if __name__ == "__main__":
    board.main(sys.argv)
