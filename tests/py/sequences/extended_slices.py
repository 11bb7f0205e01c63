# Slices with a step: reading str (by character), bytes and tuple; deleting from and assigning to
# list, bytearray and array; deleting single items of bytearray and array. Expected output is
# CPython's.
import array

STEPS = [
    (None, None, 2), (None, None, -1), (None, None, -2), (1, None, 3), (-1, None, -3),
    (5, 1, -1), (1, 5, -1), (None, None, 100), (-100, 100, 7), (8, -100, -4), (2, 2, -1),
]


def each_slice():
    for start, stop, step in STEPS:
        yield slice(start, stop, step)


# Reading: every immutable sequence, including text whose characters take several bytes.
for seq in ["abcdefghij", "héllo wörld€😀", "", b"abcdefghij", b"\x00\xff\x80", tuple(range(10)), ()]:
    print(repr(seq), [seq[s] for s in each_slice()])

# Reading mutable sequences gives copies of their own type.
for seq in [list(range(9)), bytearray(b"abcdefghi"), array.array("h", range(9))]:
    print([seq[s] for s in each_slice()])


def mutated(make, action):
    seq = make()
    try:
        action(seq)
    except Exception as e:
        return type(e).__name__
    return seq


def delete(s):
    def act(seq):
        del seq[s]
    return act


def assign(s, values):
    def act(seq):
        seq[s] = values
    return act


makers = [lambda: list(range(9)), lambda: bytearray(b"abcdefghi"), lambda: array.array("i", range(9))]

# Deletion with every step, in both directions.
for make in makers:
    print([mutated(make, delete(s)) for s in each_slice()])

# Deleting single items (bytearray and array gained item deletion) and whole ranges.
for make in makers:
    print([mutated(make, delete(i)) for i in (0, -1, 4, 9, -10)], mutated(make, delete(slice(2, 5))))


# Assignment to an extended slice needs exactly as many values as the slice selects.
def values_for(seq, n):
    if isinstance(seq, list):
        return [100 + i for i in range(n)]
    if isinstance(seq, bytearray):
        return bytes(range(65, 65 + n))
    return array.array("i", range(100, 100 + n))


for make in makers:
    row = []
    for s in each_slice():
        n = len(make()[s])
        row.append(mutated(make, assign(s, values_for(make(), n))))
        row.append(mutated(make, assign(s, values_for(make(), n + 1))))
    print(row)

# The value may be the sequence itself: its items as they were before the assignment.
for make in makers:
    seq = make()
    seq[::-1] = seq
    print(seq)
lst = list(range(6))
lst[::2] = lst[1::2]
print(lst)

# Errors: a zero step, the wrong kind of value, a slice step on a memoryview.
for action in [
    lambda: "abc"[::0],
    lambda: b"abc"[::0],
    lambda: (1, 2)[::0],
    lambda: "abc"[::"x"],
    lambda: "abc"["x"::2],
]:
    try:
        print(action())
    except Exception as e:
        print(type(e).__name__)
print(mutated(makers[0], assign(slice(None, None, 2), 5)))
print(mutated(makers[1], assign(slice(None, None, 2), b"ab")))
print(mutated(makers[2], assign(slice(None, None, -3), array.array("i", [1]))))
print(mutated(makers[0], assign(slice(None, None, 0), [])))
print([mutated(make, delete(slice(None, None, 0))) for make in makers])
print(mutated(makers[1], delete("x")), mutated(makers[2], delete(1.5)))
view = memoryview(bytearray(b"abcd"))
print(bytes(view[1:3]), mutated(lambda: view, delete(0)))
