# Ranges: length, indexing, slicing, attributes, printing, iteration and membership.


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


for r in (range(5), range(0, 10, 3), range(10, 0, -3), range(5, 1), range(-3, 3, 2), range(0, -5, -1), range(2, 2)):
    print(repr(r), len(r), bool(r), list(r))
r = range(0, 10, 2)
print(r[1:3], r[::-1], r[1::2], r[-1], r[0], r[-5], r[10:], r[:100])
print(r.start, r.stop, r.step, range(4).step)
print(4 in r, 5 in r, -2 in r, 10 in r)
print(list(range(10)[::3]), list(range(10)[8:2:-2]))
print(range(3) == range(3), r == r)
total = 0
for i in range(1000):
    total += i
print(total)
print(list(range(1073741822, 1073741826)), len(range(-536870912, 536870911)), range(-1073741824, 1073741823)[-1])
print(sum(range(-5, 5)), max(range(7)), min(range(3, 9, 2)))

# More items than a small int can count.
attempt(lambda: len(range(-1073741824, 1073741823)))
attempt(lambda: range(1, 5, 0))
attempt(lambda: range())
attempt(lambda: range(1, 2, 3, 4))
attempt(lambda: range("a"))
attempt(lambda: range(5)[5])
attempt(lambda: range(5)["x"])
attempt(lambda: range(5)[::0])


def store():
    range(5)[0] = 1


attempt(store)
