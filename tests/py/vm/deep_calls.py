# Deep Python calls: a few hundred levels of plain functions, methods, closures and keyword
# calls work; exceptions, finally blocks, with blocks, returns and globals cross many levels of
# Python calls correctly; recursion past the frame stack is a RuntimeError, after which the
# program carries on and can go deep again.


def count_down(n):
    return 0 if n == 0 else 1 + count_down(n - 1)


def by_keyword(n, acc=0):
    return acc if n == 0 else by_keyword(n=n - 1, acc=acc + 1)


class Node:
    def __init__(self, child):
        self.child = child

    def depth(self):
        total = 1
        for c in self.child:
            total += c.depth()
        return total


def chain(n):
    node = Node([])
    for _ in range(n - 1):
        node = Node([node])
    return node


def make_walker():
    def walk(n):
        return n if n == 0 else walk(n - 1) + 1

    return walk


print("plain", count_down(300))
print("keyword", by_keyword(300))
print("method", chain(300).depth())
print("closure", make_walker()(300))


# An exception raised deep down passes through finally and with blocks on its way up, in
# order, and is caught where a handler waits.
trail = []


class Guard:
    def __init__(self, n):
        self.n = n

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        trail.append("exit %d" % self.n)


def dive(n, catch_at):
    if n == 0:
        raise ValueError("bottom")
    try:
        if n % 50 == 0:
            with Guard(n):
                return dive(n - 1, catch_at)
        return dive(n - 1, catch_at)
    except ValueError as e:
        if n != catch_at:
            raise
        trail.append("caught %s at %d" % (e, n))
        return -n
    finally:
        if n % 40 == 0:
            trail.append("finally %d" % n)


print(dive(250, 120), trail)


# return from inside try/finally at every level, and a finally that replaces the value
def nested_finally(n):
    try:
        if n == 0:
            return "deep"
        return nested_finally(n - 1)
    finally:
        if n == 200:
            trail.append("left %d" % n)


trail = []
print(nested_finally(250), trail)


def overriding(n):
    try:
        return overriding(n - 1) if n else 0
    finally:
        if n == 3:
            return "replaced"


print(overriding(100))


# Globals follow the function: a function of another module sees that module's globals at any
# depth and while an exception passes back, and the caller's are back afterwards.
with open("/deep_helper.py", "w") as f:
    f.write("name = 'helper'\n"
            "def who(n):\n"
            "    return name if n == 0 else who(n - 1)\n"
            "def boom(n):\n"
            "    if n == 0:\n"
            "        raise ValueError(name)\n"
            "    return boom(n - 1)\n")
import deep_helper

name = "main"


def through_main(n):
    return deep_helper.who(n) + "/" + name


print(through_main(200), name)
try:
    deep_helper.boom(200)
except ValueError as e:
    print("ValueError", e, name)


# generators and Python calls interleave: a generator calls functions, a function drives a
# generator
def gen(n):
    for i in range(n):
        yield count_down(i)


def consume(n):
    return sum(gen(n)) if n < 3 else consume(n - 1)


print(list(gen(5)), consume(250))


# Recursion past the frame stack is a RuntimeError; everything it unwound is released, so deep
# calls work again afterwards, as many times as it happens.
def endless(n):
    return endless(n + 1)


for attempt in range(3):
    try:
        endless(0)
    except RuntimeError as e:
        print("RuntimeError", e)
print("again", count_down(300))


# wrong arguments raise in the caller, which can handle them at any depth
def wrong(n):
    if n == 0:
        return count_down(1, 2)
    try:
        return wrong(n - 1)
    except TypeError:
        return "TypeError at %d" % n


print(wrong(200))


# Recursion that goes through native code on its way (a class call, an operator method, *args,
# a key function) nests the interpreter on the machine stack, whose check stops it first.
class Builder:
    def __init__(self, n):
        self.inner = Builder(n + 1)


class Indexer:
    def __getitem__(self, n):
        return self[n + 1]


def starred(*args):
    return starred(*args)


def keyed(n):
    return sorted([n, n + 1], key=keyed)


for name, run in [("class call", lambda: Builder(0)), ("operator", lambda: Indexer()[0]),
                  ("star args", lambda: starred(1)), ("key function", lambda: keyed(0))]:
    try:
        run()
    except RuntimeError as e:
        print(name, e)
print("still", count_down(300))
