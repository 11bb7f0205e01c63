# A chain of three: each exception printed after the one it was raised while handling.
try:
    try:
        raise KeyError("a")
    except KeyError:
        raise ValueError("b")
except ValueError:
    raise TypeError("c")
