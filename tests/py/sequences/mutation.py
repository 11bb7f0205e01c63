# Python code that changes a list while a list operation is running never makes the operation
# read a removed item or write outside the list.


class Clears:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        self.target.clear()
        return False


a = [1, 2, 3]
a[0] = Clears(a)
try:
    print(a.index(5))
except ValueError as e:
    print("ValueError", e)
print(a)

b = [0, 0, 0, 0]
b[0] = Clears(b)
print(b.count(5), b)

c = [0, 1, 2]
c[0] = Clears(c)
d = [7, 1, 2]
print(c == d, c, d)


class Grows:
    def __init__(self, target):
        self.target = target

    def __eq__(self, other):
        self.target.extend(range(20))
        return False


e = [1, 2]
e[0] = Grows(e)
print(e.count(99), len(e))


class Appends:
    def __init__(self, target):
        self.target = target

    def __repr__(self):
        if len(self.target) < 5:
            self.target.append(len(self.target))
        return "A"


f = [1]
f.append(Appends(f))
print(f)

g = [5, 4, 3, 2, 1]


def shrinking_key(x):
    g.clear()
    return x


try:
    g.sort(key=shrinking_key)
except ValueError as e:
    print("ValueError", e)
print(g)
