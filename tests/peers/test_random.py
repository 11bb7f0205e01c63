#!/usr/bin/env python3
"""random against a reference generator written here from the generator's definition (yasmarang:
four words of state, one 32-bit output per step), run under CPython: seeded sequences, bits,
ranges by rejection sampling, choice, random() and uniform() bit for bit, and seeding from
hardware.

Usage: test_random.py --tarnwell PATH [unittest options]
"""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board  # noqa: E402

MASK = 0xffffffff
UNSEEDED = 0xeda4baba


def rotl(x, k):
    return ((x << k) | (x >> (32 - k))) & MASK


class Yasmarang:
    def __init__(self, seed):
        self.pad, self.n, self.d, self.dat = seed & MASK, 69, 233, 0

    def next(self):
        t = (self.pad + self.dat + self.n * self.d) & MASK
        self.d ^= rotl(t, 2)
        self.pad = rotl(t, 3)
        self.dat = (self.dat ^ (self.d >> 8) ^ self.pad ^ 1) & 0xff
        self.n = self.pad | 2
        return (self.pad ^ (self.pad >> 18) ^ (self.d << 5) ^ (self.dat << 1)) & MASK

    def range(self, start, stop, step):
        # Counts with truncating division, as C does.
        span = stop - start + (step - 1 if step > 0 else step + 1)
        count = abs(span) // abs(step) * (1 if (span >= 0) == (step > 0) else -1)
        mask = 1
        while (count & mask) < count:
            mask = mask * 2 + 1
        while True:
            v = self.next() & mask
            if v < count:
                return start + step * v

    def random_bits(self):
        """The float32 bit image of random()."""
        bits = 0x3f800000 | (self.next() & 0x7fffff)
        return f32_bits(struct.unpack("<f", struct.pack("<I", bits))[0] - 1.0)


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def boxed(bits):
    """A float as the interpreter's handle keeps it: the two lowest mantissa bits are refilled
    from bits 2 and 3."""
    return (bits & ~3) | ((bits >> 2) & 3)


def from_bits(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


SEEDS = [0, 1, 2, 69, 12345, 0x7fffffff, 0x80000000, MASK, 2**40 + 7, -1, -123456789, -2**40 - 5, 3**50, True]

# Each block: seed, then the draws; printed one per line.
PROGRAM = r"""
import random, struct
def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]
for seed in %r:
    random.seed(seed)
    print(*[random.getrandbits(32) for _ in range(40)])
    print(*[random.getrandbits(k) for k in range(33)])
    print(*[random.randrange(7) for _ in range(30)], *[random.randrange(-5, 1000) for _ in range(30)])
    print(*[random.randrange(10, 0, -3) for _ in range(30)], *[random.randrange(-2**30, 2**30, 12345) for _ in range(20)])
    print(*[random.randint(-3, 3) for _ in range(30)], *[random.randint(-2**31 + 1, 2**31 - 1) for _ in range(10)])
    print(*[random.choice("abcdefghij") for _ in range(30)], *[random.choice([None, 1, 2.5]) for _ in range(10)])
    print(*[bits(random.random()) for _ in range(30)])
    print(*[bits(random.uniform(-2.5, 10.0)) for _ in range(30)])
""" % (SEEDS,)


def reference_lines(seed):
    g = Yasmarang(seed)
    lines = [[g.next() for _ in range(40)]]
    lines.append([0] + [g.next() & ((1 << k) - 1) for k in range(1, 33)])
    lines.append([g.range(0, 7, 1) for _ in range(30)] + [g.range(-5, 1000, 1) for _ in range(30)])
    lines.append([g.range(10, 0, -3) for _ in range(30)] + [g.range(-2**30, 2**30, 12345) for _ in range(20)])
    lines.append([g.range(-3, 4, 1) for _ in range(30)] + [g.range(-2**31 + 1, 2**31, 1) for _ in range(10)])
    choices = ["abcdefghij"[g.range(0, 10, 1)] for _ in range(30)]
    choices += [str([None, 1, 2.5][g.range(0, 3, 1)]) for _ in range(10)]
    lines.append(choices)
    lines.append([boxed(g.random_bits()) for _ in range(30)])
    a, b = from_bits(boxed(f32_bits(-2.5))), from_bits(boxed(f32_bits(10.0)))
    uniform = []
    for _ in range(30):
        r = from_bits(g.random_bits())  # used as drawn: only the result becomes a handle
        uniform.append(boxed(f32_bits(f32(a + f32(f32(b - a) * r)))))
    lines.append(uniform)
    return [" ".join(str(x) for x in line) for line in lines]


class SeededSequences(unittest.TestCase):
    def test_every_draw_matches_the_reference_generator(self):
        out = board.lines(board.run(PROGRAM))
        per_seed = len(reference_lines(0))
        self.assertEqual(len(out), per_seed * len(SEEDS))
        for i, seed in enumerate(SEEDS):
            with self.subTest(seed=seed):
                self.assertEqual(out[i * per_seed:(i + 1) * per_seed], reference_lines(seed))


class HardwareSeed(unittest.TestCase):
    # Each board's first draw comes from a hardware seed; seeding with the generator's starting
    # value asks for a hardware seed again.
    PROGRAM = "import random\nprint(random.getrandbits(32))\nrandom.seed(%d)\nprint(random.getrandbits(32))\n" % UNSEEDED

    def test_boards_start_from_different_seeds(self):
        runs = [board.lines(p) for p in board.run_many(self.PROGRAM, [b""] * 4)]
        firsts = {r[0] for r in runs}
        self.assertEqual(len(firsts), 4, runs)
        # Not the output of the starting state itself: the reseed happened.
        self.assertNotIn(str(Yasmarang(UNSEEDED).next()), {r[1] for r in runs})


if __name__ == "__main__":
    board.main(sys.argv)
