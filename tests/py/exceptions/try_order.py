# The order in which try, except, else and finally blocks run, with returns, breaks and
# continues leaving them, and exceptions raised inside handlers and finally blocks.

log = []


def step(name):
    log.append(name)


def show(title):
    print(title, " ".join(log))
    log.clear()


def plain(fail):
    try:
        step("try")
        if fail:
            raise ValueError("v")
        step("try-end")
    except ValueError:
        step("except")
    else:
        step("else")
    finally:
        step("finally")
    step("after")


plain(False)
show("no error:")
plain(True)
show("error:")


def returns_from(where):
    try:
        step("try")
        if where == "try":
            return "from try"
        raise KeyError
    except KeyError:
        step("except")
        if where == "except":
            return "from except"
    finally:
        step("finally")
        if where == "finally":
            return "from finally"
    return "after"


for where in ("try", "except", "finally", "none"):
    print(returns_from(where))
    show("  " + where + ":")


def finally_overrides_return():
    try:
        return 1
    finally:
        return 2


print("finally return wins:", finally_overrides_return())


def finally_swallows_exception():
    try:
        raise ValueError("lost")
    finally:
        return "swallowed"


print(finally_swallows_exception())

for i in range(4):
    try:
        step("t%d" % i)
        if i == 1:
            continue
        if i == 2:
            break
    finally:
        step("f%d" % i)
show("loop:")

# nested handlers: the inner one doesn't match, the outer one does
try:
    try:
        step("inner")
        raise KeyError("k")
    except ValueError:
        step("wrong handler")
    finally:
        step("inner finally")
except LookupError as e:
    step("outer caught " + type(e).__name__)
show("nested:")

# an exception raised in a finally block replaces the one in flight
try:
    try:
        raise ValueError("first")
    finally:
        raise TypeError("second")
except Exception as e:
    print("finally replaced:", type(e).__name__, e, type(e.__context__).__name__)

# an exception raised in a handler carries the handled one as its context
try:
    try:
        raise ValueError("handled")
    except ValueError:
        raise KeyError("new")
except KeyError as e:
    print("context:", repr(e.__context__), e.__cause__, e.__suppress_context__)

# an else block's exception is not caught by its own handlers
try:
    try:
        step("try")
    except ValueError:
        step("own handler")
    else:
        step("else")
        raise ValueError("from else")
except ValueError as e:
    step("outer " + str(e))
show("else raising:")

# the name bound by except is removed when the handler ends
try:
    raise ValueError
except ValueError as err:
    pass
try:
    err
except NameError:
    print("err unbound after handler")

# matching by tuple and by base class
for exc in (IndexError, KeyError, ZeroDivisionError, OSError, TimeoutError):
    try:
        raise exc
    except (ArithmeticError, OSError) as e:
        print(exc.__name__, "-> arithmetic or os:", type(e).__name__)
    except LookupError:
        print(exc.__name__, "-> lookup")
