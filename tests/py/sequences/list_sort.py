# list.sort and sorted: a stable sort that computes each key once.


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


print(sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True), sorted([]), sorted([1]), sorted("cab"))
print(sorted([5, -1, 3, 3, 0, 10, -7], key=abs), sorted(["bb", "a", "ccc"], key=len, reverse=True))
a = [4, 2, 9, 1]
print(a.sort(), a)
a.sort(reverse=True)
print(a)
print(sorted((2.5, 1, -3.0)), sorted(range(5), reverse=True))

# The sort is stable, descending too: items with equal keys keep their order.
last = lambda x: x % 10
print(sorted([10, 11, 21], key=last), sorted([10, 11, 21], key=last, reverse=True))

# The key runs once per item, in the list's order.
calls = []


def key(x):
    calls.append(x)
    return x


sorted([7, 3, 9, 1, 5, 8, 2, 6, 4, 0], key=key)
print(len(calls))
calls.clear()
sorted([3, 1, 2], key=key)
print(calls)


# User comparison through __lt__ only.
class V:
    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        return self.v < other.v

    def __repr__(self):
        return "V(%d)" % self.v


print(sorted([V(3), V(1), V(2)]))

# A raising key stops the sort; the list keeps all its items, in their order.
b = [5, 3, 8, 1, 9, 2]
count = [0]


def failing(x):
    count[0] += 1
    if count[0] == 6:
        raise ValueError("stop")
    return x


attempt(lambda: b.sort(key=failing))
print(b)

# A key that changes the list being sorted: the list reads as empty meanwhile, what the key added
# is dropped, and the sort reports the change.
c = [3, 1, 2]
seen = []


def grows(x):
    seen.append(len(c))
    c.append(0)
    return x


attempt(lambda: c.sort(key=grows))
print(c, seen)

attempt(lambda: [1, "a"].sort())
attempt(lambda: [2, 1].sort(lambda x: x))
attempt(lambda: [2, 1].sort(cmp=None))
attempt(lambda: sorted([2, 1], key=5))
