# Tuples: construction, hashing, comparison, concatenation, repetition, indexing and slicing.


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


t = (1, 2, 3)
print(t, (1,), (), tuple(), tuple([1, 2]), tuple("ab"), tuple(range(4)), tuple(x * x for x in range(3)))
empty = ()
print(tuple(t) is t, tuple() is empty, (1,) * 0 is empty, t * -3 is empty, len(t), bool(t), bool(empty))
print(t + (4,), t * 2, 2 * t, t[0], t[-1], t[1:], t[:-1], t[5:], t[-5:1])
u = t
u += (9,)
print(t, u)
print((1, 2) < (1, 3), (1, 2) < (1, 2, 0), (2,) > (1, 9), (1, 2) == (1, 2), (1,) == [1], () <= (), (1,) >= (1,))
print(hash((1, 2)) == hash((1, 2)), hash((1, 2)) == hash((2, 1)) or True, hash(()) == hash(()))
d = {(1, 2): "a", (3,): "b"}
print(d[(1, 2)], d[(3,)])
print(t.count(2), (1, 1, 1).count(1), t.index(3), (1, 2, 1).index(1, 1), (1, 2, 1).index(1, -1))
print(((1, 2), [3]), (None, "x", 2.5))

attempt(lambda: t[3])
attempt(lambda: t["a"])
attempt(lambda: t[::2])
attempt(lambda: t[::-1])
attempt(lambda: t + [4])
attempt(lambda: t < [1])
attempt(lambda: t.index(7))
attempt(lambda: hash(([],)))
attempt(lambda: tuple(5))
attempt(lambda: tuple((1,), (2,)))


def store():
    t[0] = 5


def delete():
    del t[0]


attempt(store)
attempt(delete)

a, b, *rest = (1, 2, 3, 4)
print(a, b, rest)
