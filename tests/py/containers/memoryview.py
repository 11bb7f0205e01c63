# memoryview: views share storage with what they view (no copies for slices), writability
# follows the viewed object, casts reinterpret the bytes, and the errors.

b = bytearray(b"abcdef")
m = memoryview(b)
print(len(m), m[0], m[-1], list(m[1:3]), bytes(m[2:]), m[1:][0])
m[0] = 65
m[1:3] = b"BC"
print(b)
b[5] = 70
print(m[5], bytes(m))

# A view of a view shares the base storage and its offset.
v = m[2:5]
w = v[1:]
w[0] = 0x64
print(b, len(v), len(w), bytes(w), memoryview(w)[0])
print(list(memoryview(v)), [x for x in w])

# Casts.
z = bytearray(8)
mz = memoryview(z)
words = mz.cast("I")
print(len(words), words[0], len(mz.cast("H")), len(mz.cast("b")))
words[1] = 0x01020304
print(z, mz.cast("h")[2], mz[4:].cast("H")[1])
mz.cast("b")[0] = -1
print(z[0])

# Read-only views of bytes and str.
r = memoryview(b"xyz")
print(bytes(r), r[1], memoryview("hé")[2], len(memoryview("hé")))
for stmt in ["r[0] = 1", "r[0:1] = b'q'", "r.cast('B')[0] = 1", "memoryview(r)[0] = 1"]:
    try:
        exec(stmt)
        print(stmt, "ok")
    except TypeError as e:
        print(stmt, "TypeError")

# Comparison and membership.
print(memoryview(b"ab") == b"ab", memoryview(b"ab") == bytearray(b"ab"), memoryview(b"ab") != b"ac")
print(b"b" in memoryview(b"abc"), bytearray(b"c") in bytearray(b"abc"))

# The hex method and conversions.
print(memoryview(b"\x01\xab").hex(), bytearray(memoryview(b"12")), bytes(memoryview(bytearray(b"34"))))

# Errors.
for expr in ["memoryview(1)", "memoryview()", "memoryview(b'ab', 1)",
             "memoryview(bytearray(3)).cast('H')", "memoryview(b'abcd').cast('Z')",
             "memoryview(b'ab')[::2]", "memoryview(b'ab')[2]", "hash(memoryview(b''))",
             "memoryview(b'a') + b'b'", "98 in memoryview(b'abc')", "memoryview(bytearray(b'ab'))[0:1] == 1"]:
    try:
        print(expr, eval(expr))
    except Exception as e:
        print(expr, type(e).__name__, e)
m = memoryview(bytearray(b"ab"))
for stmt in ["m[0:1] = b'xyz'", "m[0:2] = memoryview(bytearray(4)).cast('H')[0:1]", "del m[0]"]:
    try:
        exec(stmt)
        print(stmt, "ok")
    except Exception as e:
        print(stmt, type(e).__name__, e)
