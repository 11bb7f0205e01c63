# bytearray: constructors, indexing and slices (loads, stores that grow and shrink), the
# operators, append/extend, the string methods it shares with bytes, and the errors.

print(bytearray(), bytearray(3), bytearray(b"abc"), bytearray([1, 2, 255]), bytearray("ab", "utf-8"))
print(bytearray(range(3)), bytearray(memoryview(b"xy")), bytearray(bytearray(b"q")))
print(bytearray("é", "utf-8"), len(bytearray(10)))

b = bytearray(b"hello")
print(b[0], b[-1], b[1:3], b[:], b[3:1], len(b), bool(b), bool(bytearray()))
b[0] = 72
b[-1] = ord("O")
print(b)

# Slice stores grow and shrink in place.
b = bytearray(b"abc")
b[1:2] = b"xyz"
print(b)
b[0:3] = b""
print(b)
b = bytearray(b"abc")
b[1:2] = b
print(b)
b = bytearray(b"abcdef")
b[2:4] = bytearray(b"-")
b[:0] = b">>"
b[len(b):] = b"<<"
print(b)
b[1:3] = memoryview(b"ZZ")
print(b)

# append and extend.
b = bytearray()
for i in range(20):
    b.append(i)
b.extend(b"ab")
b.extend([99, 100])
b.extend(range(3))
b += b"!"
b += [33]
print(b, len(b))
b = bytearray(b"xy")
b.extend(b)
print(b)

# Operators.
print(bytearray(b"ab") + b"cd", bytearray(b"ab") + bytearray(b"c"), bytearray(b"ab") * 2, bytearray(b"ab") * 0)
b = bytearray(b"ab")
c = b
b *= 3
print(b, b is c)
b *= 0
print(b, b is c)
print(bytearray(b"a") == b"a", bytearray(b"a") == "a", b"a" == bytearray(b"a"), bytearray(b"a") != b"b")
print(bytearray(b"ab") < b"b", bytearray(b"ab") >= bytearray(b"ab"), bytearray(b"a") == [97])
print(b"b" in bytearray(b"abc"), b"bd" in bytearray(b"abc"), bytearray(b"bc") in bytearray(b"abc"))
print(list(bytearray(b"hi")), [x for x in bytearray(3)])

# Methods shared with bytes give bytearrays.
b = bytearray(b"  Hello World  ")
print(b.strip(), b.lstrip(), b.rstrip(b" d"), b.upper(), b.lower())
print(b.split(), b.split(b"o"), b.find(b"o"), b.rfind(b"o"), b.index(b"W"), b.count(b"l"))
print(b.replace(b"l", b"L"), b.startswith(b"  H"), b.endswith(b"  "), b.partition(b"o"))
print(bytearray(b",").join([b"a", bytearray(b"b")]), bytearray(b"ab").center(6))
print(bytearray(b"abc").hex(), bytearray(b"abc").decode(), bytearray.fromhex("01 ff"))
print(bytearray(b"AB").isupper(), bytearray(b"12").isdigit(), bytearray(b"a\nb").splitlines())
s = bytearray(b"same")
print(s.strip() is s, s.replace(b"x", b"y") is s, s.partition(b"?")[0] is s)

# Errors.
for expr in ["bytearray('ab')", "bytearray(2, 3)", "bytearray([256])", "bytearray([-1])",
             "bytearray(b'a')[5]", "bytearray(b'a')[0.5]", "bytearray(b'abc')[::2]", "hash(bytearray())",
             "bytearray(b'a') + 1", "bytearray(b'a') * 'x'", "bytearray(1, 2, 3, 4)"]:
    try:
        print(expr, eval(expr))
    except Exception as e:
        print(expr, type(e).__name__, e)
b = bytearray(b"abc")
for stmt in ["b[0] = 256", "b[0] = 'a'", "b[::2] = b'q'", "del b[0]", "b[0:1] = [1]", "b[0:1] = 'x'"]:
    try:
        exec(stmt)
        print(stmt, "ok")
    except Exception as e:
        print(stmt, type(e).__name__, e)
print(b)
