# Integer arithmetic across the small-int boundary and beyond 64 bits.
def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

edges = [0, 1, -1, 2**30 - 1, 2**30, -2**30, -2**30 - 1, 2**31, -2**31, 2**32, 2**63, -2**63, 2**64, 3**50]
for a in edges:
    for b in (1, -1, 7, -7, 2**30, -2**33, 2**64 + 1):
        print(a + b, a - b, a * b, a // b, a % b, divmod(a, b), a & b, a | b, a ^ b, a < b, a == b, a >= b)

# Floor division and modulo signs, small and long.
print(-7 // 2, -7 % 2, 7 % -2, divmod(-7, 2))
print(divmod(-2**40, 3), divmod(2**40, -3), -2**40 // -3, -2**40 % -3)
print(divmod(-2**30, -1), -(-2**30), abs(-2**30), (2**30) - 1)

# Bitwise operations on negative numbers use two's complement.
print((-2**40) & 0xFF, (-2**40) | 1, (2**40) ^ -1, ~(2**40), (-2**40) >> 1, (-2**40 - 1) >> 41)
print(-1 >> 100, 5 >> 100, 1 << 31, 1 << 100, -3 << 70, (2**100) >> 99)
print(-1 << 31, -1 << 30, -2 << 30, -1 << 32, -(2**29) << 2)
print((-2**70) & (2**70 - 1), (-2**70) | (2**69), (-2**70) ^ (-2**69), ~(-2**70))

# Powers, with and without overflow.
print(2**30, 2**31, 2**62, 2**64, (-2)**63, 3**40, 7**0, 0**0, (2**100)**2)
print(2**-1, 2**-2, (-2)**-1)
show(lambda: 0**-1)
print(10**20 // 10**10, 10**20 % (10**10 + 1))

# Shift counts.
show(lambda: 1 << -1)
show(lambda: 2**40 >> -1)
show(lambda: 1 << 2**40)

# Division by zero.
show(lambda: 1 // 0)
show(lambda: 2**40 % 0)
show(lambda: divmod(2**40, 0))
show(lambda: 1 / 0)
show(lambda: 2**40 / 0)

# In-place operators.
x = 2**40
x += 1
x *= 3
x //= 2
x -= 2**41
x <<= 3
x |= 1
print(x)

# Bools act as 0 and 1; int * sequence repeats.
print(5 + True, 2**40 + True, True * 2**40, 3 * 'ab', 2 * (1, 2), 2 * [0], False * 'x')

# Hashes: a long int hashes to the low bits of its magnitude, equal values alike.
print(hash(2**40), hash(5) == hash(2**40 - 2**40 + 5), hash(-7))
d = {2**40: 'big', 7: 'seven'}
print(d[2**40], d[2**40 - 2**40 + 7])

# Operands up to 96 bits and just past, each sign: sums, products, quotients and bitwise results
# that fit a small int, 64 bits, or need up to 192 bits.
wide = [2**95 - 1, 2**95, -2**95, 2**96 - 1, -2**96 + 1, 2**96, 3**59, -3**60, 2**47 + 5, -2**31, 12345]
for a in wide:
    for b in (2**95 - 3, -2**95 + 3, 2**96 + 7, -(2**64 - 1), 2**40 + 1, -7, 3):
        print(a + b, a - b, a * b, divmod(a, b), a & b, a | b, a ^ b, a >> 47, -a >> 90)
print((2**96 - 1) * (2**96 - 1), (-2**96 + 1) * (2**96 - 1), (2**95 + 1) // -(2**95 - 1), (2**95 + 1) % -(2**95 - 1))
print(0xFFFFFFF & (268435455 * 69069 + 1), 2**96 % 7, -2**96 % 7, (2**96 - 1) // (2**48))
