#!/usr/bin/env python3
"""Writes tests/unit/fixtures/mpz_cases.txt: multi-precision integer cases with the results
CPython computes for them, for tests/unit/mpz_test.cpp.

Run it from anywhere (standard library only); the output is deterministic. Line kinds (tokens
separated by single spaces; numbers are signed hexadecimal unless stated):

  v VALUE                                   an operand; operands are numbered from 0 in order
  bin I J ADD SUB MUL QUO REM AND OR XOR CMP   I and J index operands; QUO and REM are ! for a zero
                                            divisor; CMP is -1, 0 or 1
  un I NEG ABS NOT HASH FITS_INT FITS_LL FITS_ULL FLOAT_BITS BIT_LENGTH
                                            HASH and BIT_LENGTH decimal, FITS_* 0 or 1, FLOAT_BITS the
                                            single-precision image of the digit fold
  shl I COUNT RESULT / shr I COUNT RESULT   COUNT decimal
  pow I EXP RESULT
  pow3 I EXP MOD RESULT                     RESULT ! when the base has no inverse
  bytes I LEN ORDER SIGNEDNESS BYTES FITS BACK
                                            BYTES: the low LEN bytes of the two's complement in hex
                                            pairs (- when LEN is 0); BACK: int.from_bytes of them
  text BASE I CANONICAL DECORATED CONSUMED  CANONICAL: the value in BASE; DECORATED: its digits with
                                            '_' and mixed case and maybe a trailing non-digit;
                                            CONSUMED: characters the parser takes from DECORATED
  fmt I BASE PREFIX BASE_CHAR COMMA TEXT    PREFIX and COMMA are - for none
  float BITS VALUE                          BITS: a single-precision image; VALUE: trunc(float)
"""
import os
import random
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "unit", "fixtures", "mpz_cases.txt")
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def hx(v):
    return "-" + format(-v, "x") if v < 0 else format(v, "x")


def to_base(v, base):
    if v == 0:
        return "0"
    sign = "-" if v < 0 else ""
    v = abs(v)
    out = []
    while v:
        v, d = divmod(v, base)
        out.append(DIGITS[d])
    return sign + "".join(reversed(out))


def f32(x):
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return float("inf") if x > 0 else float("-inf")


def float_fold_bits(v):
    """The value folded from the top 16-bit digit in single precision, rounding at each step."""
    mag = abs(v)
    digits = []
    while mag:
        digits.append(mag & 0xFFFF)
        mag >>= 16
    acc = 0.0
    for d in reversed(digits):
        acc = f32(f32(acc * 65536.0) + d)
    if v < 0:
        acc = -acc
    return struct.unpack("<I", struct.pack("<f", acc))[0]


def hash32(v):
    h = abs(v) & 0xFFFFFFFF
    if v < 0:
        h = (-h) & 0xFFFFFFFF
    return h - (1 << 32) if h >= 1 << 31 else h


def digits16(v):
    out = []
    while v:
        out.append(v & 0xFFFF)
        v >>= 16
    return out


def needs_add_back(a, b):
    """True when schoolbook division of |a| by |b| (16-bit digits, the estimate refined with the
    second divisor digit) must add the divisor back at least once."""
    a, b = abs(a), abs(b)
    if b < 1 << 16 or a < b:
        return False
    shift = 16 - b.bit_length() % 16 if b.bit_length() % 16 else 0
    u = digits16(a << shift)
    v = digits16(b << shift)
    n = len(v)
    u += [0] * (len(digits16(a)) + 1 - len(u))
    for j in range(len(u) - n - 1, -1, -1):
        top = (u[j + n] << 16) | u[j + n - 1]
        qhat, rhat = divmod(top, v[-1])
        while qhat > 0xFFFF or qhat * v[-2] > ((rhat << 16) | u[j + n - 2]):
            qhat -= 1
            rhat += v[-1]
            if rhat > 0xFFFF:
                break
        window = sum(d << (16 * i) for i, d in enumerate(u[j:j + n + 1]))
        rest = window - qhat * b_norm(v)
        if rest < 0:
            return True
        for i in range(n + 1):
            u[j + i] = (rest >> (16 * i)) & 0xFFFF
    return False


def b_norm(v):
    return sum(d << (16 * i) for i, d in enumerate(v))


RANDOM_BITS = (24, 45, 77, 130, 257)
CORE = {0, 1, 2**15, 2**16 - 1, 2**16, 2**30, 2**31, 2**32, 2**63, 2**64 - 1, 2**100}
PARTNERS = {0, 1, -1, 2**16, -(2**32 + 1), 2**64}


def operands(rng):
    bounds = [1, 2**15 - 1, 2**15, 2**16 - 1, 2**16, 2**16 + 1, 2**30 - 1, 2**30, 2**30 + 1, 2**31 - 1,
              2**31, 2**32 - 1, 2**32, 2**32 + 1, 2**48 + 3, 2**63 - 1, 2**63, 2**64 - 1, 2**64,
              2**100 - 1, 2**100, 2**128 + 2**64 + 1]
    randoms = [rng.getrandbits(bits) | (1 << (bits - 1)) for bits in RANDOM_BITS]
    CORE.update(randoms[2::2])
    values = [0]
    for v in bounds + randoms:
        values += [v, -v]
    return values


def fits_bytes(v, n, signed):
    """Whether v can be stored in n bytes. CPython's to_bytes also lets -1 through in zero signed
    bytes, which would read back as 0; here zero bytes hold only 0."""
    if signed:
        fits = v == 0 or (n > 0 and -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)))
    else:
        fits = 0 <= v < (1 << (8 * n))
    if v != -1 or n != 0 or not signed:
        try:
            v.to_bytes(n, "big", signed=signed)
            assert fits
        except OverflowError:
            assert not fits
    return fits


def pattern_number(rng, ndig):
    """A number made of the digits that stress quotient estimates (0, 1, 0x7FFF, 0x8000, 0xFFFF)."""
    choices = [0, 1, 0x7FFF, 0x8000, 0xFFFF, rng.getrandbits(16)]
    ds = [rng.choice(choices) for _ in range(ndig)]
    ds[-1] = ds[-1] or 0x8000
    v = sum(d << (16 * i) for i, d in enumerate(ds))
    return -v if rng.random() < 0.3 else v


def bin_line(vals, i, j):
    a, b = vals[i], vals[j]
    if b == 0:
        q = r = "!"
    else:
        q, r = hx(a // b), hx(a % b)
    cmp = (a > b) - (a < b)
    return f"bin {i} {j} {hx(a + b)} {hx(a - b)} {hx(a * b)} {q} {r} {hx(a & b)} {hx(a | b)} {hx(a ^ b)} {cmp}"


def decorate(rng, v, base):
    digits = to_base(abs(v), base)
    out = []
    for k, ch in enumerate(digits):
        if k > 0 and rng.random() < 0.15:
            out.append("_")
        out.append(ch.upper() if rng.random() < 0.5 else ch)
    consumed = len(out)
    junk = rng.choice(["", "!", ".", "/", ":", "@", "[", "`", "{", "~"] + ([DIGITS[base]] if base < 36 else []))
    return "".join(out) + junk, consumed


def main():
    rng = random.Random(20240611)
    vals = operands(rng)
    # Division stress pairs: numerators and divisors of patterned digits whose long division must
    # correct an estimated quotient digit by adding the divisor back.
    stress = []
    while len(stress) < 24:
        a = pattern_number(rng, rng.randint(4, 12))
        b = pattern_number(rng, rng.randint(2, 5))
        if needs_add_back(a, b):
            stress.append((a, b))
    base_count = len(vals)
    for a, b in stress:
        vals += [a, b]

    lines = ["# Generated by tools/gen_mpz_fixture.py from CPython's int; do not edit."]
    lines += [f"v {hx(v)}" for v in vals]
    # Every pair of the core operands; the others against a few partners, in both orders.
    core = [i for i, v in enumerate(vals[:base_count]) if abs(v) in CORE]
    partners = [i for i, v in enumerate(vals[:base_count]) if v in PARTNERS]
    for i in core:
        for j in core:
            lines.append(bin_line(vals, i, j))
    for i in range(base_count):
        if i not in core:
            for j in partners:
                lines.append(bin_line(vals, i, j))
                lines.append(bin_line(vals, j, i))
    for k in range(len(stress)):
        lines.append(bin_line(vals, base_count + 2 * k, base_count + 2 * k + 1))

    for i, v in enumerate(vals[:base_count]):
        fits_int = int(abs(v) < 2**31)
        fits_ll = int(-2**63 <= v < 2**63)
        fits_ull = int(0 <= v < 2**64)
        lines.append(f"un {i} {hx(-v)} {hx(abs(v))} {hx(~v)} {hash32(v)} {fits_int} {fits_ll} {fits_ull} "
                     f"{float_fold_bits(v):08x} {v.bit_length()}")

    for i, v in enumerate(vals[:base_count]):
        for n in (1, 15, 16, 17, 31, 33, 64, 100):
            lines.append(f"shl {i} {n} {hx(v << n)}")
        for n in (1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 129, 401, 100000):
            lines.append(f"shr {i} {n} {hx(v >> n)}")

    for i, v in enumerate(vals[:base_count]):
        exps = (0, 1, 2, 3, 5) if abs(v) > 2**64 else (0, 1, 2, 3, 7, 10)
        for e in exps:
            lines.append(f"pow {i} {hx(e)} {hx(v ** e)}")
    for base, e in ((3, 200), (-7, 33), (2, 1000), (-2, 999), (65535, 40), (-1, 2**64 + 1), (1, 2**100)):
        vals.append(base)
        i = len(vals) - 1
        lines.insert(1 + i, f"v {hx(base)}")
        lines.append(f"pow {i} {hx(e)} {hx(base ** e)}")

    mods = [1, -1, 2, -7, 2**16 + 1, 2**61 - 1, -(2**89 - 1), 2**100, -(3**80)]
    exps = [0, 1, 2, 65537, 2**64 + 13, -1, -2, -(2**40 + 7)]
    for i in range(0, base_count, 3):
        for e in exps:
            for m in mods:
                try:
                    r = hx(pow(vals[i], e, m))
                except ValueError:
                    r = "!"
                lines.append(f"pow3 {i} {hx(e)} {hx(m)} {r}")

    for i, v in enumerate(vals[:base_count]):
        # The lengths around the value's own size, none and a roomy one.
        n0 = (v.bit_length() + 7) // 8
        for n in sorted({0, max(n0 - 1, 0), n0, n0 + 1, 17}):
            for order in ("big", "little"):
                for signed in (False, True):
                    data = (v % (1 << (8 * n))).to_bytes(n, order)
                    fits = int(fits_bytes(v, n, signed))
                    back = int.from_bytes(data, order, signed=signed)
                    lines.append(f"bytes {i} {n} {order} {'signed' if signed else 'unsigned'} "
                                 f"{data.hex() or '-'} {fits} {hx(back)}")

    for base in range(2, 37):
        for i, v in enumerate(vals[:base_count]):
            if base not in (2, 8, 10, 16) and i % 3 != 0:
                continue
            text = to_base(v, base)
            assert int(text, base) == v
            decorated, consumed = decorate(rng, v, base)
            lines.append(f"text {base} {i} {text} {decorated} {consumed}")

    specs = [(10, ",", None, "a", ","), (10, "_d", None, "a", "_"), (16, "_x", None, "a", "_"),
             (2, "_b", None, "a", "_"), (8, "_o", None, "a", "_"), (16, "#x", "0x", "a", None),
             (16, "#X", "0X", "A", None), (8, "#o", "0o", "a", None), (2, "#b", "0b", "a", None),
             (16, "#_x", "0x", "a", "_")]
    for i, v in enumerate(vals[:base_count]):
        for base, spec, prefix, base_char, comma in specs:
            lines.append(f"fmt {i} {base} {prefix or '-'} {base_char} {comma or '-'} {format(v, spec)}")

    floats = [0.0, -0.0, 0.5, -0.99, 1.0, -1.0, 1.5, -2.5, 65535.5, 65536.0, 2.0**23 + 1, 2.0**24,
              -(2.0**24) - 2, 2.0**30, -(2.0**30), 2.0**31, 2.0**32 + 512, 1e10, -1e20, 2.0**100,
              -(2.0**127) * 1.5, 3.4028234663852886e38, 1.401298464324817e-45, 123456.789]
    for _ in range(20):
        floats.append(f32(rng.uniform(-1, 1) * 2.0 ** rng.randint(0, 127)))
    for x in floats:
        x = f32(x)
        bits = struct.unpack("<I", struct.pack("<f", x))[0]
        lines.append(f"float {bits:08x} {hx(int(x))}")

    with open(OUT, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
