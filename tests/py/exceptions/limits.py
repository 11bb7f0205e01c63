# Deep recursion is a RuntimeError and running out of memory a MemoryError; both can be caught
# and the program carries on.


def down(n):
    return down(n + 1)


try:
    down(0)
except RuntimeError:
    print("RuntimeError")


def recurse_in_handler(n):
    try:
        raise ValueError(n)
    except ValueError:
        return recurse_in_handler(n + 1)


try:
    recurse_in_handler(0)
except RuntimeError:
    print("RuntimeError in handlers too")

try:
    big = [0] * (1 << 28)
except MemoryError:
    print("MemoryError caught")

blocks = []
try:
    while True:
        blocks.append([0] * 1024)
except MemoryError:
    n = len(blocks)
    blocks = None
    print("heap filled, then released:", n > 10)

# an exception created while the heap is full still has its type (the names the handler stores
# are bound beforehand, so that storing them needs no room in the globals)
caught = e = None
hog = []
try:
    while True:
        hog.append([0] * 64)
except MemoryError:
    pass
try:
    try:
        raise KeyError("with full heap")
    except KeyError as e:
        caught = type(e).__name__
    print("caught", caught)
finally:
    hog = None
print("done")
