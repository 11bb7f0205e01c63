# The iterator types enumerate, zip, map, filter and reversed, and iteration over objects that
# only define __getitem__.


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


print(list(enumerate("ab", 5)), list(enumerate([])), list(enumerate((7, 8), start=-1)), list(enumerate(range(2))))
print(list(zip()), list(zip([1, 2], [3])), list(zip("ab", range(10), (True, False, None))), list(zip([1])))
print(list(map(abs, [-1, 2, -3])), list(map(lambda x, y: x * y, [1, 2, 3], [10, 20])), list(map(str, ())))
print(list(filter(None, [0, 1, "", 2, None, [], [0]])), list(filter(lambda x: x % 2, range(7))))
print(list(reversed([1, 2, 3])), list(reversed((1,))), list(reversed(range(4))), list(reversed("abc")), list(reversed([])))

# zip takes one item from each source per step: an item taken just before a shorter source
# runs out is lost.
it = iter([1, 2, 3, 4])
print(list(zip(it, [10])), list(it))

# Iterators stay exhausted.
z = zip([1], [2])
print(next(z), list(z), list(z))
e = enumerate([9])
print(next(e), list(e))
m = map(abs, [-1])
print(list(m), list(m))


class Reversible:
    def __reversed__(self):
        return iter("yes")


print(list(reversed(Reversible())))


class Indexed:
    def __init__(self, n):
        self.n = n

    def __getitem__(self, i):
        if i >= self.n:
            raise IndexError
        return i * 10


print(list(Indexed(3)), list(Indexed(0)), 20 in Indexed(3), 25 in Indexed(3))
for v in Indexed(2):
    print(v)


class StopsWithStopIteration:
    def __getitem__(self, i):
        if i == 2:
            raise StopIteration
        return i


print(list(StopsWithStopIteration()))


class RaisesOther:
    def __getitem__(self, i):
        if i == 1:
            raise KeyError(i)
        return i


attempt(lambda: list(RaisesOther()))


class SubIndexError(IndexError):
    pass


class RaisesSubclass:
    def __getitem__(self, i):
        if i == 1:
            raise SubIndexError("sub")
        return i


attempt(lambda: list(RaisesSubclass()))

attempt(lambda: zip(1))
attempt(lambda: map(abs))
attempt(lambda: filter(None))
attempt(lambda: reversed())
attempt(lambda: reversed(None))
attempt(lambda: enumerate([], "x"))
attempt(lambda: list(map(lambda: 1, [1])))
print(type(zip()).__name__, type(map(abs, [])).__name__, type(iter([])).__name__, type(iter(range(1))).__name__)
