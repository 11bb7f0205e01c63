# all, any, sum, min, max, sorted, iter, next and len.
def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

# For errors whose message belongs to another part of the system: only the type.
def kind(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__)

print(all([]), all([1, 2]), all([1, 0, 2]), all(x > 0 for x in range(1, 4)))
print(any([]), any([0, 0]), any([0, 3]), any(x > 2 for x in range(4)))

# all and any stop at the first item that decides.
seen = []
def note(v):
    seen.append(v)
    return v
print(all(note(v) for v in [1, 0, 2]), seen)
seen = []
print(any(note(v) for v in [0, 5, 6]), seen)

print(sum([]), sum([1, 2, 3]), sum(range(101)), sum([1.5, 2.5]), sum([1, 2], 10))
print(sum([[1], [2]], []), sum(((1,), (2, 3)), ()))

print(max([1, 3, 3], key=lambda v: -v), max(1, 2), max('bca'), max([2, 7, 7, 1]))
print(min([1, 3, 3], key=lambda v: -v), min(3, 1, 2), min('bca'), min((4, 2), (4, 1)))
print(max([], default=7), max(1, 2, default=7), min([], default=None))
print(max([0.5, 2, 1.5]), min([2**40, -(2**40)]))
# Among equal keys the first wins.
pairs = [(1, 'a'), (1, 'b'), (0, 'c'), (0, 'd')]
print(max(pairs, key=lambda p: p[0]), min(pairs, key=lambda p: p[0]))
print(max(range(5), key=None))
show(lambda: max([]))
show(lambda: min(()))
kind(lambda: max(1, 'a'))
kind(lambda: max([1], foo=2))
kind(lambda: max())

print(sorted([3, 1, 2]), sorted('cab'), sorted((3, 1, 2), reverse=True))
print(sorted([-3, 1, -2], key=abs), sorted({'b': 1, 'a': 2}))
data = [5, 1, 4]
print(sorted(data), data)
show(lambda: sorted([1, 2], 3))
kind(lambda: sorted(5))

it = iter([1, 2])
print(next(it), next(it))
show(lambda: next(it))
kind(lambda: next(iter([]), 0))
kind(lambda: next(5))
kind(lambda: iter(5))

def gen():
    yield 1
    return 'done'
g = gen()
next(g)
try:
    next(g)
except StopIteration as e:
    print('StopIteration', e.args)

print(len([1, 2]), len('héllo'), len({}), len(range(10)), len(b'ab'))
kind(lambda: len(5))
