#!/usr/bin/env python3
"""Writes tests/unit/fixtures/int_ops.txt: the int operators over operands around every word and
small-int boundary, with the results CPython computes, for tests/unit/int_ops_test.cpp.

Run it from anywhere (standard library only); the output is deterministic. Integers are decimal.
Where an int meets a float the result is what this system computes in single precision: the int
folded to a float from its top 16-bit digit (rounding at every step), the operation rounded to
single precision, and comparisons of an int beyond the float range decided by its sign. Float
operands are single-precision images (hexadecimal) that survive the float handle unchanged.
Line kinds (tokens separated by single spaces):

  b A B ADD SUB MUL FLOORDIV MOD AND OR XOR CMP TRUEDIV
                      FLOORDIV, MOD and TRUEDIV are ! for a zero divisor; CMP is -1, 0 or 1;
                      TRUEDIV is the bits of the single-precision quotient, - when an operand is
                      wider than 64 bits (those quotients keep only their top 64 bits)
  u A NEG INVERT ABS HASH BOOL BIT_LENGTH
  s A COUNT SHL SHR
  p A E POW
  m A E M POW3        POW3 is ! when the base has no inverse modulo M
  f A FBITS CMP ADD SUB MUL DIV
                      CMP as above (2 when unordered: a NaN); ADD SUB MUL DIV float bits, DIV !
                      for a zero float
  t A LEN ORDER SIGNED BYTES
                      BYTES is the hex of A.to_bytes(...), - for no bytes, ! for OverflowError
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "unit", "fixtures", "int_ops.txt")

MAGNITUDES = [1, 2, 7, 2**30 - 1, 2**30, 2**30 + 1, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**63,
              2**64, 3**45, 5**33 + 2**70, 2**100 + 1]
OPERANDS = [0] + [s * m for m in MAGNITUDES for s in (1, -1)]
SHIFT_COUNTS = [0, 1, 15, 16, 17, 29, 30, 31, 32, 33, 63, 64, 100]
EXPONENTS = [0, 1, 2, 3, 5, 30, 31, 32, 33, 64]  # 64 only for operands of at most 33 bits
FLOATS = [0.0, -0.0, 0.5, -1.5, 3.0, 1e9, 2147483648.0, -2147483648.0, 1e20, -3e38,
          float("inf"), float("-inf"), float("nan")]
HUGE = [2**200, -(2**200)]  # beyond the float range


def bits_of(f):
    try:
        return struct.unpack("<I", struct.pack("<f", f))[0]
    except OverflowError:
        return 0x7F800000 if f > 0 else 0xFF800000


def f32(x):
    """x rounded to single precision (infinity beyond the range)."""
    if math.isnan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.inf if x > 0 else -math.inf


def through_handle(f):
    """The float a handle gives back: its two lowest mantissa bits refilled from bits 2 and 3."""
    b = bits_of(f)
    if (b & 0x7F800000) == 0x7F800000 and (b & 0x7FFFFF):
        return float("nan")
    b = (b & ~3) | ((b >> 2) & 3)
    return struct.unpack("<f", struct.pack("<I", b))[0]


def fold(v):
    """The int as a single-precision float, folded from the top 16-bit digit."""
    mag = abs(v)
    digits = []
    while mag:
        digits.append(mag & 0xFFFF)
        mag >>= 16
    acc = 0.0
    for d in reversed(digits):
        acc = f32(f32(acc * 65536.0) + d)
    return -acc if v < 0 else acc


def fbits(f):
    return "%08x" % bits_of(f32(f))


def cmp(a, b):
    return (a > b) - (a < b)


def int_hash(v):
    """The low 32 bits of the magnitude, negated for a negative number, as a 31-bit small int."""
    h = abs(v) & 0xFFFFFFFF
    if v < 0:
        h = (-h) & 0xFFFFFFFF
    h &= 0x7FFFFFFF
    return h - (1 << 31) if h >= 1 << 30 else h


def true_divide(a, b):
    if b == 0:
        return "!"
    if a.bit_length() > 64 or b.bit_length() > 64:
        return "-"
    return fbits(fold(a) / fold(b))


def float_ops(a, f):
    x = fold(a)
    if math.isinf(x) and not math.isnan(f):
        sign = -1 if a < 0 else 1
        c = -sign if math.isinf(f) and (f < 0) == (a < 0) else sign
    elif math.isnan(f) or math.isnan(x):
        c = 2
    else:
        c = cmp(x, f)

    def arith(op):
        try:
            return fbits(op())
        except ZeroDivisionError:
            return "!"
        except (OverflowError, ValueError):
            return fbits(float("nan"))

    def add():
        return x + f if not (math.isinf(x) and math.isinf(f) and x != f) else float("nan")

    def sub():
        return x - f if not (math.isinf(x) and math.isinf(f) and x == f) else float("nan")

    def mul():
        if (x == 0 and math.isinf(f)) or (f == 0 and math.isinf(x)):
            return float("nan")
        return x * f

    def div():
        if f == 0:
            raise ZeroDivisionError
        if math.isinf(x) and math.isinf(f):
            return float("nan")
        return x / f

    return [str(c), arith(add), arith(sub), arith(mul), arith(div)]


def to_bytes(v, n, order, signed):
    """CPython lets -1 through in zero signed bytes, which would read back as 0; here zero bytes
    hold only 0."""
    if n == 0 and v != 0:
        return "!"
    try:
        data = v.to_bytes(n, order, signed=signed)
    except OverflowError:
        return "!"
    return data.hex() if data else "-"


def main():
    lines = ["# Generated by tools/gen_int_fixture.py from CPython's int; do not edit."]
    for a in OPERANDS:
        for b in OPERANDS:
            q = "!" if b == 0 else str(a // b)
            r = "!" if b == 0 else str(a % b)
            lines.append(" ".join(["b", str(a), str(b), str(a + b), str(a - b), str(a * b), q, r, str(a & b),
                                   str(a | b), str(a ^ b), str(cmp(a, b)), true_divide(a, b)]))
    for a in OPERANDS + HUGE:
        lines.append(" ".join(["u", str(a), str(-a), str(~a), str(abs(a)), str(int_hash(a)),
                               "1" if a else "0", str(a.bit_length())]))
    for a in OPERANDS:
        for n in SHIFT_COUNTS:
            lines.append(" ".join(["s", str(a), str(n), str(a << n), str(a >> n)]))
    for a in OPERANDS:
        for e in EXPONENTS:
            if e == 64 and a.bit_length() > 33:
                continue
            lines.append(" ".join(["p", str(a), str(e), str(a**e)]))
    for a in [0, 3, -3, 2**40 + 7, -(2**65)]:
        for e in [0, 1, 65537, 2**70 + 1, -1]:
            for m in [1, 7, -7, 2**61 - 1, -(2**64)]:
                try:
                    result = str(pow(a, e, m))
                except ValueError:
                    result = "!"
                lines.append(" ".join(["m", str(a), str(e), str(m), result]))
    for a in OPERANDS + HUGE:
        for f in FLOATS:
            f = through_handle(f32(f))
            lines.append(" ".join(["f", str(a), fbits(f)] + float_ops(a, f)))
    for a in [0, 1, -1, 127, 128, -128, -129, 255, 256, 1000, 2**30 - 1, -(2**30), 2**31, 2**32 - 1, -(2**31),
              2**63, -(2**63), 2**64 - 1, 2**64, -(2**64)]:
        for n in [0, 1, 2, 3, 4, 5, 8, 9]:
            for order in ["big", "little"]:
                for signed in [False, True]:
                    lines.append(" ".join(["t", str(a), str(n), order, "1" if signed else "0",
                                           to_bytes(a, n, order, signed)]))
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
