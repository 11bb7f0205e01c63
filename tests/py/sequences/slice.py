# Slice objects: construction, attributes, indices() and printing.


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


s = slice(1, 10, -2)
print(s, s.start, s.stop, s.step, s.indices(5), slice(None, None, -1).indices(3))
print(slice(3), slice(1, 2), slice("a", None, [1]))
for args in ((None, None, None), (-100, 100, 1), (-1, -100, -1), (2, 1, None), (10, 5, -3), (0, None, 4)):
    print(args, slice(*args).indices(6), slice(*args).indices(0))
print(bool(slice(0, 0)), slice(1, 2) == slice(1, 2))


class Sliced:
    def __getitem__(self, index):
        return index


x = Sliced()
print(x[1:2], x[::3], x[1:2:3], x[:], x[..., 1:])

attempt(lambda: slice())
attempt(lambda: slice(1, 2, 3, 4))
attempt(lambda: slice(1, 2, 0).indices(3))
attempt(lambda: hash(slice(1)))
attempt(lambda: slice(None, None, "x").indices(3))


def set_start():
    s.start = 3


attempt(set_start)
