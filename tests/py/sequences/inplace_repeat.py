# In-place repetition changes the list itself, as += does: every other name for it sees the change.
a = [1, 2]
alias = a
a *= 3
print(alias, a is alias)

for times in [1, 0, -2, True, False]:
    a = ["x", "y"]
    b = a
    a *= times
    print(times, b, a is b)

empty = []
e = empty
empty *= 5
print(e, empty is e)

# Growing well past the first allocation, then appending still works.
grow = [0]
g = grow
grow *= 100
grow.append(1)
print(len(g), g[:3], g[-2:], g is grow)

# A list inside another, and a list repeated into itself keeps its items (not itself).
outer = [[1], [2]]
inner = outer[0]
outer[0] *= 2
print(outer, inner is outer[0])
s = [1]
s *= 2
s.append(s is s)
print(s)

# A count that isn't an int is a TypeError; the list is unchanged.
c = [1]
try:
    c *= "2"
except TypeError:
    print("TypeError", c)
try:
    c *= 2.0
except TypeError:
    print("TypeError", c)

# Too big to make: the error leaves the list as it was.
big = [1, 2, 3]
for n in [2 ** 30, 2 ** 62]:
    try:
        big *= n
    except (MemoryError, OverflowError):
        print("too big", big)

# Tuples and the plain operator still make new objects.
t = (1, 2)
u = t
t *= 2
print(t, u, t is u)
p = [1]
q = p * 2
print(p, q, p is q)
