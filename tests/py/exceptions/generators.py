# Exceptions and generators: raised inside, thrown in, closing, finally blocks on the way out,
# and StopIteration carrying the return value.


def counting():
    try:
        yield 1
        yield 2
    finally:
        print("  counting: finally")


g = counting()
print(next(g))
g.close()
print("closed; next gives StopIteration:", end=" ")
try:
    next(g)
except StopIteration:
    print("yes")


def catcher():
    while True:
        try:
            yield "ready"
        except ValueError as e:
            print("  catcher got", e)


g = catcher()
next(g)
print(g.throw(ValueError("one")))
print(g.throw(ValueError("two")))
try:
    g.throw(KeyError("not handled"))
except KeyError as e:
    print("propagated:", repr(e))


def ignores_exit():
    try:
        yield 1
    except GeneratorExit:
        yield 2


g = ignores_exit()
next(g)
try:
    g.close()
except RuntimeError as e:
    print("RuntimeError:", e)


def raises_inside():
    yield 1
    raise ValueError("inside")


try:
    for v in raises_inside():
        print("value", v)
except ValueError as e:
    print("from the generator:", e)


def returns():
    yield 1
    return 42


def delegate():
    result = yield from returns()
    print("  yield from gave", result)
    return result + 1


g = delegate()
next(g)
try:
    next(g)
except StopIteration as e:
    print("StopIteration value:", e.value, e.args)


def handles_in_finally():
    try:
        yield 1
    finally:
        try:
            raise KeyError("in finally")
        except KeyError:
            print("  handled inside finally")


g = handles_in_finally()
next(g)
g.close()
print("closed cleanly")


def context_across_yield():
    try:
        raise ValueError("outer")
    except ValueError:
        yield "in handler"
        raise TypeError("after yield")


g = context_across_yield()
print(next(g))
try:
    next(g)
except TypeError as e:
    print("context:", type(e.__context__).__name__, e.__context__)

# a generator that is running can't be resumed from inside itself


def reentrant():
    yield next(me)


me = reentrant()
try:
    next(me)
except ValueError as e:
    print("ValueError:", e)
