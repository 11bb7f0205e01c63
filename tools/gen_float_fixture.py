#!/usr/bin/env python3
"""Generates tests/unit/fixtures/float_format.txt and float_parse.txt.

float_format.txt: kx_format_float(value, buf, 30, fmt, prec, sign) for a table of values
(rounded to single precision with struct.pack('f')) and formats. The expected texts follow the
firmware's single-precision rules, computed here step by step in Python with single-precision
rounding after every operation. Each line is marked 'same' where CPython prints the same text
for the single-precision value ('%' formatting; for repr, the shortest text that reads back to the
same single-precision float) and 'ours' where the rules deliberately give another text:
  - a text is accepted as soon as it reads back to the same float handle, which ignores the two
    lowest mantissa bits: repr(16777216.0) is 16777220.0 (the same handle), '%f' % 3.14159265
    is 3.141592, and the digits stop there ('%.20f' % 0.1 is 0.1 and zeros);
  - digit generation starts with six digits, so a subnormal keeps six (1.4013e-45);
  - at most nine significant digits; halfway cases round up ('%.0f' % 2.5 is 3) unless the
    other neighbour reads back closer in single precision;
  - '%f' whose text would not fit the 30-byte buffer is written as '%g' with one more digit.

float_parse.txt: texts with the nearest single-precision float (Python's float(), then
struct.pack('f')). 'exact': the firmware must give that float (the mantissa fits a float and the
power of ten is at most 10^10, so one rounding); 'near': within two units in the last place.

Usage: tools/gen_float_fixture.py OUTPUT_DIR
"""
import math
import struct
import sys

BUF_SIZE = 30  # what the float printer gives the formatter
MAX_DIGITS = 9


def f32(x):
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:  # beyond the largest float: rounds to infinity
        return math.copysign(math.inf, x)


def bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def from_bits(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]


def handle(x):
    return bits(x) & ~3


def decimal_exp(num, e):
    """num * 10^e as the firmware computes it: 2^e exactly, 5^e with single roundings."""
    if e == 0 or num == 0:
        return num
    scaled = f32(math.ldexp(num, e))
    if -10 <= e < 0:
        return f32(scaled / f32(5.0 ** -e))
    return f32(scaled * f32(5.0 ** e)) if e < 200 else math.inf


def read_back(text):
    """The value the firmware's digit scanner gives text (about ten digits are kept)."""
    mant, _, exp = text.lower().partition('e')
    m, dec_exp, int_zeros, frac_zeros, in_frac = 0, 0, 0, 0, False
    room = lambda: m <= 429496727
    for c in mant:
        if c == '.':
            in_frac = True
        elif c == '0':
            if in_frac:
                frac_zeros += 1
            else:
                int_zeros += 1
        else:
            while int_zeros:
                if room():
                    m *= 10
                else:
                    dec_exp += 1
                int_zeros -= 1
            dropped = False
            while frac_zeros:
                if not room():
                    frac_zeros, dropped = 0, True
                    break
                m, dec_exp, frac_zeros = m * 10, dec_exp - 1, frac_zeros - 1
            if dropped:
                continue
            if room():
                m, dec_exp = m * 10 + int(c), dec_exp - (1 if in_frac else 0)
            elif not in_frac:
                dec_exp += 1
    return decimal_exp(f32(float(m)), dec_exp + int_zeros + (int(exp) if exp else 0))


def strip(s):
    if '.' in s:
        s = s.rstrip('0').rstrip('.')
    return s


def exponent(e, upper):
    return ('E' if upper else 'e') + ('-' if e < 0 else '+') + '%02d' % abs(e)


def write(m, k, lay):
    """The mantissa writer: k digits of m, the first at 10^first_exp, zeros after them."""
    mode, upper, n, zeros, first_exp, limit = lay
    tail = n - k + zeros
    if m >= 10 ** k:
        if mode == 'f':
            k += 1
        else:
            m //= 10
        first_exp += 1
    digits = str(m).rjust(k, '0') + '0' * tail
    point, lead, with_exp = 1, None, mode == 'e'
    if mode == 'f':
        if first_exp >= 0:
            point = first_exp + 1
        else:
            lead = -first_exp - 1
    elif mode == 'g' and first_exp != 0:
        if -4 <= first_exp <= -1:
            lead = -first_exp - 1
        elif 1 <= first_exp < limit:
            point = first_exp + 1
        else:
            with_exp = True
    if lead is not None:
        text = '0.' + '0' * lead + digits
    else:
        digits = digits.ljust(point, '0')
        text = digits[:point] + ('.' + digits[point:] if len(digits) > point else '')
    if mode == 'g':
        text = strip(text)
    if with_exp:
        text += exponent(first_exp, upper)
    return text


def first_mantissa(x, k, first_exp):
    low = 0 if k <= 6 else 1 if k == 7 else 2
    scaled = decimal_exp(x, k - low - first_exp - 1)
    if low == 0:
        return int(math.floor(f32(scaled + 0.5)))
    high = math.floor(scaled)
    return int(high) * 10 ** low + int(math.floor(f32(f32(f32(scaled - high) * 10 ** low) + 0.5)))


def distance(m, k, lay, text, x):
    back = read_back(text)
    if math.isinf(back):
        # Beyond the largest float: measured at half the scale.
        half = decimal_exp(f32(m * 0.5), lay[4] - k + 1)
        return f32(2 * abs(f32(half - f32(x * 0.5)))), back
    return f32(abs(f32(back - x))), back


def best_mantissa(k, lay, x):
    lowest = 0 if lay[0] == 'f' else 10 ** (k - 1)
    m = first_mantissa(x, k, lay[4])
    text = write(m, k, lay)
    d, back = distance(m, k, lay, text, x)
    best = (m, handle(back) == handle(x), d)
    step = 1 if k <= 6 else 1 << (3 * k - 18)
    for _ in range(12):
        if best[1]:
            break
        if back < x:
            m += step
        else:
            m = lowest if m - lowest < step else m - step
        if step > 1:
            step //= 2
        text = write(m, k, lay)
        d, back = distance(m, k, lay, text, x)
        exact = handle(back) == handle(x)
        if exact or d < best[2] or (d == best[2] and m % 10 == 0):
            best = (m, exact, d)
    return best


def decimal_exponent(x):
    e = int(math.floor(f32((math.frexp(x)[1] - 1) * f32(0.30103))))
    while decimal_exp(x, -e) < 1:
        e -= 1
    while decimal_exp(x, -e) >= 10:
        e += 1
    return e


def expected(v, fmt, prec, sign):
    """kx_format_float(v, buf, 30, fmt, prec, sign) by the firmware's rules."""
    neg = math.copysign(1.0, v) < 0 and not math.isnan(v)
    prefix = '-' if neg else (sign if sign != '0' else '')
    size = BUF_SIZE - len(prefix)
    x = abs(v)
    upper = fmt.isupper()
    if math.isinf(x) or math.isnan(x):
        word = 'inf' if math.isinf(x) else 'nan'
        return prefix + (word.upper() if upper else word)
    mode = fmt.lower()
    mode = mode if mode in 'fg' else 'e'
    if prec < 0:
        prec, limit = 6, min(6, size - 3)
    elif prec == 99:
        prec, limit = 9, 16
    else:
        limit = min(prec, size - 3)
    e = 0 if x == 0 else decimal_exponent(x)
    first = e
    if mode == 'f' and (e < 1 or size > prec + e + 2):
        d = min(prec, size - 3)
        if e >= 0:
            n = e + 1 + d
        elif e >= -2 or d <= 2:
            first, n = 0, d + 1
        else:
            lead = min(-e, d) - 2
            first, n = -lead - 1, d - lead
    elif mode == 'f':
        mode, n = 'g', prec + 1
    elif mode == 'g':
        n = max(prec, 1)
    else:
        n = prec + 1
    zeros = 0
    if n > MAX_DIGITS:
        zeros, n = n - MAX_DIGITS, MAX_DIGITS
        if mode != 'f':
            zeros = min(zeros, max(0, size - 1 - MAX_DIGITS - 6))
    lay = (mode, upper, n, zeros, first, limit)
    if x == 0:
        return prefix + write(0, n, lay)
    k = min(n, 6)
    best = best_mantissa(k, lay, x)
    while not best[1] and k < n:
        k += 1
        best = best_mantissa(k, lay, x)
    return prefix + write(best[0], k, lay)


def cpython_text(v, fmt, prec, sign):
    if prec == 99:
        if math.isinf(v) or math.isnan(v) or v == 0:
            return repr(v)
        for k in range(1, 10):  # shortest text that reads back to the same single-precision float
            text = '%.*g' % (k, v)
            if f32(float(text)) == v:
                return repr(float(text))
        raise AssertionError(v)
    spec = '%' + (sign if sign != '0' else '') + ('.%d' % prec if prec >= 0 else '') + fmt
    return spec % v


VALUES = [
    0.0, -0.0, from_bits(1), from_bits(0x007fffff), from_bits(0x00800000), 1e-45, 1e-40, 1e-38,
    1.17549435e-38, 1e-10, 1e-5, 1e-4, 0.0001234, 0.001, 0.01, 0.1, 1 / 3, 2 / 3, 0.125, 0.25, 0.5,
    0.95, 1.0, 1.5, 2.5, 3.14159265, 9.5, 10.0, 100.0, 1234.5, 65536.0, 999999.5, 9999999.0,
    12345678.0, 2.0 ** 24, 2.0 ** 24 + 2, 2.0 ** 25, 123456789.0, 1e9, 2.0 ** 31, 1e10, 1e15, 1e16,
    2.0 ** 100, 1e30, 1e38, 3.4028235e38, from_bits(0x7f7fffff), -1.5, -1234.5, -1e-5,
    math.inf, -math.inf, math.nan,
]

FORMATS = [
    ('g', 99, '0'), ('e', -1, '0'), ('e', 3, '0'), ('E', 0, '0'), ('e', 12, '0'), ('f', -1, '0'),
    ('f', 0, '0'), ('f', 2, '0'), ('F', -1, '0'), ('f', 20, '0'), ('g', -1, '0'), ('g', 0, '0'),
    ('g', 3, '0'), ('G', 1, '0'), ('g', 12, '0'), ('e', -1, '+'), ('g', -1, ' '), ('f', 3, '+'),
]

# Parser cases: text, then 'exact' (the firmware's result is the nearest float: an exactly held
# mantissa scaled by a power of ten up to 10^10) or 'near' (within 2 units in the last place).
PARSE_TEXTS = [
    ('0', 'exact'), ('-0', 'exact'), ('1', 'exact'), ('1.5', 'exact'), ('.5', 'exact'),
    ('5.', 'exact'), ('1_000.5', 'exact'), (' 1_000.5 ', 'exact'), ('\t-2.25\n', 'exact'),
    ('+7', 'exact'), ('0.1', 'exact'), ('3.14159', 'exact'), ('1e10', 'exact'), ('1E-10', 'exact'),
    ('2.5e-3', 'exact'), ('1e+5', 'exact'), ('1_0e1_0', 'exact'), ('16777216', 'exact'),
    ('16777217', 'near'), ('123456789', 'near'), ('4294967295', 'near'), ('1e38', 'near'),
    ('3.4028235e38', 'near'), ('3.4028236e38', 'near'), ('1e39', 'exact'), ('1e400', 'exact'),
    ('-1e400', 'exact'), ('1e-38', 'near'), ('1.17549435e-38', 'near'), ('1e-40', 'near'),
    ('1.4e-45', 'near'), ('1e-46', 'exact'), ('1e-400', 'exact'), ('6.02214076e23', 'near'),
    ('0.000000000000000000000000000000000001234', 'near'),
    ('100000000000000000000.0', 'near'), ('1' + '0' * 60 + 'e-60', 'exact'),
    ('0.' + '0' * 50 + '1e50', 'near'), ('3.' + '3' * 60, 'near'),
    ('12345678901234567890123456789', 'near'), ('9999999999e-5', 'near'),
    ('0.30000000000000000000001', 'near'), ('00012.50', 'exact'), ('1e0000000000000000001', 'exact'),
    ('1e99999999999999', 'exact'), ('1e-99999999999999', 'exact'),
    ('inf', 'exact'), ('-inf', 'exact'), ('Infinity', 'exact'), ('-iNfInItY', 'exact'),
    ('nan', 'exact'), ('-nan', 'exact'), ('NaN', 'exact'),
]


def main():
    out = sys.argv[1]
    with open(out + '/float_format.txt', 'w') as fh:
        fh.write('# value-bits fmt prec sign same|ours expected  (generated by tools/gen_float_fixture.py)\n')
        fh.write('# sign: 0 none, + plus, _ space\n')
        seen = set()
        for v in VALUES:
            v = f32(v)
            if bits(v) in seen:
                continue
            seen.add(bits(v))
            for fmt, prec, sign in FORMATS:
                text = expected(v, fmt, prec, sign)
                theirs = cpython_text(v, fmt, prec, sign)
                if prec == 99 and 'e' not in text and '.' not in text and 'n' not in text:
                    theirs = theirs[:-2] if theirs.endswith('.0') else theirs
                kind = 'same' if text == theirs else 'ours'
                fh.write('%08x %s %d %s %s %s\n' % (bits(v), fmt, prec, '_' if sign == ' ' else sign, kind,
                                                    text))
    with open(out + '/float_parse.txt', 'w') as fh:
        fh.write('# kind expected-bits text  (generated by tools/gen_float_fixture.py)\n')
        for text, kind in PARSE_TEXTS:
            value = f32(float(text))
            fh.write('%s %08x %s\n' % (kind, bits(value), text.encode('unicode_escape').decode()))


if __name__ == '__main__':
    main()
