# Unpacking in displays: *iterable in list, tuple and set displays (and in the bare tuples of
# assignments, return and for), **mapping in dict displays; items are evaluated left to right
# and later keys win. The expected output is CPython's.
a = [1, 2]
b = "xy"
print([*a], [*a, *b], [0, *a, 3, *b, 4], [*range(3), *()])
print((*a,), (*a, *b), (0, *a, 9))
t = *a, *b
print(t, type(t))
def f():
    return 1, *a
print(f())
order = []
def g(x):
    order.append(x)
    return [x]
print([g(1), *g(2), g(3), *g(4)], order)
tuple = list  # a program's own name can't change what a display builds
print((*a, 5))
for x in *a, 7:
    print(x, end=" ")
print()
try:
    [*5]
except TypeError as e:
    print("TypeError")
try:
    (1, *None)
except TypeError as e:
    print("TypeError")
print([*{1: 2}], [*[[1]]])
a = {"a": 1, "b": 2}
b = {"b": 3, "c": 4}
print(sorted({**a}.items()), sorted({**a, **b}.items()), sorted({"z": 0, **a, "b": 9}.items()))
print(sorted({**a, "a": 5}.items()))
print(sorted({*"abc"}), sorted({1, *[2, 3], 4, *()}), {*()} == set())
order.clear()
def g(x):
    order.append(x)
    return {x: x}
d = {**g(1), 2: g(2), **g(3)}
print(sorted(d), order)
for src in ["{*a: 1}", "{1: 2, *a}", "{*a, 1: 2}", "{**a, 1}", "{**a for x in a}", "{*a for x in a}",
            "[*a for x in a]", "*a", "(*a)", "print(**a for x in a)"]:
    try:
        compile(src, "<s>", "eval")
        print(src, "compiles")
    except SyntaxError as e:
        print(src, "SyntaxError")
try:
    {**1}
except TypeError:
    print("TypeError")
try:
    {*1}
except TypeError:
    print("TypeError")
a = [1, 2]
def gen():
    yield *a, 0
    x = yield
print(list(gen()))
