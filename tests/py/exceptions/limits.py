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


# An exception created while the heap is full still has its type. The names are a function's
# locals, so that nothing but the exception needs memory once the heap is full: a new global
# could need a bigger table for the module's names, and the heap is left in pieces too small
# for one.
def raised_with_full_heap():
    hog = []
    try:
        while True:
            hog.append([0] * 64)
    except MemoryError:
        pass
    try:
        raise KeyError("with full heap")
    except KeyError as e:
        return type(e).__name__


print("caught", raised_with_full_heap())
print("done")
