# Closures, cells and nonlocal.

def make_counter():
    n = 0

    def inc(step=1):
        nonlocal n
        n += step
        return n

    return inc


c1 = make_counter()
c2 = make_counter()
print(c1(), c1(), c1(10), c2())

# closures capture variables, not values
fns = []
for i in range(3):
    fns.append(lambda: i)
print([f() for f in fns])

# binding the current value through a default
fns = [lambda i=i: i for i in range(3)]
print([f() for f in fns])

# three levels deep, with the middle one rebinding


def outer():
    x = "outer"

    def middle():
        def inner():
            return x

        nonlocal x
        x = "middle"
        return inner

    return middle()


print(outer()())

# a cell that is read before it is bound


def unbound_cell():
    def reader():
        return late

    try:
        reader()
    except NameError as e:
        print("NameError:", e)
    late = 1
    return reader()


print(unbound_cell())

# comprehensions have their own scope but see the enclosing function's names


def scale(items, factor):
    return [x * factor for x in items], sorted({x: x * factor for x in items}.items())


print(scale([1, 2], 3))

# generators closing over arguments


def gen_factory(limit):
    def gen():
        for i in range(limit):
            yield i * limit

    return gen


print(list(gen_factory(3)()))

# function attributes
print(make_counter.__name__, c1.__name__, (lambda: 0).__name__)
try:
    c1.attr = 1
except AttributeError as e:
    print("AttributeError:", e)

# decorators are closures too


def trace(fn):
    def wrapper(*args, **kwargs):
        print("calling", fn.__name__, args, sorted(kwargs.items()))
        return fn(*args, **kwargs)

    return wrapper


@trace
def add(a, b=0, *, c=0):
    return a + b + c


print(add(1, 2, c=3))
