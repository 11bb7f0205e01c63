# chr, ord, repr and print.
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

print(chr(65), chr(0x20ac), chr(0x1f600) == '\U0001f600', len(chr(0x10ffff)), chr(0) == '\x00')
show(lambda: chr(-1))
show(lambda: chr(0x110000))
kind(lambda: chr('a'))
print(ord('A'), ord('€'), ord('\U0001f600'), ord(b'A'), ord(b'\xff'))
show(lambda: ord('ab'))
show(lambda: ord(''))
show(lambda: ord('€€'))
show(lambda: ord(b'ab'))
show(lambda: ord(65))

print(repr(1), repr('a\n'), repr([1, 'x']), repr(None), repr(b'\x00'))

print(1, 2, sep='-', end='!\n')
print('a', 'b', sep='')
print()
print(end='')
print('x', end=b'\n')
print(1, 'two', [3], None)
show(lambda: print(sep=None))
show(lambda: print(end=5))
kind(lambda: print(1, sepp=' '))

# A file is anything with a write method.
class Collect:
    def __init__(self):
        self.parts = []
        self.flushed = 0
    def write(self, s):
        self.parts.append(s)
    def flush(self):
        self.flushed += 1
out = Collect()
print('a', 1, sep=',', end=';', file=out)
print('b', file=out, flush=True)
print(''.join(out.parts).replace('\n', '|'), out.flushed)
print('to stdout', file=None)
kind(lambda: print('x', file=5))
