# An exception raised while handling another prints the handled one first, joined by the
# "During handling" sentence; each carries only the frames it passed through.


def parse(text):
    return int(text)


def load(text):
    try:
        return parse(text)
    except ValueError:
        raise KeyError(text)


load("x")
