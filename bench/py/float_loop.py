# Float arithmetic in a loop: a cubic evaluated by Horner's rule at points k / 16. Every value is
# a short binary fraction, so single and double precision give the same exact results.
def cubic(x):
    return ((x * 0.5 + 1.25) * x - 3.0) * x + 2.0


def sweep():
    s = 0.0
    lo = 1e9
    hi = -1e9
    for k in range(-32, 33):
        y = cubic(k / 16)
        s += y
        if y < lo:
            lo = y
        if y > hi:
            hi = y
    return s, lo, hi


total = 0
for rep in range(60000):
    s, lo, hi = sweep()
    total += int(s * 32) - rep % 7
print(int(s * 8192), int(lo * 8192), int(hi * 8192), total)
