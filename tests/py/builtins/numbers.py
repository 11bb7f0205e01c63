# abs, divmod, pow, round and the base conversions.
def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

# For errors whose message belongs to another part of the system: only the type.
def kind(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__)

print(abs(-3), abs(3), abs(-2.5), abs(-(2**40)), abs(True))
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(2**40, 7))
kind(lambda: divmod(1, 0))
print(pow(2, 10), pow(2, -1), pow(-2, 31), pow(2, 0.5))
show(lambda: pow(2, 3, 5))

# Integers: halves go to the even multiple; non-negative places leave the int alone.
print(round(7), round(7, 2), round(-7, 0))
print(round(25, -1), round(35, -1), round(15, -1), round(-25, -1), round(-35, -1), round(24, -1))
print(round(150, -2), round(250, -2), round(251, -2), round(2**40 + 5, -1))
print(type(round(5, -1)).__name__)
# Floats: without places an int (halves to even), with places a float.
print(round(2.5), round(3.5), round(-0.5), round(-1.5), round(0.4), round(-2.6))
print(type(round(2.5)).__name__, type(round(2.5, 0)).__name__)
print(round(1.2345, 2), round(2.5, 0), round(125.0, -1), round(-1.25, 1))
print(round(1.5, None), round(True), round(False, 1))
kind(lambda: round(float('inf')))
kind(lambda: round(float('nan')))
kind(lambda: round('1'))
kind(lambda: round(1.5, 'x'))

print(bin(5), bin(0), bin(-3), bin(2**33))
print(hex(255), hex(0), hex(-255), hex(2**40))
print(oct(8), oct(0), oct(-8))
kind(lambda: hex(1.5))
print(hash(5) == hash(5), hash(-1) == hash(-1), hash('abc') == hash('abc'))
kind(lambda: hash([]))
