# str: length and indexing by character, slicing, iteration, repr, operators.
s = 'a\u00e9\u20ac\U0001f600'
print(len(s), len(s.encode()))
print(s[0], s[1], s[2], s[3], s[-1], s[-4])
print(s[1:], s[:2], s[1:3], s[-2:], s[:-3], s[5:], repr(s[3:1]), repr('abc'[5:]))
print(s[None:2], s[1:None])
print([c for c in s])
print(list('hé!'))

# repr picks the quote and escapes what can't be shown
for t in ["it's", 'a"b\'c', 'say "hi"', 'back\\slash', '\n\r\t', '\x00\x1f\x7f', '\x00\u00e9',
          '\u00a0\u00ad', '\u2028\u2029\u200b', 'ok']:
    print(repr(t))

# comparison is by code point
print('abc' < 'abd', 'ab' < 'abc', 'b' > 'abc', 'a' <= 'a', 'z' >= 'za', '\u00e9' > 'z')
print('abc' == 'ab' + 'c', 'abc' != 'abd')

# concatenation, repetition, membership
print('ab' + 'cd', 'ab' * 3, 3 * 'ab', repr('ab' * 0), repr('ab' * -2))
x = 'ab'
x += 'c'
x *= 2
print(x)
print('b' in 'abc', 'bd' in 'abc', '' in 'abc', '\u20ac' in s)
print(hash('abc') == hash('ab' + 'c'))
print(bool(''), bool('a'))

# construction
print(repr(str()), str(12), str(-1.5), str(None), str([1, 'a']), str('text'))
print(str(b'abc', 'utf-8'), str(b'\xc3\xa9', 'utf-8'), repr(str(b'', 'utf-8')))
print(b'caf\xc3\xa9'.decode(), 'caf\u00e9'.encode(), 'x'.encode('ascii'))
