# List, dict and set comprehensions, generator expressions and the built-ins over them.
def run(n):
    total = 0
    for rep in range(n):
        xs = [i * i % 1009 for i in range(300)]
        evens = [x for x in xs if x % 2 == 0]
        pairs = [(x, y) for x in range(12) for y in range(x) if (x + y) % 3 == 0]
        squares = {x: x * x for x in evens}
        seen = {x % 97 for x in xs}
        total += len(evens) + len(pairs) + len(squares) + len(seen)
        total += sum(x for x in xs if x > 500) + max(xs) - min(evens)
        total += sum([len(str(x)) for x in seen])
    return total


print(run(7000))
