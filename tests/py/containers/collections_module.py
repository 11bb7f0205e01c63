# collections: the bounded deque (with and without its overflow flag), named tuples made by
# namedtuple(), and OrderedDict by name.
from collections import deque, namedtuple, OrderedDict
import collections

print(collections.__name__, OrderedDict is type(OrderedDict()))

d = deque((), 3)
for i in range(1, 5):
    d.append(i)
print(list(d), len(d), d[0], d[-1], d.popleft(), list(d))
d = deque([1, 2, 3], 2)
print(list(d), bool(d), bool(deque((), 1)))
d = deque([1, 2, 3], 3)
d.appendleft(0)
print(list(d))
d.extend([7, 8])
d[0] = 10
print(list(d), d.pop(), d.popleft(), d.pop(), len(d))
d = deque((), 0)
d.append(1)
print(len(d), list(d))
d = deque("ab", 5)
d.appendleft("z")
print(list(d), [x for x in d], "".join(d))
for stmt in ["deque((), 3).pop()", "deque((), 3).popleft()", "deque([1, 2, 3], 5)[3]", "deque([1], 5)[-2]",
             "deque((), -1)", "deque((), 'a')", "deque(())", "deque((), 1, 0, 0)", "deque(5, 1)"]:
    try:
        exec(stmt)
        print(stmt, "ok")
    except Exception as e:
        print(stmt, type(e).__name__, e)
d = deque((), 3, 1)
for i in range(4):
    try:
        d.append(i)
    except IndexError as e:
        print("append", i, e)
try:
    d.appendleft(9)
except IndexError as e:
    print("appendleft", e)
print(list(d))
try:
    del d[0]
except TypeError as e:
    print("del", e)

P = namedtuple("P", "x y")
p = P(1, 2)
print(p, P(1, y=2), P(x=1, y=2), p == P(x=1, y=2), p == (1, 2), (1, 2) == p, p != (2, 1))
print(p.x, p.y, p[0], p[-1], p[0:1], len(p), list(p), tuple(p), p + (3,), hash(p) == hash((1, 2)))
x, y = p
print(x, y, P.__name__, type(p).__name__, isinstance(p, tuple), p.count(1), p.index(2))
Q = namedtuple("Q", ["a", "b", "c"])
print(Q(a=3, c=1, b=2), Q(*"xyz"), namedtuple("E", "")(), namedtuple("T", ("one",))(1))
for stmt in ["P(1)", "P(1, 2, 3)", "P(1, x=2)", "P(1, z=2)", "p.x = 5", "del p.y", "p.z", "namedtuple('B', [1])"]:
    try:
        exec(stmt)
        print(stmt, "ok")
    except Exception as e:
        print(stmt, type(e).__name__, e)

od = OrderedDict()
od["b"] = 1
od["a"] = 2
print(list(od), list(od.items()), od["a"])
