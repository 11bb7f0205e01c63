# An exception raised in a Python callback (a sort key) inside a native sort inside map inside
# list unwinds every native frame and leaves nothing behind: the heap in use is the same after
# a collection (within a few blocks the conservative scan may still see on the stack).
import gc


def key(x):
    if x == 3:
        raise ValueError("bad key %d" % x)
    return -x


def run():
    try:
        return list(map(lambda v: sorted([5, 3, 1, v], key=key), [1, 2]))
    except ValueError as e:
        return str(e)


print(run())
gc.collect()
before = gc.mem_alloc()
for i in range(50):
    run()
gc.collect()
after = gc.mem_alloc()
print(after - before <= 256)
