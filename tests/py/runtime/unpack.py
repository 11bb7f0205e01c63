# Unpacking assignments: tuples, lists and other iterables, with and without a starred target.
def gen(n):
    for i in range(n):
        yield i


a, b = [1, 2]
print(a, b)
a, b, c = gen(3)
print(a, b, c)
a, b = "xy"
print(a, b)
a, *b, c = (1, 2)
print(a, b, c)
a, *b, c = [1, 2, 3, 4, 5]
print(a, b, c)
*a, b = gen(4)
print(a, b)
a, b, *c = gen(2)
print(a, b, c)
(a, b), c = (1, 2), 3
print(a, b, c)
for x, *y in [(1, 2, 3), (4,)]:
    print(x, y)


def attempt(text):
    try:
        exec(text)
    except Exception as e:
        print(type(e).__name__, e)


def too_many():
    a, b = [1, 2, 3]


def too_few():
    a, b, c = (1, 2)


def too_few_iter():
    a, b, c = gen(1)


def too_many_iter():
    a, b = gen(5)


def starred_too_few():
    a, *b, c, d = gen(2)


def not_iterable():
    a, b = None


for case in (too_many, too_few, too_few_iter, too_many_iter, starred_too_few, not_iterable):
    try:
        case()
    except Exception as e:
        print(case.__name__, type(e).__name__, e)
