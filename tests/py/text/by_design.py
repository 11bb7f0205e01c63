# Where text handling differs from CPython by design: ASCII-only character classes and case,
# encodings that are always UTF-8, the centring rule, integer precision, single-precision floats.
print(repr('ab'.center(7)), repr(b'ab'.center(5)))
print('\u00e9a'.upper(), '\u00c9'.lower(), '\u00e9'.isalpha(), '\u0663'.isdigit(), '\u00c9A'.isupper())
print(str(b'abc', 'anything'), str(b'\xc3\xa9', 'latin-1', 'strict'), '\u00e9'.encode('ascii'), b'x'.decode('cp1252'))
print(bytes('\u00e9', 'latin-1'), 'abc'.encode('utf-16'))
print('{:.3}|{:8.2}|'.format(12345, 7))
print('{}|{!r}|{:.2f}'.format(0.1, 1 / 3, 2.5))
print('%s|%d' % (0.1, 2 ** 40), '{:e}'.format(1e38))
print(b'%s|%s' % ('text', 5), b'{}'.format('x'))
print('\u00e9lan vital'.title(), '\u00e9t\u00e9'.capitalize(), '\u00c9a'.swapcase(), '\u00e9'.isalnum(), 'ab'.center(5, '*'))
