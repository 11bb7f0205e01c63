# Operators mapped to special methods: arithmetic and its reflected and in-place forms,
# comparisons, unary operations, length, truth, hashing, containment and subscription.


class V:
    def __init__(self, x):
        self.x = x

    def __repr__(self):
        return "V(%r)" % (self.x,)

    def __add__(self, other):
        if isinstance(other, V):
            return V(self.x + other.x)
        if isinstance(other, int):
            return V(self.x + other)
        return NotImplemented

    def __radd__(self, other):
        return V(other + self.x)

    def __sub__(self, other):
        return V(self.x - other)

    def __rsub__(self, other):
        return V(other - self.x)

    def __mul__(self, k):
        return V(self.x * k)

    def __rmul__(self, k):
        return V(k * self.x)

    def __truediv__(self, k):
        return V(self.x / k)

    def __floordiv__(self, k):
        return V(self.x // k)

    def __mod__(self, k):
        return V(self.x % k)

    def __pow__(self, k):
        return V(self.x**k)

    def __rpow__(self, k):
        return V(k**self.x)

    def __and__(self, k):
        return V(self.x & k)

    def __or__(self, k):
        return V(self.x | k)

    def __xor__(self, k):
        return V(self.x ^ k)

    def __lshift__(self, k):
        return V(self.x << k)

    def __rshift__(self, k):
        return V(self.x >> k)

    def __matmul__(self, other):
        return "matmul"

    def __divmod__(self, k):
        return divmod(self.x, k)

    def __neg__(self):
        return V(-self.x)

    def __pos__(self):
        return V(+self.x)

    def __invert__(self):
        return V(~self.x)

    def __abs__(self):
        return V(abs(self.x))

    def __eq__(self, other):
        return isinstance(other, V) and self.x == other.x

    def __lt__(self, other):
        return self.x < other.x

    def __le__(self, other):
        return self.x <= other.x

    def __gt__(self, other):
        return self.x > other.x

    def __ge__(self, other):
        return self.x >= other.x

    def __hash__(self):
        return hash(self.x)


a, b = V(6), V(4)
print(a + b, a + 1, 1 + a, a - 1, 10 - a, a * 2, 3 * a)
print(a / 4, a // 4, a % 4, a**2, 2**b, a & 3, a | 1, a ^ 2, a << 2, a >> 1)
print(a @ b, divmod(a, 4))
print(-a, +a, ~a, abs(V(-3)))
print(a == V(6), a != V(6), a == 6, a < b, a <= b, a > b, a >= b)
print(sorted([V(3), V(1), V(2)]), max(V(1), V(5)), min([V(4), V(2)]))
print(hash(a) == hash(6), {a: "six"}[V(6)], len({V(1): 1, V(1): 2, V(2): 3}))


# In place: __iadd__ and __isub__ update; other in-place operators fall back to the plain ones.
class Acc:
    def __init__(self):
        self.items = []

    def __iadd__(self, item):
        self.items.append(item)
        return self

    def __isub__(self, item):
        self.items.remove(item)
        return self

    def __mul__(self, k):
        return "plain mul %d" % k


acc = Acc()
same = acc
acc += 1
acc += 2
acc -= 1
print(acc is same, acc.items)
acc *= 3
print(acc)

# Without __iadd__, += uses __add__ and makes a new object.
v = V(1)
w = v
v += 5
print(v, w, v is w)


# NotImplemented hands the operation to the other operand's reflected method.
class Meters:
    def __init__(self, n):
        self.n = n

    def __add__(self, other):
        return NotImplemented

    def __radd__(self, other):
        return "radd(%r)" % (other,)


class Feet:
    def __radd__(self, other):
        return "Feet.__radd__"


print(Meters(1) + Feet(), 5 + Meters(1))
try:
    Meters(1) + 5
except TypeError as e:
    print("TypeError:", e)


# Comparisons are not reflected, except equality which falls back to identity.
class Opaque:
    pass


o = Opaque()
print(o == o, o == Opaque(), o != Opaque())
try:
    o < Opaque()
except TypeError as e:
    print("TypeError:", e)


# __ne__ defaults to the opposite of __eq__.
class EqOnly:
    def __eq__(self, other):
        return True


print(EqOnly() != 3, EqOnly() == 3)


# Length, truth, containment and subscription.
class Bag:
    def __init__(self, *items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __contains__(self, x):
        return x in self.items

    def __getitem__(self, i):
        return self.items[i]

    def __setitem__(self, i, v):
        self.items[i] = v

    def __delitem__(self, i):
        del self.items[i]


bag = Bag(1, 2, 3)
print(len(bag), bool(bag), bool(Bag()), 2 in bag, 5 in bag, 5 not in bag)
bag[0] = 10
del bag[1]
print(bag[0], bag[-1], bag.items, bag[0:1])


class Flag:
    def __init__(self, on):
        self.on = on

    def __bool__(self):
        return self.on


print(bool(Flag(True)), bool(Flag(False)), "yes" if Flag(True) else "no", not Flag(False))


# Hashing: identity without __eq__; unhashable with __eq__ and no __hash__.
class Plain:
    pass


p = Plain()
print(hash(p) == hash(p), {p: 1}[p])
try:
    hash(EqOnly())
except TypeError as e:
    print("TypeError:", e)


# Objects with only __getitem__ can be iterated.
class Squares:
    def __getitem__(self, i):
        if i >= 4:
            raise IndexError
        return i * i


print(list(Squares()), 9 in Squares())
