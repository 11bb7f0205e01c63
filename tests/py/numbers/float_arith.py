# Float arithmetic in single precision: floor and modulo signs, powers, comparisons with ints.
def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

print(-7.5 // 2, -7.5 % 2, 7.5 % -2, 7.5 // -2, divmod(7.5, 2), divmod(-7.5, 2), divmod(7, -2.0))
print(0.0 // -1, -0.0 % 5, 6.0 % -3, 5.0 % float('inf'), -5.0 % float('inf'), -1.0 // float('inf'))
print(1 / 4, 3 / 2, 7.0 / 2, 2 ** 0.5 * 2 ** 0.5 == 2.0, 0.5 + 0.25, 1.5 * 4, 10 - 2.5)
print(2.0 ** 10, (-8.0) ** 2, (-2.0) ** 3, 4 ** 0.5, 2 ** -1, 10.0 ** -2)
print(float('inf') - float('inf'), float('inf') * 0, -float('inf'), abs(-float('inf')))
show(lambda: 1.0 / 0)
show(lambda: 1.0 // 0.0)
show(lambda: 1.0 % 0)
show(lambda: divmod(7.0, 0.0))
show(lambda: 0.0 ** -1)
show(lambda: 1.0 + None)
show(lambda: 1.0 < 'a')

# Comparisons with ints and long ints, and the NaN that equals nothing.
nan = float('nan')
print(1.0 == 1, 1 == 1.0, 2**40 == float(2**40), 0.5 < 1, 2**100 > 1e30, -2**100 < -1e30)
print(2**200 < float('inf'), 2**200 > 3e38, -2**200 > float('-inf'), 2**200 == float('inf'))
print(nan == nan, nan != nan, nan < 1, nan > 1, nan == 1, [nan] == [nan])
x = nan
print(x == x, x is x)

# Unary operations, truth and hashes.
print(-0.0, +1.5, -(1.5), abs(-2.5), bool(0.0), bool(-0.0), bool(0.1), bool(nan))
print(hash(2.0) == hash(2), hash(2.7), hash(-2.7), hash(0.0), hash(float(2**40)) == hash(2**40))
d = {2: 'two', 2**40: 'big'}
print(d[2.0], d[float(2**40)])

# Construction.
print(float(), float(3), float(True), float(2**200), float(' 1_000.5 '), float('-Infinity'), float(b'2.5'))
print(float('nan'), float('-nan'), float('inf'), float('1e3'), float('.5'), float('5.'))
show(lambda: float('1e'))
show(lambda: float('1j'))
show(lambda: float(''))
show(lambda: float(None))
show(lambda: float([]))

# Printing: the shortest text that reads back.
print(repr(0.1), 1 / 3, 1e16, 1e15, 1e-5, 1.0, 100.0, 123456789.0, 3.4e38, 1e-45, 2.5e-7)
print(str(1.5), repr(-0.0), '%e' % 1234.5, '%.3g' % 0.0001234, '%g' % 1e-5, '%F' % float('inf'))
