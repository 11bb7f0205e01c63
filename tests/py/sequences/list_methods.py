# List methods, their index rules and their errors.


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


a = [1, 2, 3]
a.append(4)
a.extend((5, 6))
a.extend(x * 10 for x in (7, 8))
a += range(2)
print(a, len(a))

b = [3, 1, 2]
b.insert(-10, 0)
b.insert(10, 9)
b.insert(-1, 8)
b.insert(1, 7)
print(b)

c = [1, 2, 3]
print(c.pop(), c.pop(0), c)
c.extend([4, 5, 6])
print(c.pop(-2), c)

d = [1, 2, 1, 2, 1]
print(d.count(1), d.count(3), d.index(2), d.index(1, 1), d.index(1, -2), d.index(2, 0, 2))
d.remove(2)
print(d)
d.reverse()
print(d)
e = d.copy()
e.append(0)
print(d, e, e is d)
e.clear()
print(e, len(e), bool(e), bool(d))

attempt(lambda: [].pop())
attempt(lambda: [1, 2].pop(2))
attempt(lambda: [1].index(2))
attempt(lambda: [1, 2, 3].index(3, 0, 2))
attempt(lambda: [1].remove(5))
attempt(lambda: [1].pop("x"))
attempt(lambda: [1][1])
attempt(lambda: [1][-2])
attempt(lambda: [1]["a"])
attempt(lambda: [1].append())


def delete_first(x):
    del x[0]
    return x


attempt(lambda: delete_first([]))
attempt(lambda: delete_first([5, 6]))
attempt(lambda: hash([1]))

# A list sees items appended while it is iterated.
f = [1, 2]
for item in f:
    if item < 4:
        f.append(item + 2)
print(f)

# Constructors.
print(list(), list((1, 2)), list("ab"), list(range(3)), list({1: 2}))
attempt(lambda: list(1))
attempt(lambda: list([1], [2]))

# Operators.
g = [1, 2]
print(g + [3], g * 3, 2 * g, g * -1, g * 0, [] * 5)
h = g
h += [9]
h *= 2
print(g, h is g)
attempt(lambda: g + (1,))
attempt(lambda: g * "x")
print([1, 2] < [1, 2, 0], [1, 3] > [1, 2, 9], [1, 2] == [1, 2], [1] == (1,), [] <= [], [2] >= [10])
attempt(lambda: [1] < (1,))
print([[1, 2], [3]], [None, "s", 1.5, (1,)])
print(str([1, "a"]), repr(["b"]))
