# String building and formatting: %-formatting, str.format, f-strings, joins and methods.
def report(i):
    name = "sensor%d" % (i % 37)
    a = "%s: %5d %-6s|%x" % (name, i, "ok" if i % 3 else "bad", i * 31)
    b = "{}={:>6} [{:<4}] {:03d}".format(name, i * 7, i % 11, i % 1000)
    c = f"{name}/{i:06d}/{i % 13:>3}/{'!' * (i % 4)}"
    return a, b, c


def run(n):
    total = 0
    lines = []
    for i in range(n):
        a, b, c = report(i)
        line = " ".join((a, b, c))
        total += len(line) + line.count("0")
        if i % 400 == 0:
            lines.append(line.upper().replace(" ", "_"))
    text = "\n".join(lines)
    return total, len(text), text[:60]


print(run(180000))
