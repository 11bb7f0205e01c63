# The iteration protocol: __iter__/__next__ classes, __getitem__-only classes, membership by
# iteration, and yield from over objects that are not generators.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration(99)
        self.n -= 1
        return self.n + 1


class Squares:
    # Only __getitem__: iteration calls it with 0, 1, 2, ... until IndexError.
    def __getitem__(self, i):
        if i >= 4:
            raise IndexError("done")
        return i * i


class Broken:
    def __getitem__(self, i):
        if i == 2:
            raise ValueError("broken at 2")
        return i


print(list(Countdown(3)))
for x in Countdown(2):
    print("loop", x)
print(list(Squares()), 9 in Squares(), 5 in Squares(), 4 not in Squares())
print(3 in range(5), 7 in range(5))
it = iter(Squares())
print(next(it), next(it), next(it), next(it))
try:
    next(it)
except StopIteration:
    print("exhausted")
try:
    list(Broken())
except ValueError as e:
    print("ValueError", e)
a, b, c, d = Squares()
print(a, b, c, d)


def delegate(source):
    result = yield from source
    print("delegate returned", result)


print(list(delegate(Countdown(2))))
print(list(delegate(iter([7, 8]))))


class Sender:
    def __init__(self):
        self.log = []

    def __iter__(self):
        return self

    def __next__(self):
        return "first"

    def send(self, value):
        if value == "stop":
            raise StopIteration("sent stop")
        return "got " + value


g = delegate(Sender())
print(next(g))
print(g.send("x"))
try:
    g.send("stop")
except StopIteration:
    print("generator finished")


def errors(f):
    try:
        f()
    except TypeError as e:
        print("TypeError", e)


errors(lambda: iter(None))
errors(lambda: "a" in None)
errors(lambda: next([1, 2]))
