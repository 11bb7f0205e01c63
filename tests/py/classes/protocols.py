# Iteration, context managers, attribute hooks and instance creation written in Python.


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n + 1


print(list(Countdown(3)))
for i in Countdown(2):
    print("tick", i)
print(sum(Countdown(4)), max(Countdown(5)), next(iter(Countdown(9))))
a, b = Countdown(2)
print(a, b)


# __iter__ returning a separate iterator (here a generator).
class Range2:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        i = 0
        while i < self.n:
            yield i
            i += 2


r = Range2(7)
print(list(r), list(r), 4 in r)


# Context managers.
class Resource:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print("enter", self.name)
        return self

    def __exit__(self, exc_type, exc, tb):
        print("exit", self.name, exc_type.__name__ if exc_type else None)
        return self.swallow


with Resource("a") as res:
    print("inside", res.name)
with Resource("b", swallow=True):
    raise ValueError("hidden")
try:
    with Resource("c"):
        raise KeyError("shown")
except KeyError as e:
    print("KeyError", e.args[0])
with Resource("outer"), Resource("inner"):
    print("both")


def leave_early():
    with Resource("returning"):
        return "returned"


print(leave_early())


# __getattr__ is asked only for names not found otherwise.
class Proxy:
    def __init__(self, target):
        self.target = target

    def __getattr__(self, name):
        print("forwarding", name)
        return getattr(self.target, name)


proxy = Proxy([3, 1, 2])
proxy.sort()
print(proxy.target, proxy.count(1), hasattr(proxy, "target"))
try:
    proxy.missing
except AttributeError as e:
    print("AttributeError")


# __setattr__ sees every store, __init__'s included; object.__setattr__ does the store.
class Logged:
    def __init__(self):
        self.a = 1

    def __setattr__(self, name, value):
        print("setattr", name, value)
        object.__setattr__(self, name, value)

    def __delattr__(self, name):
        print("delattr", name)
        object.__delattr__(self, name)


lg = Logged()
lg.b = 2
print(lg.a, lg.b)
del lg.a
print(hasattr(lg, "a"), sorted(lg.__dict__))


class Frozen:
    def __setattr__(self, name, value):
        raise AttributeError("frozen")


try:
    Frozen().x = 1
except AttributeError as e:
    print("AttributeError:", e)


# __new__ and __init__.
class Interned:
    cache = {}

    def __new__(cls, key):
        if key not in cls.cache:
            print("new", key)
            cls.cache[key] = super().__new__(cls)
        return cls.cache[key]

    def __init__(self, key):
        self.key = key


x1, x2, x3 = Interned("x"), Interned("x"), Interned("y")
print(x1 is x2, x1 is x3, x2.key)


class NotMine:
    def __new__(cls):
        return [1, 2]

    def __init__(self):
        print("never printed")


print(NotMine())


class BadInit:
    def __init__(self):
        return 5


try:
    BadInit()
except TypeError as e:
    print("TypeError:", e)


# A class body is ordinary code run in its own namespace.
class Table:
    sizes = [n * 2 for n in range(3)]
    total = 0
    for n in sizes:
        total += n
    del n


print(Table.sizes, Table.total, hasattr(Table, "n"))
