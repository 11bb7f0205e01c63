# Generating permutations recursively with generators, and checking a property of each.
def permutations(items):
    if len(items) <= 1:
        yield list(items)
        return
    for i in range(len(items)):
        rest = items[:i] + items[i + 1:]
        for p in permutations(rest):
            yield [items[i]] + p


def count_fixed_points(n):
    total = 0
    for p in permutations(list(range(n))):
        for i, v in enumerate(p):
            if i == v:
                total += 1
    return total


print(count_fixed_points(9))
