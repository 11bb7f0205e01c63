# Slicing lists: loads with any step, stores and deletions with step 1, and their errors.


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


a = [0, 1, 2, 3, 4, 5]
print(a[1:3], a[:2], a[4:], a[-2:], a[:-4], a[::2], a[1::2], a[::-1], a[::-2], a[4:1:-1], a[-1:-4:-2])
print(a[10:], a[3:1], a[-10:2], a[1:100], a[::10], a[5:0:-10])
b = a[:]
print(b == a, b is a)


def assigned(start, stop, value):
    x = [1, 2, 3]
    x[start:stop] = value
    return x


print(assigned(1, 2, [7, 8, 9]))
print(assigned(5, 1, [4]))
print(assigned(0, 0, (5, 6)))
print(assigned(None, None, []))
print(assigned(-1, None, [0]))
print(assigned(0, 3, [9]))
print(assigned(1, 1, []))

c = [1, 2, 3]
c[1:1] = c
print(c)
d = [1, 2, 3, 4]
d[:2] = d
print(d)

e = [1, 2, 3]
del e[0:2]
print(e)
f = list(range(10))
del f[2:8]
del f[-1:]
del f[:]
print(f)
g = [1, 2, 3]
del g[5:]
del g[1]
print(g)


def extended_store():
    x = [1, 2, 3]
    x[::2] = [0, 0]
    return x


def extended_delete():
    x = [1, 2, 3]
    del x[::-1]
    return x


def store_int():
    x = [1, 2, 3]
    x[0:1] = 5


def store_str():
    x = [1, 2, 3]
    x[0:1] = "ab"


def zero_step():
    return [1][::0]


for f in (extended_store, extended_delete, store_int, store_str, zero_step):
    attempt(f)
attempt(lambda: [1, 2]["a":])

# Indices far outside the list clamp.
h = [1, 2, 3]
h[100:200] = [4]
h[-100:-50] = [0]
print(h)
