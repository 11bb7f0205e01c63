# Python subclasses of list and tuple: the native operations reach the list or tuple inside.


class L(list):
    def first(self):
        return self[0]


a = L([3, 1, 2])
a.append(0)
a.sort()
print(a, len(a), a.first(), a[1:3], a + [9], a == [0, 1, 2, 3], isinstance(a, list))
a[0] = 7
del a[1]
a.extend((8,))
print(a, a.pop(), a.index(3), a.count(7), list(reversed(a)), 3 in a)
a.append(5)
print(a)
for x in a:
    print(x, end=" ")
print()


class T(tuple):
    def total(self):
        return sum(self)


t = T((1, 2, 3))
print(t, len(t), t[0], t[1:], t + (4,), (0,) + t, t == (1, 2, 3), t < (1, 3), t.total(), t.count(2), hash(t) == hash((1, 2, 3)))
x, y, z = t
print(x, y, z)


class WithInit(list):
    def __init__(self, n):
        super().__init__(range(n))
        self.n = n


w = WithInit(3)
print(w, w.n)
