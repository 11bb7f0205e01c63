# Keys that defeat hashing: a class whose __hash__ is a constant, equal-hash ints, strings made to
# share their probe start, keys whose __eq__ is costly or lies. Lookups stay right, insertions and
# removals terminate, and the tables keep working after many deletions.


class Same:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return 7

    def __eq__(self, other):
        return isinstance(other, Same) and self.v == other.v

    def __repr__(self):
        return "Same(%d)" % self.v


# Every key hashes alike: one long probe run, still every key found and none invented.
d = {Same(i): i for i in range(300)}
print(len(d), all(d[Same(i)] == i for i in range(300)), Same(300) in d, Same(-1) in d)
for i in range(0, 300, 2):
    del d[Same(i)]
print(len(d), sorted(k.v for k in d)[:5], all((Same(i) in d) == (i % 2 == 1) for i in range(300)))
s = {Same(i % 50) for i in range(500)}
print(len(s), Same(49) in s, Same(50) in s)
s.discard(Same(10))
print(len(s), Same(10) in s)

# Ints that all fall into the same slot of tables of many sizes: multiples of a big number.
big = 1 << 20
keys = [i * big for i in range(400)]
d = dict.fromkeys(keys, 0)
for k in keys:
    d[k] += 1
print(len(d), sum(d.values()), all(d[k] == 1 for k in keys), (401 * big) in d)

# A key added and removed over and over (deleted entries pile up) among long-lived ones.
d = {i: i for i in range(20)}
for i in range(20, 20000):
    d[i] = i
    del d[i]
print(len(d), sorted(d) == list(range(20)), 19999 in d)
s = set(range(20))
for i in range(20, 20000):
    s.add(i)
    s.remove(i)
print(len(s), sorted(s) == list(range(20)))


# __eq__ that counts its calls: keys with distinct hashes are compared only on a hash match.
class Counted:
    compares = 0

    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return self.v

    def __eq__(self, other):
        Counted.compares += 1
        return self.v == other.v


d = {Counted(i): i for i in range(1000)}
Counted.compares = 0
print(all(d[Counted(i)] == i for i in range(1000)), Counted.compares <= 2000)


# A __hash__ that raises leaves the dictionary as it was.
class Unhashable:
    def __hash__(self):
        raise ValueError("no hash")


d = {1: 2}
try:
    d[Unhashable()] = 3
except ValueError as e:
    print("ValueError", e, d)

# Many strings, many shared prefixes: all found, none confused.
words = {"%s-%d" % (p, i): (p, i) for p in ("key", "item", "k", "") for i in range(500)}
print(len(words), words["key-499"], words["-0"], "key-500" in words, all(words["k-%d" % i] == ("k", i) for i in range(500)))
