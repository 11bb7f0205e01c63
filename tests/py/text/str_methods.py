# The methods of str.
print('hello'.find('l'), 'hello'.rfind('l'), 'hello'.find('z'), 'hello'.find('l', 3), 'hello'.find('l', 1, 3))
print('hello'.find('', 2), 'hello'.rfind(''), 'hello'.find('o', -1), 'hello'.find('h', None, -1))
print('h\u00e9llo'.find('l'), 'h\u00e9llo'.rfind('l'), 'h\u00e9llo'.index('o'), 'h\u00e9llo'.find('l', 3))
print('abcabc'.index('c'), 'abcabc'.rindex('c'), 'abc'.find('c', 5, 1))
print('abc'.count(''), 'aaaa'.count('aa'), 'abcabc'.count('bc'), 'abcabc'.count('c', 3), '\u00e9\u00e9'.count(''))
print('hello'.startswith('he'), 'hello'.startswith('lo', 3), 'hello'.startswith(('x', 'h')),
      'hello'.endswith('lo'), 'hello'.endswith('l', 0, 4), 'hello'.endswith(('a', 'b')), 'a'.startswith(''))

print('a,b,,c'.split(','), '  a  b '.split(), 'a b c'.split(None, 1), 'a b  c  '.split(None, 1))
print('a,b,c'.split(',', 1), 'a,b,c'.split(',', 0), 'a,b,c'.split(',', -1), ''.split(), ''.split(','))
print('a--b--c'.split('--'), '  lead'.split(None, 0), 'abc'.split('abc'))
print('a,b,c'.rsplit(',', 1), 'a,b,c'.rsplit(','), 'a,b,c'.rsplit(',', 5), 'a,b,c'.rsplit(',', 0),
      ',a,'.rsplit(',', 1), 'a,,b'.rsplit(',', 1000000))
print('ab\r\ncd\n'.splitlines(), 'ab\r\ncd\n'.splitlines(keepends=True), 'a\rb\n\nc'.splitlines(),
      ''.splitlines(), 'x\n'.splitlines(True))

print(','.join(['a', 'b']), '-'.join(('x',)), ''.join([]), ', '.join(c for c in 'abc'), '\u00e9'.join('ab'))
print(repr('abc'.strip('ac')), repr('  x \t\n'.strip()), repr('aaa'.strip('a')), repr('xxay'.lstrip('x')),
      repr('yaxx'.rstrip('x')), repr('\u00e9a\u00e9'.strip('\u00e9')), repr('\u00e8\u00e9'.strip('\u00e9')))
s = 'abc'
print(s.strip() is s, s.lstrip('x') is s, s.replace('x', 'y') is s, s.replace('a', 'b', 0) is s)

print('abc'.replace('', '-'), 'aaa'.replace('a', 'b', 2), 'aaa'.replace('a', 'bb'), 'abab'.replace('ab', ''),
      '\u00e9\u00e9'.replace('', '.'), 'abc'.replace('', '-', 2), 'a.b.c'.replace('.', '::', -1))

print('a-b-c'.partition('-'), 'abc'.partition('-'), 'a-b-c'.rpartition('-'), 'abc'.rpartition('-'))

print(repr('a'.center(4)), repr('ab'.center(2)), repr('ab'.center(6)), repr('\u00e9'.center(3)), repr('a'.center(-1)))
print('Hello World 1'.lower(), 'Hello World 1'.upper())
for t in ['', ' \t', 'abc', 'ab1', '123', 'ABC', 'AbC', 'abc!', 'A1!', '1!']:
    print(repr(t), t.isspace(), t.isalpha(), t.isdigit(), t.isupper(), t.islower())
