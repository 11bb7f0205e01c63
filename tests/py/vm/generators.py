# Generators: iteration, return values, send, throw, close and yield from delegation.

def count(n):
    for i in range(n):
        yield i
    return "done"


print(list(count(4)))

# the return value ends a for loop normally and becomes StopIteration's value
g = count(2)
for v in g:
    pass
try:
    g.send(None)
except StopIteration as e:
    print("finished again, value", e.value)


def returns_five():
    yield 1
    return 5


g = returns_five()
print(next(g))
try:
    g.send(None)
except StopIteration as e:
    print("StopIteration value", e.value)
try:
    next(g)
except StopIteration as e:
    print("exhausted", e.value)

# send delivers a value to the paused yield


def accumulate():
    total = 0
    while True:
        got = yield total
        if got is None:
            return total
        total += got


acc = accumulate()
print(next(acc), acc.send(3), acc.send(4))
try:
    acc.send(None)
except StopIteration as e:
    print("total", e.value)

# a just-started generator only takes None
g = accumulate()
try:
    g.send(1)
except TypeError as e:
    print("TypeError:", e)

# throw raises at the paused yield; the generator may handle it and go on


def resilient():
    while True:
        try:
            yield "ok"
        except ValueError as e:
            yield "handled " + str(e)


r = resilient()
print(next(r), r.throw(ValueError("bad")), next(r))
try:
    r.throw(KeyError("unhandled"))
except KeyError as e:
    print("propagated", repr(e))

# throw(type, value) uses the value
g = resilient()
next(g)
print(g.throw(ValueError, ValueError("from value")))

# close runs finally blocks; ignoring GeneratorExit is an error


def closable():
    try:
        yield 1
        yield 2
    finally:
        print("cleanup")


c = closable()
print(next(c))
print(c.close())
print(c.close())


def stubborn():
    try:
        yield 1
    finally:
        yield 2


s = stubborn()
next(s)
try:
    s.close()
except RuntimeError as e:
    print("RuntimeError:", e)

# StopIteration raised inside a generator body becomes RuntimeError


def leaks():
    yield 1
    raise StopIteration


try:
    list(leaks())
except RuntimeError as e:
    print("RuntimeError:", e)

# yield from: values, the return value, send and throw pass through


def inner():
    got = yield "inner-1"
    print("inner got", got)
    try:
        yield "inner-2"
    except KeyError:
        print("inner caught KeyError")
        yield "inner-3"
    return "inner result"


def outer():
    result = yield from inner()
    print("outer got", result)
    yield "outer-end"


o = outer()
print(next(o))
print(o.send("hello"))
print(o.throw(KeyError))
print(next(o))

# close passes through yield from and closes both


def inner_closing():
    try:
        yield 1
    finally:
        print("inner closed")


def outer_closing():
    try:
        yield from inner_closing()
    finally:
        print("outer closed")


oc = outer_closing()
next(oc)
oc.close()

# yield from a plain iterable
def chain(*iterables):
    for it in iterables:
        yield from it


print(list(chain([1, 2], (3,), "ab", range(2))))

# generator expressions are lazy and see their loop variable
ge = (x * x for x in range(5) if x % 2 == 0)
print(next(ge), list(ge))

# a running generator can't be resumed from inside itself


def reentrant():
    yield me.send(None)


me = reentrant()
try:
    next(me)
except ValueError as e:
    print("ValueError:", e)
