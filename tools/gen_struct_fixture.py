#!/usr/bin/env python3
"""Writes tests/unit/fixtures/struct_cases.txt: struct formats and values packed by CPython.

Each line is FORMAT<TAB>VALUES<TAB>HEX: the values as comma-separated tokens (i:INT for an
integer, f:FLOAT for a float, b:HEX for a bytes value), and the bytes CPython's struct.pack gives
for them. Only cases where this board's struct agrees with CPython by design are made: every
standard-size format with each byte-order prefix, and native formats whose sizes and alignment
are the same on the board and on a 64-bit host (no 'l', 'L', 'n', 'N', 'P'), leaving out '?' and 'c',
which the board doesn't have. Float values are exact in single precision.

  gen_struct_fixture.py > tests/unit/fixtures/struct_cases.txt
"""
import struct

INT_LIMITS = {
    "b": (-128, 127), "B": (0, 255), "h": (-32768, 32767), "H": (0, 65535),
    "i": (-2**31, 2**31 - 1), "I": (0, 2**32 - 1), "l": (-2**31, 2**31 - 1), "L": (0, 2**32 - 1),
    "q": (-2**63, 2**63 - 1), "Q": (0, 2**64 - 1),
}
FLOATS = [0.0, -0.0, 0.5, -2.25, 1024.0, 3.0e-3 * 0 + 0.125, 65504.0, float("inf"), float("-inf")]


def token(v):
    if isinstance(v, bytes):
        return "b:" + v.hex()
    if isinstance(v, float):
        return "f:" + repr(v)
    return "i:%d" % v


def interesting(lo, hi):
    vals = {lo, hi, 0, 1, lo + 1, hi - 1, (lo + hi) // 2}
    if lo < 0:
        vals |= {-1}
    return sorted(v for v in vals if lo <= v <= hi)


def cases():
    for order in "<>!":
        for code, (lo, hi) in INT_LIMITS.items():
            for v in interesting(lo, hi):
                yield order + code, [v]
        for code in "fd":
            for v in FLOATS:
                yield order + code, [v]
        for v in (0.5, -2.0, 65504.0, 6.103515625e-05, float("inf")):
            yield order + "e", [v]
        yield order + "3s", [b"ab"]
        yield order + "2s", [b"abcd"]
        yield order + "0s", [b"x"]
        yield order + "2h3B", [1, -2, 3, 4, 5]
        yield order + "bhiq", [-1, 2, -3, 4]
        yield order + "xbxxh", [7, 8]
    # Native: each item aligned to its own size from the record start.
    for fmt, vals in [("bi", [1, 2]), ("bh", [-1, 300]), ("hbq", [1, 2, 3]), ("bd", [1, 0.5]),
                      ("Bf", [255, -2.25]), ("3sI", [b"abc", 7]), ("b3h", [1, 2, 3, 4]), ("bi", [True, -5]),
                      ("", []), ("ihb", [1, 2, 3])]:
        for prefix in ("", "@"):
            yield prefix + fmt, vals


def main():
    for fmt, vals in cases():
        packed = struct.pack(fmt, *vals)
        print("%s\t%s\t%s" % (fmt, ",".join(token(v) for v in vals), packed.hex()))


if __name__ == "__main__":
    main()
