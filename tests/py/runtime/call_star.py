# Calls with * and ** unpacking: every kind of iterable and mapping, in order, and the errors.
def f(*args, **kw):
    return args, sorted(kw.items())


def gen(n):
    for i in range(n):
        yield i


class Mapping:
    # Not a dict: read through keys() and __getitem__.
    def keys(self):
        return ["a", "b"]

    def __getitem__(self, key):
        return key * 2


print(f(*[1, 2], *(3,), **{"k": 4}))
print(f(0, *[], *(), **{}))
print(f(*gen(3), 9, *gen(2)))
print(f(*range(40))[0][-3:])
print(f(*"ab", *{7: 0}))
print(f(0, **Mapping(), z=1))
print(f(a=1, **{"b": 2}, c=3))
key = "".join(["dyn", "amic"])
print(f(**{key: 1}))


class C:
    def m(self, *args, **kw):
        return self.name, args, kw

    name = "c"


obj = C()
print(obj.m(*[1, 2], **{"x": 3}))
print(C.m(obj, *(4,)))


def errors(call):
    try:
        call()
    except Exception as e:
        print(type(e).__name__, e)


errors(lambda: f(**{1: 2}))
errors(lambda: f(*None))
errors(lambda: f(**{"a": 1}, a=2))


def g(a, b):
    return a + b


errors(lambda: g(*[1, 2, 3]))
print(g(*[1], **{"b": 2}))
