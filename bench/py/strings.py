# Building, splitting and joining strings.
def build(n):
    parts = []
    for i in range(n):
        parts.append("item%d:%s" % (i, "x" * (i % 7)))
    return ",".join(parts)


def analyse(text):
    fields = text.split(",")
    total = 0
    for f in fields:
        name, _, value = f.partition(":")
        total += len(value) + (1 if name.endswith("7") else 0)
    return total, len(fields)


total = 0
for rep in range(1500):
    total += analyse(build(500))[0]
print(total, build(3), "-".join(reversed("a b c".split())).upper())
