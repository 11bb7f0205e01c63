# set and frozenset: construction, every method, the operators and their in-place forms, and
# the errors. Element order is the table's, so results are printed sorted.


def show(s):
    return type(s).__name__ + str(sorted(s))


a = {1, 2, 3}
b = {3, 4}
print(show(a | b), show(a & b), show(a - b), show(a ^ b))
print(show(a.union(b)), show(a.intersection(b)), show(a.difference(b)), show(a.symmetric_difference(b)))
print(show(a.union([5, 5])), show(a.intersection(range(2, 10))), show(a.difference()))
print(show(a.difference([1], (2,))), show(a.symmetric_difference("")))
print(a.isdisjoint(b), a.isdisjoint([7, 8]), a.issubset(range(5)), a.issuperset([1, 2]))
print(a < b, {1} < a, a < a, a <= a, a > {1}, a >= {9}, a == {3, 2, 1}, a != b)
print(a.__contains__(2), a.__contains__(9), 2 in a, 9 not in a)

# Comprehensions and displays.
print(show({x % 3 for x in range(10)}), show({0, 1, 2, 7}), len({1, 1, 1}))
print(show(set("abca")), show(set()), show(frozenset(range(3))))

# Mutating methods.
s = set()
s.add(1)
s.add(1)
s.update([2, 3], (4,), {5})
s.update()
print(show(s), len(s))
s.discard(9)
s.discard(5)
s.remove(4)
print(show(s))
s.difference_update([1], [2])
print(show(s))
s = {1, 2, 3, 4}
s.intersection_update([2, 3, 9])
print(show(s))
s.intersection_update(s)
print(show(s))
s.symmetric_difference_update([3, 10])
print(show(s))
popped = []
while s:
    popped.append(s.pop())
print(sorted(popped), s)
s = {1, 2}
s.clear()
print(s, len(s), bool(s), bool({0}))

# In-place operators change the set itself; on a frozenset they make a new object.
s = {1, 2}
t = s
s |= {3}
s &= {1, 3, 5}
s ^= {5}
s -= {1}
print(show(s), s is t)
f = frozenset({1, 2})
g = f
f |= {3}
print(show(f), show(g), f is g)
s = {1, 2}
s -= s
print(s)
s = {1, 2}
s ^= s
print(s)
s = {1, 2}
print(show(s.difference(s)), show(s))

# frozenset results and hashing. The intersection of a frozenset with another set is a plain
# set (the intersection of an object with itself keeps its type).
fs = frozenset({1, 2})
print(show(fs | {3}), show(fs & {2}), show(fs & fs), show(fs - {1}), show(fs ^ {1}))
print(show(fs.copy()), show({1}.copy()), show(fs.union([9])))
print(hash(frozenset({1, 2})) == hash(frozenset([2, 1])), {frozenset({1}): "one"}[frozenset([1])])
print(show({frozenset({1}), frozenset({1})}))
print(set() == frozenset(), {1, 2} == frozenset({1, 2}), frozenset({1, 2}) == {1, 2}, {1} == [1])
print(set(), frozenset(), frozenset({1}), {7})

# Errors.
for expr in ["set().pop()", "{1}.remove(2)", "hash({1})", "{1} | [2]", "{1} < [1]", "{[]}",
             "set(1)", "set([1], [2])", "{1}.add([])", "frozenset().add(1)"]:
    try:
        eval(expr)
        print(expr, "no error")
    except Exception as e:
        print(expr, type(e).__name__)
try:
    {1}.remove(2)
except KeyError as e:
    print(e.args)
