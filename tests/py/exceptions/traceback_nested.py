# An uncaught exception raised three calls deep: one traceback entry per frame, outermost first.


def inner(n):
    return 10 // n


def middle(n):
    x = n + 1
    return inner(n) + x


def outer():
    print("before")
    return middle(0)


outer()
print("not reached")
