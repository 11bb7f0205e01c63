# Unbounded recursion ends in RuntimeError, and the interpreter is usable afterwards.

def down(n):
    return down(n + 1)


def check(fn, *args):
    try:
        fn(*args)
    except RuntimeError as e:
        print("RuntimeError", str(e) in ("maximum recursion depth exceeded", "pystack exhausted"))


check(down, 0)


# through a generator
def gen_down():
    yield from gen_down()


check(list, gen_down())


# through keyword calls and closures
def make():
    def again(**kw):
        return again(**kw)

    return again


check(lambda: make()(x=1))


# moderate recursion still works
def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)


print(fact(12))
