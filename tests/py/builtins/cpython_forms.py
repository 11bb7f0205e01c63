# Built-in functions in the forms CPython programs use: pow with a modulus, format, ascii, vars,
# next with a default, iter with a sentinel, sum's start keyword, print's None separators,
# isinstance and issubclass with nested tuples, and divmod and round checked against CPython.
# Expected output is CPython's.


def attempt(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__


print("pow")
print([pow(3, 4, 5), pow(3, -1, 7), pow(-3, 3, 7), pow(2, 100, 10**9 + 7), pow(2, 3, -5), pow(-2, 3, -5),
       pow(True, 2, 3), pow(5, 0, 1), pow(7, 0, 5), pow(0, 0, 3), pow(2**70, 2**65, 97), pow(-2, -3, 11),
       pow(3, -2, -7), pow(12345678901234567890, -1, 2**61 - 1), pow(2, 3, None), pow(2, -1)])
print([attempt(f) for f in [lambda: pow(3, 4, 0), lambda: pow(2, -1, 4), lambda: pow(0, -1, 5),
                            lambda: pow(2.0, 3, 5), lambda: pow(2, 3, "x"), lambda: pow(2, 3.0, 5),
                            lambda: pow(2, 3, 4, 5), lambda: pow(2)]])

print("format")
print([format(3.5, ">6"), format(42, "08b"), format("ab", "^6"), format(255, "x"), format(255, "#X"),
       format(1234567, ","), format(None), format([1, "a"]), format(12, ""), format(-7, "+d"), format(True, "d"),
       format(0.25, "%"), format("x", "*<3"), format(2**70, "_")])
print([attempt(f) for f in [lambda: format(1, "q"), lambda: format(1, 5), lambda: format("a", "d"),
                            lambda: format(None, ">5"), lambda: format()]])

print("ascii")
print(ascii("é€😀\n"), ascii([1, "ü", ("\x7f",)]), ascii(b"\xff"), ascii("plain"), ascii("\u00a0\u2028"))


class Point:
    def __init__(self):
        self.x = 1
        self.y = 2


print("vars")
print(sorted(vars(Point()).items()), "Point" in vars(), vars() is globals())
print([attempt(f) for f in [lambda: vars(5), lambda: vars(1, 2)]])

print("next and iter")
it = iter([1])
print(next(it, "d"), next(it, "d"), next(it, None), attempt(lambda: next(it)))
data = [1, 2, 3, 0, 4]
print(list(iter(data.pop, 3)), data)
seven = iter(lambda: 7, 7)
print(list(seven), list(seven))
calls = []
counter = iter(lambda: calls.append(1) or len(calls), 4)
print(list(counter), next(counter, "done"), len(calls))
print([attempt(f) for f in [lambda: iter(5, 1), lambda: next(5), lambda: next(iter([]), 1, 2), lambda: iter()]])

print("sum")
print([sum([1, 2], start=10), sum([[1], [2]], start=[]), sum(range(5), 3), sum((0.5, 0.25))])
print([attempt(f) for f in [lambda: sum(iterable=[1]), lambda: sum([1], 2, 3),
                            lambda: sum([1], begin=2)]])

print("print")
print(1, 2, sep=None, end=None)
print("a", "b", sep=None)
print("x", end=None)
print(attempt(lambda: print(1, sep=5)))

print("isinstance")
print([isinstance(1, (str, (int, float))), isinstance(1, ((((bool,),),), (str,))), issubclass(bool, ((str,), (int,))),
       isinstance(1, ()), isinstance(1, (int, "x")), isinstance("s", ((), (((),),))), issubclass(int, (object,))])
print([attempt(f) for f in [lambda: isinstance(1, (str, (1,))), lambda: issubclass(1, (int,)),
                            lambda: isinstance(1, [int])]])

print("divmod and round")
print([divmod(7, -2), divmod(-7, 2), divmod(2**40, -3), divmod(-2**40, 3), divmod(-7.5, 2), divmod(7, 0.5),
       divmod(True, 2), divmod(-0.0, 1)])
print([round(2.5), round(3.5), round(-0.5), round(-1.5), round(25, -1), round(35, -1), round(15, -1), round(7, 2),
       round(-25, -1), round(0.125, 2), round(0.375, 2), round(2**40 + 5, -1), round(1.5, None), round(True),
       round(-7.0), round(2.0**40) == 2**40, round(-2.0**31)])
print([attempt(f) for f in [lambda: divmod(1, 0), lambda: divmod(1.0, 0), lambda: round("a"),
                            lambda: round(1.5, "x"), lambda: divmod("a", 1), lambda: round(float("inf")),
                            lambda: round(float("nan"))]])
