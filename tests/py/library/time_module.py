# time: sleeping and the clocks in virtual time, struct_time, localtime and mktime.
import time


def error(f, *args):
    try:
        f(*args)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


# Sleeps in whole milliseconds (seconds x 1000 + 0.5, truncated); virtual time makes them exact.
for seconds in (0, 0.0004, 0.0005, 0.001, 0.25, 1, 2.5, 60):
    start = time.monotonic_ns()
    time.sleep(seconds)
    print("sleep", seconds, "->", (time.monotonic_ns() - start + 500000) // 1000000, "ms")
print(error(time.sleep, -1), "|", error(time.sleep, "1"))
# A sleep lasts at least as long as asked (the milliseconds in 1/32768 s rounded up), wherever
# the clock stands when it starts.
short = []
for seconds in (0.001, 0.003, 0.01, 0.0105, 0.1, 0.333):
    for offset in (0, 0.0003):
        time.sleep(offset)
        start = time.monotonic_ns()
        time.sleep(seconds)
        asked = int(seconds * 1000 + 0.5) * 1000000
        if time.monotonic_ns() - start < asked:
            short.append((seconds, offset))
print("sleeps that were short:", short)
print(type(time.monotonic()), type(time.monotonic_ns()))

# monotonic() is a float: after five hours of uptime a millisecond no longer shows in it, while
# monotonic_ns() keeps counting.
time.sleep(5 * 3600)
m = time.monotonic()
ns = time.monotonic_ns()
time.sleep(0.001)
# (The float step there is a few milliseconds: 1 ms comes out as 0 or as one step, depending on
# where the clock stands, which differs between boards.)
print("after five hours 1 ms shows as 1 ms:", round(time.monotonic() - m, 3) == 0.001, "; in ns:",
      (time.monotonic_ns() - ns + 500000) // 1000000, "ms")

# No real-time clock.
print(error(time.time), "|", error(time.localtime), "|", error(time.localtime, None))

# struct_time
t = time.struct_time((2024, 2, 29, 13, 45, 30, 3, 60, -1))
print(t)
print(t.tm_year, t[1], t.tm_isdst, len(t), t[-3:], isinstance(t, tuple), t == (2024, 2, 29, 13, 45, 30, 3, 60, -1))
print(time.struct_time([1, 2, 3, 4, 5, 6, 7, 8, 9]).tm_yday)
for bad in ((1, 2, 3), [0] * 10):
    print(error(time.struct_time, bad))
print(error(time.struct_time, (1,) * 9, (1,) * 9))

# localtime
print(time.localtime(946684800))
for secs in (1.5e9, 951782400, 4102444799, 2**31, 1700000000):
    lt = time.localtime(secs)
    print(secs, tuple(lt))
for secs in (946684799, 9.4e8, -1, 4102444800, 5e9, 2**64, float("inf"), float("nan")):
    print(secs, error(time.localtime, secs))
print(error(time.localtime, "x"))

# mktime normalises fields outside their ranges.
cases = [
    (2000, 1, 1, 0, 0, 0, 0, 0, -1),
    (2000, 13, 1, 0, 0, 0, 0, 0, -1),
    (2000, 3, 0, 0, 0, 0, 0, 0, -1),
    (2001, 3, 0, 0, 0, 0, 0, 0, -1),
    (2000, 1, 1, 0, 0, -1, 0, 0, -1),
    (2000, 1, 1, 24, 60, 60, 0, 0, -1),
    (2024, -1, 400, -5, -70, 3700, 0, 0, -1),
    (2099, 12, 31, 23, 59, 59, 0, 0, -1),
    (2050, 1, -10000, 0, 0, 0, 0, 0, -1),
]
for c in cases:
    s = time.mktime(c)
    print(c[:6], s, tuple(time.localtime(s))[:6] if s >= 946684800 else "(1999)")
print(time.mktime(time.localtime(1234567890)))
for bad in ((1999, 12, 31, 23, 59, 59, 0, 0, -1), (2100, 1, 1, 0, 0, 0, 0, 0, -1), (2099, 13, 1, 0, 0, 0, 0, 0, -1),
            (2000, 1, 1), [2000, 1, 1, 0, 0, 0, 0, 0, -1], "abc", (2000, "1", 1, 0, 0, 0, 0, 0, -1)):
    print(error(time.mktime, bad))
