# The number methods and math functions CPython programs use: signed byte conversions,
# float.is_integer and as_integer_ratio, complex.conjugate, the integer functions of math on
# ints of any size, hypot, isclose, log2 and log10, the constants, and range membership and
# equality answered arithmetically. Expected output is CPython's; the floats chosen are exact in
# single precision (or printed through a comparison) so that the output doesn't depend on it.
import math
print([int.from_bytes(b'\xff', 'big', signed=True), int.from_bytes(b'\x7f', signed=True), int.from_bytes(b'\x00\x80', 'little', signed=True), int.from_bytes(b'', signed=True), int.from_bytes(b'\xff'*9, signed=True), int.from_bytes(b'\x80' + b'\x00'*8, signed=True), int.from_bytes(bytearray(b'\xfe\xff'), 'little', signed=True), int.from_bytes(b'\xff\xff', 'big', signed=False)])
print([(-1).to_bytes(2, 'big', signed=True), (-129).to_bytes(2, 'little', signed=True), (127).to_bytes(1, 'big', signed=True), (-2**63).to_bytes(8, 'big', signed=True), (2**64-1).to_bytes(8, 'little')])
for bad in [lambda: (128).to_bytes(1, 'big', signed=True), lambda: (-129).to_bytes(1, 'big', signed=True), lambda: (-1).to_bytes(1, 'big'), lambda: int.from_bytes(b'a', 'middle'), lambda: (1).to_bytes(-1, 'big')]:
    try: print(bad())
    except Exception as e: print(type(e).__name__)
print([(1.0).is_integer(), (1.5).is_integer(), (-0.0).is_integer(), float('inf').is_integer(), float('nan').is_integer(), (2.0**40).is_integer()])
print([(0.5).as_integer_ratio(), (-2.5).as_integer_ratio(), (3.0).as_integer_ratio(), (0.0).as_integer_ratio(), (2.0**40).as_integer_ratio(), (0.375).as_integer_ratio(), (2.0**-20).as_integer_ratio()])
for bad in [lambda: float('inf').as_integer_ratio(), lambda: float('nan').as_integer_ratio()]:
    try: print(bad())
    except Exception as e: print(type(e).__name__)
print([(1+2j).conjugate(), (3j).conjugate(), complex(1.5, -0.5).conjugate(), (1+2j).real])
print([math.gcd(12, 18), math.gcd(-12, 18), math.gcd(), math.gcd(0, 0), math.gcd(7), math.gcd(2**80, 2**70 * 3), math.gcd(12, 18, 8), math.gcd(True, 4)])
print([math.lcm(4, 6), math.lcm(), math.lcm(0, 5), math.lcm(-4, 6), math.lcm(2**40, 3), math.lcm(2, 3, 4)])
print([math.factorial(0), math.factorial(1), math.factorial(10), math.factorial(25), math.factorial(True)])
print(math.factorial(200) % 10**40, len(str(math.factorial(1000))))
print([math.isqrt(0), math.isqrt(1), math.isqrt(15), math.isqrt(16), math.isqrt(17), math.isqrt(2**100), math.isqrt(10**40 - 1), math.isqrt(2**61-1)])
print([math.comb(5, 2), math.comb(10, 0), math.comb(10, 10), math.comb(3, 5), math.comb(60, 30), math.comb(2**70, 2), math.comb(100, 97)])
print([math.perm(5, 2), math.perm(5), math.perm(5, 0), math.perm(3, 5), math.perm(20, 10), math.perm(5, None)])
print([math.prod([1, 2, 3]), math.prod([]), math.prod([2, 3], start=10), math.prod([[1]], start=2), math.prod(range(1, 30)), math.prod([0.5, 4])])
print([math.hypot(3, 4), math.hypot(), math.hypot(-5), math.hypot(1, 2, 2), math.hypot(float('inf'), float('nan')), math.isnan(math.hypot(1, float('nan'))), math.hypot(3e30, 4e30)])
print([math.isclose(1.0, 1.0), math.isclose(1.0, 1.5), math.isclose(1.0, 1.1, rel_tol=0.2), math.isclose(0.0, 1e-3, abs_tol=0.01), math.isclose(float('inf'), float('inf')), math.isclose(float('inf'), 1e30), math.isclose(float('nan'), float('nan')), math.isclose(100, 101, rel_tol=0.05)])
print([math.log2(8), math.log2(1), math.log10(100), math.log10(1000), math.log2(2**200), math.log10(10**50) > 49.99, math.log2(0.25), math.log(2**300) > 207.9, math.log(8, 2), round(math.log(2**1000, 2**10), 3)])
print([math.inf, -math.inf, math.nan, math.isnan(math.nan), math.isinf(math.inf), math.tau > 6.28, math.tau / 2 == math.pi])
print([2**40 in range(10), 3 in range(0, 10, 3), 4 in range(0, 10, 3), -3 in range(0, -10, -3), 9 in range(0, 9, 3), 2.0 in range(3), True in range(2), 'a' in range(3), 2**40 in range(-1, 10**9), -(2**40) in range(-10, 0)])
print([range(3) == range(0, 3), range(0) == range(5, 5), range(0, 3, 2) == range(0, 4, 2), range(1, 2, 5) == range(1, 3, 7), range(3) == [0, 1, 2], range(3) != range(4), hash(range(0, 3)) == hash(range(0, 3, 1)), hash(range(0)) == hash(range(7, 2)), len({range(1, 2, 5), range(1, 3, 7)})])
for bad in [lambda: math.gcd(1.5, 2), lambda: math.lcm('a'), lambda: math.factorial(-1), lambda: math.factorial(2.0), lambda: math.isqrt(-1), lambda: math.isqrt(2.0), lambda: math.comb(-1, 2), lambda: math.comb(5, -1), lambda: math.comb(5.0, 1), lambda: math.perm(-2), lambda: math.perm(5, -1), lambda: math.prod(5), lambda: math.hypot('a'), lambda: math.isclose(1, 2, rel_tol=-1), lambda: math.isclose(1), lambda: math.log2(0), lambda: math.log10(-1), lambda: math.log2(-2**100), lambda: math.log(0, 2)]:
    try: print(bad())
    except Exception as e: print(type(e).__name__)
