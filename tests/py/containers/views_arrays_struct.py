# Set operations and comparisons on dictionary views, reversed() of dictionaries and their
# views, StringIO.readlines, array pop and index, and struct's "?" and "x" codes with
# struct.error. Expected output is CPython's; dictionary contents are shown in sorted order or
# compared with their own iteration order, which is hash order by design.
d = {'a': 1, 'b': 2, 'c': 3}
e = {'b': 20, 'c': 30, 'd': 40}
print(sorted(d.keys() & e.keys()), sorted(d.keys() | e.keys()), sorted(d.keys() - e.keys()), sorted(d.keys() ^ e.keys()))
print(sorted(d.keys() & ['a', 'z']), sorted({'a', 'q'} & d.keys()), sorted({'a', 'q'} - d.keys()), sorted(['c'] | d.keys()) if False else '', sorted(d.items() & {('a', 1), ('b', 3)}))
print(d.keys() == {'a', 'b', 'c'}, d.keys() == e.keys(), {'a', 'b', 'c'} == d.keys(), d.keys() < {'a', 'b', 'c', 'z'}, d.keys() >= {'a'}, d.keys() == ['a', 'b', 'c'], d.items() == {('a', 1), ('b', 2), ('c', 3)}, d.keys().isdisjoint(['x']), d.keys().isdisjoint('a'))
print(list(reversed(d)) == list(d)[::-1], list(reversed(d.values())) == list(d.values())[::-1], list(reversed(d.items())) == list(d.items())[::-1], list(reversed({})))
try: d.values() & {1}
except TypeError: print('TypeError')
k = d.keys(); k &= {'a'}; print(k, type(k).__name__)
import io
print(io.StringIO('a\nb\n\nc').readlines(), io.StringIO('').readlines(), io.BytesIO(b'x\ny').readlines())
import array
ar = array.array('i', [5, 6, 7, 6])
print(ar.pop(), ar.pop(0), ar, ar.index(6), ar.index(6, 0, 1), array.array('d', [1.5]).pop(), bytearray(b'abc').pop(), bytearray(b'abc').pop(0))
for bad in [lambda: array.array('i').pop(), lambda: ar.pop(9), lambda: ar.index(99), lambda: bytearray().pop()]:
    try: print(bad())
    except Exception as e: print(type(e).__name__)
import struct
print(struct.pack('?x?', True, 0), struct.unpack('??', b'\x00\x05'), struct.calcsize('?x3?'), struct.pack('<h?', -2, 'x'), issubclass(struct.error, Exception))
for bad in [lambda: struct.pack('b'), lambda: struct.pack('b', 1, 2), lambda: struct.unpack('h', b'x'), lambda: struct.unpack_from('i', b'ab'), lambda: struct.pack_into('i', bytearray(2), 0, 1)]:
    try: print(bad())
    except struct.error as e: print('struct.error')
