# array.array: typecodes and their ranges, construction from iterables and raw bytes, growth,
# slices, the operators (with the comparison rules of the typecodes), and the errors.
from array import array
import array as array_module

print(array_module.__name__, array_module.array is array)
print(array("h"), repr(array("h", [1, 2])), array("B", b"ab"), array("b", range(3)), array("f"))
print(array("h", b"\x01\x00\x02\x00"), array("i", bytearray(b"\x05\x00\x00\x00")), array("d", [1, 2.5]))
for code, values in [("b", [-128, 127]), ("B", [0, 255]), ("h", [-32768, 32767]), ("H", [65535]),
                     ("i", [-2**31, 2**31 - 1]), ("I", [2**32 - 1]), ("l", [-1]), ("L", [2**31]),
                     ("q", [-2**63, 2**63 - 1]), ("Q", [2**64 - 1]), ("f", [0.5, -1.0]), ("d", [0.25])]:
    a = array(code, values)
    print(code, list(a), len(a), bytes(a).hex())

# append and extend.
a = array("h")
for i in range(10):
    a.append(i * 1000)
a.extend([1, 2])
a.extend(array("h", [7]))
a.extend(b"\x03\x00\x04")
a += [5]
print(a, len(a), a[0], a[-1], a[2:4], a[9:100], a[5:2])
a[0] = -1
a[1:3] = array("h", [8, 9, 10])
a[-2:] = array("h")
print(a)
b = array("B", [1, 2])
b[0:1] = b"xyz"
print(b)

# Operators.
print(array("h", [1]) + array("h", [2]), array("h", [1]) + b"\x02\x00", array("b", [1, 2]) * 2, array("b", [1]) * 0)
a = array("b", [1])
c = a
a *= 3
print(a, a is c)
a *= 0
print(a, a is c, bool(a), bool(array("b", [0])))
print(array("B", [1]) < array("B", [2]), array("H", [1, 2]) == array("H", [1, 2]), array("b", [1]) == array("b", [1]))
print(array("B", b"ab") == b"ab", array("i", [1]) == [1], array("h", [1]) != array("h", [2]))
print(b"b" in array("B", b"abc"), 5 not in [array("b")])
print([x for x in array("I", [3, 4])], list(array("q", [1]))[0] == 1, array("d", [0.1])[0] == array("f", [0.1])[0])

# Errors.
for expr in ["array('x')", "array('z')", "array('')", "array(1)", "array('h', b'\\x01\\x00\\x02')",
             "array('b', [128])", "array('B', [-1])", "array('b', [1.5])", "array('f', ['a'])",
             "array('b', [1]) < array('b', [2])", "array('f', [1.0]) == array('f', [1.0])",
             "array('b', [1]) == array('h', [1])", "1 in array('b', [1])", "2.0 in array('d', [2.0])",
             "hash(array('b'))", "array('b')[0]", "array('h', [1])[0:1]", "array('b', [1, 2])[::2]",
             "array('b', [1]) + 5", "array('b', [1]) * 1.5"]:
    try:
        print(expr, eval(expr))
    except Exception as e:
        print(expr, type(e).__name__, e)
a = array("h", [1, 2])
for stmt in ["a[0] = 2**15", "a[0:1] = b'\\x01\\x00'", "a[0:1] = [1]", "del a[0]", "a[5] = 1"]:
    try:
        exec(stmt)
        print(stmt, "ok")
    except Exception as e:
        print(stmt, type(e).__name__, e)
print(a)
