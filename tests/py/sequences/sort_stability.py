# Sorting: stability (multi-key sorts in passes), inputs that are already sorted, reversed, all
# equal or made of runs, and comparisons that raise, lie or change the list.


def check(items, **kw):
    a = list(items)
    a.sort(**kw)
    key = kw.get("key", lambda x: x)
    ok = all(not key(a[i + 1]) < key(a[i]) if not kw.get("reverse") else not key(a[i]) < key(a[i + 1])
             for i in range(len(a) - 1))
    return ok and sorted(map(repr, a)) == sorted(map(repr, items))


seed = 1


def rand(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed % n


n = 700
shapes = {
    "random": [rand(1000) for _ in range(n)],
    "sorted": list(range(n)),
    "reversed": list(range(n, 0, -1)),
    "equal": [7] * n,
    "runs": [(i % 50) * 3 + i // 50 for i in range(n)],
    "sawtooth": [i % 7 for i in range(n)],
    "few": [rand(3) for _ in range(n)],
}
for name in sorted(shapes):
    items = shapes[name]
    print(name, check(items), check(items, reverse=True), check(items, key=lambda x: -x))

# Stable: records sorted by a second key and then by a first key come out ordered by both.
records = [(rand(5), rand(100), i) for i in range(300)]
two_pass = sorted(sorted(records, key=lambda r: r[1]), key=lambda r: r[0])
print(two_pass == sorted(records, key=lambda r: (r[0], r[1])))
# Equal keys keep their order, ascending and descending alike.
by_first = sorted(records, key=lambda r: r[0])
print(all(by_first[i][2] < by_first[i + 1][2] for i in range(299) if by_first[i][0] == by_first[i + 1][0]))
down = sorted(records, key=lambda r: r[0], reverse=True)
print(all(down[i][2] < down[i + 1][2] for i in range(299) if down[i][0] == down[i + 1][0]))
print([r[2] for r in down[:5]], [r[2] for r in by_first[:5]])
words = ["pear", "fig", "apple", "kiwi", "date", "plum", "lime", "banana"]
print(sorted(words, key=len), sorted(words, key=len, reverse=True))
print(sorted("the quick brown fox jumps over the lazy dog".split(), key=str.lower))

# Strings, floats and tuples of mixed kinds sort as their own `<` says.
print(sorted(["b", "", "ab", "a", "ba", "aa"]), sorted([2.5, -1.0, 0.25, 2.0, -7.5]))
print(sorted([(1, "b"), (0, "z"), (1, "a"), (0, "y")]))


# A comparison that raises part-way, at every point of a sort long enough to merge runs: the
# exception comes out and the list still holds all its items.
class Fragile:
    calls = 0
    limit = 0

    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        Fragile.calls += 1
        if Fragile.calls == Fragile.limit:
            raise KeyError("enough")
        return self.v < other.v


values = [rand(500) for _ in range(200)]
whole = True
raised = 0
for limit in range(1, 2000, 7):
    Fragile.calls = 0
    Fragile.limit = limit
    objs = [Fragile(v) for v in values]
    try:
        objs.sort()
    except KeyError:
        raised += 1
    whole = whole and sorted(o.v for o in objs) == sorted(values)
print("raising __lt__:", whole, raised > 100)


# A comparison that answers at random: no order is right, but the sort ends and loses nothing.
class Liar:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return rand(2) == 0


objs = [Liar(i) for i in range(500)]
objs.sort()
print("inconsistent __lt__:", sorted(o.v for o in objs) == list(range(500)))


# A comparison that changes the list being sorted.
class Meddler:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        target.append(Meddler(-1))
        return self.v < other.v


target = [Meddler(v) for v in (5, 1, 4, 2, 3)]
try:
    target.sort()
except ValueError as e:
    print("ValueError", e)
print([m.v for m in target])

# A key that raises part-way: nothing has moved yet.
items = list(range(50, 0, -1))
count = [0]


def key(x):
    count[0] += 1
    if count[0] == 30:
        raise IndexError("key")
    return x


try:
    items.sort(key=key)
except IndexError:
    pass
print(items == list(range(50, 0, -1)), count[0])
