# Classes derived from built-in types: the native object behind the instance answers the
# operators and methods the class doesn't define itself.


class Stack(list):
    def push(self, x):
        self.append(x)
        return self

    def peek(self):
        return self[-1]


s = Stack([1, 2])
s.push(3).push(4)
print(s, len(s), s.peek(), s[0], s[1:3], type(s).__name__)
print(isinstance(s, list), isinstance(s, Stack), s == [1, 2, 3, 4], 3 in s)
same = s
s += [5]
print(type(s).__name__, s is same, s)
print(list(s), [x * 2 for x in s], sorted(s, reverse=True), sum(s))
s.sort(reverse=True)
del s[0]
print(s, s.pop(), s)


class Counting(dict):
    def add(self, key):
        self[key] = self.get(key, 0) + 1


c = Counting()
for word in ["a", "b", "a"]:
    c.add(word)
print(sorted(c.items()), len(c), "a" in c, c["a"])


class Meters(int):
    def describe(self):
        return "%d m" % self


m = Meters(12)
print(m + 1, 1 + m, m * 2, -m, m == 12, m < 13, int(m), m.describe(), isinstance(m, int))


class Name(str):
    def shout(self):
        return self.upper() + "!"


n = Name("tarn")
print(n, repr(n), len(n), n + "well", n.shout(), n.startswith("ta"), n == "tarn")


class Pair(tuple):
    def first(self):
        return self[0]


p = Pair((7, 8))
print(p, len(p), p.first(), p[1], list(p))


# The native object made in __init__ by super().__init__(), or after __init__ returns.
class Tagged(list):
    def __init__(self, items, tag):
        super().__init__(items)
        self.tag = tag


t = Tagged([1, 2], "x")
print(t, t.tag)


class Late(list):
    def __init__(self, items):
        self.made = True


late = Late([3, 4])
print(late, late.made)


# Native methods used before super().__init__() raise.
class Early(list):
    def __init__(self):
        self.append(1)


try:
    Early()
except NotImplementedError as e:
    print("NotImplementedError:", e)


# Exceptions.
class AppError(Exception):
    pass


class CodeError(AppError):
    def __init__(self, code):
        super().__init__("code %d" % code)
        self.code = code


try:
    raise CodeError(42)
except AppError as e:
    print(type(e).__name__, e, e.code, e.args, isinstance(e, Exception))

try:
    raise AppError("plain", 2)
except Exception as e:
    print(type(e).__name__, e.args)


class Quiet(ValueError):
    def __init__(self, a, b):
        self.pair = (a, b)


try:
    raise Quiet(1, 2)
except ValueError as e:
    print(e.pair, e.args)


class Custom(Exception):
    def __str__(self):
        return "custom text"


print(str(Custom("x")))


# super().__new__ of a class with a native base makes the native object from its arguments.
class Point(tuple):
    def __new__(cls, x, y):
        return super().__new__(cls, (x, y))

    def swapped(self):
        return Point(self[1], self[0])


pt = Point(1, 2)
print(pt, pt.swapped(), type(pt.swapped()).__name__, len(pt))


class Scaled(int):
    def __new__(cls, v):
        return super().__new__(cls, v * 10)


print(Scaled(4), Scaled(4) + 1, type(Scaled(4)).__name__)


class Upper(str):
    def __new__(cls, text):
        obj = super().__new__(cls, text.upper())
        obj.original = text
        return obj


up = Upper("abc")
print(up, up.original, len(up))
