# random: argument checks, the values each range can give, and reproducible seeded sequences.
import random


def error(f, *args):
    try:
        f(*args)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


def seen(draw, n=2000):
    return sorted(set(draw() for _ in range(n)))


random.seed(27)
first = [random.getrandbits(32) for _ in range(5)]
random.seed(27)
print("same after seeding again:", first == [random.getrandbits(32) for _ in range(5)])
random.seed(27 + 2**32)
print("seeds are taken modulo 2**32:", first == [random.getrandbits(32) for _ in range(5)])

print(seen(lambda: random.randrange(5)))
print(seen(lambda: random.randrange(10, 0, -3)))
print(seen(lambda: random.randrange(-3, 3, 2)))
print(seen(lambda: random.randrange(1, 2)), seen(lambda: random.randint(7, 7)))
print(seen(lambda: random.randint(-2, 2)))
print(seen(lambda: random.getrandbits(2)), random.getrandbits(0))
print(seen(lambda: random.choice("abc")), seen(lambda: random.choice((0.5, 2))))
print(seen(lambda: random.choice(range(10, 13))))
r = [random.random() for _ in range(2000)]
print("random() in [0, 1):", min(r) >= 0.0, max(r) < 1.0, len(set(r)) > 1900)
u = [random.uniform(-2, 3) for _ in range(2000)]
print("uniform(-2, 3) in [-2, 3):", min(u) >= -2, max(u) < 3, min(u) < -1.9, max(u) > 2.9)
print("uniform(3, -2) in (-2, 3]:", all(-2 < random.uniform(3, -2) <= 3 for _ in range(500)))
print(random.uniform(4, 4), type(random.uniform(1, 2)))
big = [random.getrandbits(32) for _ in range(200)]
print("32 bits:", max(big) > 2**31, min(big) >= 0)

for f, args in [
    (random.getrandbits, (33,)), (random.getrandbits, (-1,)),
    (random.randrange, (0,)), (random.randrange, (5, 5)), (random.randrange, (6, 5)),
    (random.randrange, (0, 10, 0)), (random.randrange, (0, 10, -1)), (random.randrange, (10, 0, 1)),
    (random.randrange, (5, 5, 1)), (random.randint, (3, 2)), (random.choice, ("",)), (random.choice, ([],)),
    (random.choice, (5,)), (random.randrange, (1.5,)), (random.uniform, ("a", 1)), (random.seed, ("x",)),
    (random.seed, (1.5,)), (random.seed, (None,)),
]:
    print(args, error(f, *args))
