# An exception raised inside a generator has entries for the generator and for the code that
# resumed it.


def numbers():
    yield 1
    raise OSError(5)


def total():
    s = 0
    for n in numbers():
        s += n
    return s


total()
