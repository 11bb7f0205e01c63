# Exception objects: arguments, str and repr, the attributes of OSError, StopIteration and
# SystemExit, the built-in hierarchy, and classes derived from exception types.
for args in ((), ("x",), ("x", 2), (None,)):
    e = ValueError(*args)
    print(args, "str:", str(e), "repr:", repr(e), "args:", e.args)

try:
    ValueError(x=1)
except TypeError as e:
    print("TypeError:", e)

# OSError prints the text of a known error number
for args in ((2,), (2, "x"), (11,), (999,), (13, "denied", "f.txt"), ("plain",), ()):
    e = OSError(*args)
    print(repr(str(e)), e.errno, e.strerror, e.filename)
print(OSError(5, "io", "a", 0, "b").filename2)
print(str(TimeoutError(2)), TimeoutError(2).errno, TimeoutError(2).strerror)

print(StopIteration(7).value, StopIteration().value)
print(SystemExit().code, SystemExit(3).code, SystemExit(3, 4).code)


def gen():
    yield 1
    return "done"


g = gen()
next(g)
try:
    next(g)
except StopIteration as e:
    print("generator return value:", e.value)

# the hierarchy
pairs = [
    (IndexError, LookupError), (KeyError, LookupError), (ZeroDivisionError, ArithmeticError),
    (OverflowError, ArithmeticError), (NotImplementedError, RuntimeError), (BrokenPipeError, ConnectionError),
    (ConnectionError, OSError), (TimeoutError, OSError), (UnicodeError, ValueError),
    (IndentationError, SyntaxError), (KeyboardInterrupt, Exception), (SystemExit, Exception),
    (GeneratorExit, Exception), (StopIteration, Exception), (MemoryError, Exception),
    (AssertionError, Exception), (EOFError, Exception), (AttributeError, Exception), (NameError, Exception),
    (ImportError, Exception), (TypeError, Exception), (StopAsyncIteration, Exception),
    (Exception, BaseException), (KeyboardInterrupt, BaseException),
]
print(" ".join("%s<%s:%d" % (a.__name__, b.__name__, issubclass(a, b)) for a, b in pairs))


# classes derived from exception types
class AppError(Exception):
    pass


class ParseError(AppError, ValueError):
    pass


class WithInit(KeyError):
    def __init__(self, key, detail):
        super().__init__(key)
        self.detail = detail


class WithStr(Exception):
    def __str__(self):
        return "custom text"


class Mixin:
    def where(self):
        return "mixin"


class Mixed(Mixin, RuntimeError):
    pass


for cls, args in ((AppError, ("a",)), (ParseError, ("p", 1)), (WithInit, ("k", "d")), (WithStr, ()), (Mixed, ("m",))):
    try:
        raise cls(*args)
    except Exception as e:
        print(type(e).__name__, "str:", str(e), "repr:", repr(e), "args:", e.args)

try:
    raise ParseError("bad")
except ValueError as e:
    print("caught as ValueError:", isinstance(e, AppError), isinstance(e, ValueError))
try:
    raise WithInit("k", "why")
except LookupError as e:
    print("caught as LookupError:", e.detail, e.args)
try:
    raise Mixed("m")
except RuntimeError as e:
    print("mixin method:", e.where())
print(issubclass(ParseError, Exception), issubclass(Mixed, Mixin), issubclass(AppError, ValueError))


class ErrnoError(OSError):
    pass


e = ErrnoError(2, "gone")
print(e.errno, e.strerror, isinstance(e, OSError))
