# str.format and f-strings: fields, conversions and the format mini-language.
print('{} and {}'.format(1, 'two'), '{1}{0}{1}'.format('a', 'b'), '{x}-{y}'.format(x=1, y=[2]))
print('{{}} {{{}}}'.format(5), '{!r} {!s} {}'.format('q', 'q', None), '{:}'.format(None))
print('{:{}}|'.format('x', 3), '{:{}{}}|'.format(7, '>', 4), '{0:{1}}|'.format('ab', 5))
print('{:>6}|{:<6}|{:^6}|{:*^7}|{:6}|{:6}|'.format('ab', 'ab', 'ab', 'ab', 'ab', 12))
print('{:.2}|{:>5.1}|{:.0}|'.format('abc', 'xyz', 'abc'))
print('{:+}|{: }|{:-}|{:+}|{:=+6}|{:06}|{:x<4}|'.format(5, 5, -5, -5, 5, -42, 7))
print('{:#x}|{:#X}|{:x}|{:#o}|{:o}|{:#b}|{:b}|{:08b}|{:#010x}|'.format(255, 255, 255, 8, 8, 5, 5, 5, 255))
print('{:,}|{:_}|{:08,}|{:_x}|{:,}|{:>12,}|'.format(1234567, 1234567, 1234, 0xabcdef, -1000, 98765))
print('{:c}|{:c}|{:d}|{:d}|{:5}|{:n}|'.format(65, 233, True, False, True, 42))
print('{:f}|{:.2f}|{:08.3f}|{:+.1f}|{:e}|{:.2E}|{:%}|{:.1%}|'.format(1.5, 2.75, -3.14159, 2.375, 12345.678, 0.000123, 0.5, 0.25))
print('{:g}|{:G}|{:g}|{:>6}|{:.3}|{:n}|{:f}|{:.1%}|'.format(100000.0, 1e-10, 0.0001, 1.0, 2.0, 2.5, 3, 1))
print('{!s:>5}|{!r:^7}|'.format(None, 'a'), '{0}{0!r}'.format('a'))
print('{:>3}{:<3}|'.format('\u00e9', '\u20ac'), '{:.1}'.format('\u00e9\u00e0'))
big = 1234567890 * 1000000000 * 1000000000 + 123
print('{}|{:x}|{:,}|{:>35}|'.format(big, big, big, -big))

x, name, items = 42, 'kx', [1, 2]
print(f'{x}', f'{x:>5}', f'{x!r}', f'{name!r:>6}', f'{x:#x}', f'{x * 2}', f'{items[1]}', f'{{x}}')
print(f'{name}={x:04d}, {len(items)} items', f'{x:{x // 10}}|', f"{'nested'}", f'{3.5:.1f}')
print(f'up {x}', f'' + f'a' 'b' f'{x}')
