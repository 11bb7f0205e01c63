# Binding: functions become bound methods through instances, static methods never bind, class
# methods bind to the class; bound methods compare equal when function and self are the same;
# __call__ makes instances callable.


class Counter:
    total = 0

    def __init__(self, start):
        self.n = start

    def step(self, by=1):
        self.n += by
        return self.n

    @staticmethod
    def describe(x):
        return "static %r" % (x,)

    @classmethod
    def create(cls, start):
        cls.total += 1
        return cls(start)


c = Counter(1)
print(c.step(), c.step(5), Counter.step(c, 10), Counter.step(c, by=2))
bound = c.step
print(bound(), bound.__name__)
print(c.step == c.step, c.step == Counter(0).step)
print(Counter.describe(1), c.describe(2))
d = Counter.create(7)
print(type(d).__name__, d.n, Counter.total)


class SubCounter(Counter):
    pass


e = SubCounter.create(3)
print(type(e).__name__, SubCounter.total, Counter.total)
print(e.create(0).n, type(e.create(0)).__name__)


# Functions stored on the instance don't bind.
def free(x=None):
    return "free %r" % (x,)


c.f = free
print(c.f(), c.f("arg"))

# Functions added to the class later bind like the others.
Counter.double = lambda self: self.n * 2
print(c.double())

# Built-in functions stored in a class stay plain functions.


class Tools:
    length = len


print(Tools().length("abc"))


# __call__.
class Adder:
    def __init__(self, n):
        self.n = n

    def __call__(self, x, *rest, scale=1):
        return (self.n + x + sum(rest)) * scale


add = Adder(10)
print(add(1), add(1, 2, 3), add(1, scale=2), callable(add), callable(Counter(0)))
try:
    Counter(0)()
except TypeError as e:
    print("TypeError:", e)

# Methods see class attributes through self; instance attributes hide them.
class Config:
    level = 1

    def get(self):
        return self.level


cfg = Config()
print(cfg.get())
cfg.level = 2
print(cfg.get(), Config.level)
del cfg.level
print(cfg.get())
