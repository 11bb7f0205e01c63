#!/usr/bin/env python3
"""time.localtime and time.mktime against CPython's time.gmtime and calendar.timegm, over the
whole range the board's calendar covers (2000 to 2099): a moment of every day, the first and
last second of every year, and mktime of fields outside their ranges.

Usage: test_time.py --tarnwell PATH [unittest options]
"""
import calendar
import os
import random
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import board  # noqa: E402

FIRST = calendar.timegm((2000, 1, 1, 0, 0, 0))
LAST = calendar.timegm((2099, 12, 31, 23, 59, 59))

# Each input line: "L seconds" or "M y m d h mi s". Output: the localtime tuple and mktime of it
# again, or the mktime result.
PROGRAM = r"""
import time
while True:
    try:
        line = input()
    except EOFError:
        break
    kind, *numbers = line.split()
    numbers = [int(n) for n in numbers]
    if kind == "L":
        t = time.localtime(numbers[0])
        print(*t, time.mktime(t))
    else:
        print(time.mktime(tuple(numbers) + (0, 0, -1)))
"""


def gmtime_fields(s):
    t = time.gmtime(s)
    # CPython's weekday counts from Monday as the board's does; tm_isdst is -1 on the board.
    return [t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday, -1]


class Calendar(unittest.TestCase):
    def test_localtime_and_mktime_agree_with_cpython(self):
        rng = random.Random(10)
        seconds = [FIRST, LAST, FIRST + 59, LAST - 86399]
        for day in range((LAST - FIRST) // 86400 + 1):
            seconds.append(FIRST + day * 86400 + rng.randrange(86400))
        for year in range(2000, 2100):
            start = calendar.timegm((year, 1, 1, 0, 0, 0))
            seconds += [start, start - 1, calendar.timegm((year, 3, 1, 0, 0, 0)) - 1]
        seconds = [s for s in seconds if FIRST <= s <= LAST]
        fields = []
        for _ in range(3000):
            # timegm carries days, hours, minutes and seconds but wants months in 1..12.
            f = (rng.randrange(2000, 2100), rng.randrange(1, 13), rng.randrange(-400, 800), rng.randrange(-100, 100),
                 rng.randrange(-5000, 5000), rng.randrange(-100000, 100000))
            if FIRST <= calendar.timegm(f) <= LAST:
                fields.append(f)
        stdin = "".join("L %d\n" % s for s in seconds) + "".join("M %d %d %d %d %d %d\n" % f for f in fields)
        out = board.lines(board.run(PROGRAM, stdin.encode(), timeout=300))
        self.assertEqual(len(out), len(seconds) + len(fields))
        for s, line in zip(seconds, out):
            expected = " ".join(str(x) for x in gmtime_fields(s) + [s])
            if line != expected:
                self.fail("localtime(%d): %s, CPython %s" % (s, line, expected))
        for f, line in zip(fields, out[len(seconds):]):
            if line != str(calendar.timegm(f)):
                self.fail("mktime(%r): %s, CPython %d" % (f, line, calendar.timegm(f)))


if __name__ == "__main__":
    board.main(sys.argv)
