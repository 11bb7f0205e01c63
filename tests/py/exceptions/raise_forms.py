# The forms of raise: a class or an instance, bare re-raise, re-raising a caught exception,
# raise ... from, raise ... from None, and objects that are no exceptions.


def catch(fn):
    try:
        fn()
    except BaseException as e:
        return e
    return None


def raise_class():
    raise KeyError


def raise_instance():
    raise KeyError("k", 2)


for fn in (raise_class, raise_instance):
    e = catch(fn)
    print(fn.__name__, type(e).__name__, e.args)


def bare_reraise():
    try:
        raise ValueError("again")
    except ValueError:
        raise


e = catch(bare_reraise)
print("bare raise:", type(e).__name__, e)

saved = catch(raise_instance)


def reraise_saved():
    raise saved


print("same object re-raised:", catch(reraise_saved) is saved)


def no_active():
    raise


e = catch(no_active)
print("nothing to re-raise:", type(e).__name__, e)


def from_cause():
    try:
        1 // 0
    except ZeroDivisionError as z:
        raise ValueError("bad") from z


e = catch(from_cause)
print("from:", type(e.__cause__).__name__, e.__cause__, e.__suppress_context__)
print("  context is the same:", e.__context__ is e.__cause__)


def from_none():
    try:
        {}["missing"]
    except KeyError:
        raise ValueError("clean") from None


e = catch(from_none)
print("from None:", e.__cause__, e.__suppress_context__, type(e.__context__).__name__)


def from_class():
    raise ValueError from KeyError


e = catch(from_class)
print("from a class:", repr(e.__cause__))

for bad in (1, "text", None, object):
    def raise_bad():
        raise bad
    e = catch(raise_bad)
    print("raise", repr(bad) if bad is not object else "object", "->", type(e).__name__, e)

# attributes assigned by hand
e = ValueError("v")
print(e.__cause__, e.__context__, e.__suppress_context__, e.__traceback__)
e.__cause__ = KeyError("c")
print(repr(e.__cause__), e.__suppress_context__)
e.__suppress_context__ = 0
print(e.__suppress_context__)
e.__context__ = TypeError()
print(repr(e.__context__))
e.__cause__ = None
print(e.__cause__)
for attr, value in (("__cause__", 5), ("__context__", "x"), ("__traceback__", 1)):
    try:
        setattr(e, attr, value)
    except TypeError as err:
        print("TypeError:", err)

# a traceback taken from one exception and given to another
first = catch(raise_class)
tb = first.__traceback__
print(type(tb).__name__)
second = ValueError()
second.__traceback__ = tb
second.__traceback__ = None
print(second.__traceback__)
