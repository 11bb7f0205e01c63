# bytes: construction, indexing by byte, repr, operators and methods.
print(bytes(), bytes(3), bytes(True), bytes([1, 2, 255]), bytes(range(3)), bytes(b'ab'), bytes('\u00e9', 'utf-8'))
print(bytes((x for x in [65, 66])), bytes(b''), bytes([]))
print(b'\x00\xff\n\t\r\\', b"it's", b'a"b\'c', b'\x7f\x80 ~')
b = b'hello'
print(len(b), b[0], b[-1], b[1:3], b[3:], b[:-2], b[9:], b[::1])
print(list(b'hi'), [x for x in b'\x00\xff'])
print(b'abc' < b'abd', b'ab' < b'abc', b'b' > b'abc', b'a' == b'a', b'a' != b'b', b'a' == 'a')
print(b'ab' + b'cd', b'ab' * 2, 2 * b'ab', b'ab' * 0, b'' + b'x', b'b' in b'abc', b'' in b'abc', 98 in b'abc')
print(bool(b''), bool(b'\x00'), hash(b'abc') == hash(b'ab' + b'c'))
print(b'a,b,,c'.split(b','), b' a  b '.split(), b'a,b,c'.rsplit(b',', 1), b'a\nb\r\n'.splitlines())
print(b'hello'.find(b'l'), b'hello'.rfind(b'l'), b'hello'.index(b'o'), b'\x80\x81'.count(b''), b'aaaa'.count(b'aa'))
print(b'-'.join([b'a', b'b']), b'xxaxx'.strip(b'x'), b'  a '.lstrip(), b'abc'.replace(b'b', b'BB'))
print(b'a-b'.partition(b'-'), b'a-b-c'.rpartition(b'-'), b'ab'.center(6), b'Ab1'.lower(), b'Ab1'.upper())
print(b'hello'.startswith(b'he'), b'hello'.endswith((b'x', b'lo')), b'123'.isdigit(), b' '.isspace(),
      b'ab'.isalpha(), b'AB'.isupper(), b'ab'.islower())
print(b'\x01\xab'.hex(), b'\x01\xab\xff'.hex(':'), repr(b''.hex()), bytes.fromhex('01 ab'), bytes.fromhex(''),
      bytes.fromhex('  0aFF  10'))
print(b'caf\xc3\xa9'.decode(), b'abc'.decode('utf-8'))
