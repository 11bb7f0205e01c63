# Raising and catching exceptions: built-in and user classes, finally blocks, re-raising and
# exceptions used for control flow.
class ParseError(ValueError):
    def __init__(self, text, pos):
        super().__init__(text)
        self.pos = pos


def parse(text):
    if not text:
        raise ParseError("empty", 0)
    total = 0
    for pos, ch in enumerate(text):
        if ch < "0" or ch > "9":
            raise ParseError("bad digit", pos)
        total = total * 10 + ord(ch) - 48
    return total


def lookup(table, key):
    try:
        return table[key]
    except KeyError:
        return -1
    finally:
        table["hits"] = table.get("hits", 0) + 1


def run(n):
    samples = ["12", "", "4x", "907", "0", "x", "31415"]
    table = {"a": 1, "b": 2}
    total = 0
    errors = 0
    for i in range(n):
        text = samples[i % len(samples)]
        try:
            total += parse(text)
        except ParseError as e:
            errors += 1 + e.pos
        total += lookup(table, "a" if i % 3 else "z")
        try:
            try:
                [][i]
            except IndexError:
                raise RuntimeError("wrapped")
        except RuntimeError as e:
            total += len(e.args[0])
    return total, errors, table["hits"]


print(run(300000))
