# int() construction, literals, text in bases, and the byte conversions.
def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

print(int(), int(' -12 '), int('+7'), int('0x1f', 16), int('0x1f', 0), int('0o17', 0), int('0b101', 0))
print(int('00', 0), int('1_000'), int('1_000_000_000_000'), int('zz', 36), int('-ZZ', 36))
print(int('123456789012345678901234567890'), int('-ffffffffffffffffffff', 16))
print(int(2.5), int(-2.5), int(float(2**40)), int(-1e10), int(True), int(2**70))
print(int(b' 42 '), int(b'ff', 16))
show(lambda: int('0x1f'))
show(lambda: int('012', 0))
show(lambda: int(''))
show(lambda: int('12', 1))
show(lambda: int('12', 37))
show(lambda: int('1 2'))
show(lambda: int(None))
show(lambda: int(float('inf')))
show(lambda: int(float('nan')))
show(lambda: int([]))

class Number:
    def __int__(self):
        return 42

print(int(Number()))

# Literals.
print(0x7fffffff, 0xffffffffffffffff, 0o777, 0b1010, 1_000_000)
print(-1073741824, 1073741823, 1073741824)

# Text in bases, with and without prefixes.
print(bin(5), bin(-3), bin(2**33), oct(8), oct(-2**40), hex(255), hex(-255), hex(2**64))
print(str(2**100), repr(-2**100), '%d' % 2**70, '%x' % 2**70, '{:,}'.format(2**40), '{:_x}'.format(2**40))

# Bytes.
print((1000).to_bytes(2, 'little'), (1000).to_bytes(2, 'big'), (-1).to_bytes(2, 'big', signed=True))
print((2**64 - 1).to_bytes(8, 'little'), (-2**63).to_bytes(8, 'big', signed=True), (0).to_bytes(0, 'big'))
print((200).to_bytes(1, 'big'), (2**40).to_bytes(6, 'little'))
show(lambda: (256).to_bytes(1, 'big'))
show(lambda: (-1).to_bytes(1, 'big'))
show(lambda: (128).to_bytes(1, 'big', signed=True))
show(lambda: (2**64).to_bytes(8, 'big'))
show(lambda: (1).to_bytes(-1, 'big'))
print(int.from_bytes(b'\x01\x00', 'little'), int.from_bytes(b'\x01\x00', 'big'))
print(int.from_bytes(b'\xff' * 8, 'big'), int.from_bytes(b'\xff' * 9, 'little'), int.from_bytes(b'', 'big'))
show(lambda: int.from_bytes(b'\x01', 'big', signed=True))
show(lambda: int.from_bytes(b'\x01', 'middle'))

# bit_length.
print((0).bit_length(), (1).bit_length(), (-2**30).bit_length(), (2**40).bit_length(), (-2**64).bit_length())
