# Argument binding: positional, defaults, keywords, keyword-only, *args, **kwargs, and the
# errors of each form.

def show(*values):
    print(*values)


def attempt(fn, *args, **kwargs):
    try:
        return fn(*args, **kwargs)
    except TypeError as e:
        return "TypeError: " + str(e)


def ab(a, b=2):
    return (a, b)


print(ab(1), ab(1, 3), ab(b=5, a=4), ab(1, b=9))
print(attempt(ab))
print(attempt(ab, 1, 2, 3))
print(attempt(ab, b=1))
print(attempt(ab, 1, a=1))
print(attempt(ab, 1, c=1))


def kwonly(a, *, k):
    return (a, k)


print(kwonly(1, k=2))
print(attempt(kwonly, 1))
print(attempt(kwonly, 1, j=2))
print(attempt(kwonly, 1, 2))


def kwonly_default(a, *, k=3):
    return (a, k)


print(kwonly_default(1), kwonly_default(1, k=4))


def required_kwonly(*, x, y=1):
    return (x, y)


print(attempt(required_kwonly, y=2))


def star_only(*args, **kwargs):
    return (args, sorted(kwargs.items()))


print(star_only(), star_only(1, 2, x=3))


def mixed(a, b=1, *rest, c, d=4, **extra):
    return (a, b, rest, c, d, sorted(extra.items()))


print(mixed(0, c=2))
print(mixed(0, 1, 2, 3, c=5, e=6))
print(mixed(*[1, 2], *(3,), **{"c": 7, "z": 8}))
print(attempt(mixed, 1, 2, c=3, **{"b": 9}))

# star arguments from any iterable and from mappings
print(ab(*range(2)), ab(*"xy"), ab(**{"a": "A"}))
gen = (n * 10 for n in range(2))
print(ab(*gen))


def call_with_many(*args):
    return len(args)


print(call_with_many(*range(300)))

# lambdas bind like functions
f = lambda x, y=10, *z, **w: (x, y, z, sorted(w))
print(f(1), f(1, 2, 3, q=4))

# default values are evaluated once, at definition time


def append_to(item, bucket=[]):
    bucket.append(item)
    return bucket


print(append_to(1), append_to(2))

# methods of native types given keywords they don't take
try:
    [].append(x=1)
except TypeError as e:
    print("TypeError:", e)
