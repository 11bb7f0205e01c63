# RecursionError (a RuntimeError) for recursion that goes too deep, and UnboundLocalError (a
# NameError) for a local read or deleted before it is assigned. Expected output is CPython's.
print(issubclass(RecursionError, RuntimeError), issubclass(UnboundLocalError, NameError),
      RecursionError.__name__, UnboundLocalError.__name__)


def down(n):
    return down(n + 1) + 1


class Loop:
    def __repr__(self):
        return repr(self)


def deep_list(n):
    return [deep_list(n + 1)]


def key_recurses(x):
    return sorted([x, x], key=key_recurses)


for name, f in [("calls", lambda: down(0)), ("repr", lambda: repr(Loop())), ("nested lists", lambda: deep_list(0)),
                ("sort keys", lambda: key_recurses(1))]:
    try:
        f()
    except RecursionError as e:
        print(name, type(e).__name__, isinstance(e, RuntimeError))

# Old handlers still catch it.
try:
    down(0)
except RuntimeError as e:
    print("except RuntimeError:", type(e).__name__)

# After the error the program carries on normally.
print(sum(range(10)))


def read_before_assignment():
    print(x)
    x = 1


def delete_unbound():
    y = 1
    del y
    del y


def conditional(flag):
    if flag:
        z = 1
    return z


for f in [read_before_assignment, delete_unbound, lambda: conditional(False)]:
    try:
        f()
    except UnboundLocalError as e:
        print(type(e).__name__, isinstance(e, NameError))
print(conditional(True))

try:
    read_before_assignment()
except NameError as e:
    print("except NameError:", type(e).__name__)


# A name of an enclosing function read before it is set is a NameError too.
def outer():
    def inner():
        return v
    try:
        inner()
    except NameError as e:
        print("free variable:", isinstance(e, NameError))
    v = 1
    return inner()


print(outer())
# A global that is missing stays a plain NameError.
try:
    undefined_global_name
except NameError as e:
    print(type(e).__name__, isinstance(e, UnboundLocalError))
try:
    raise RecursionError("mine")
except RuntimeError as e:
    print(type(e).__name__, e.args)
