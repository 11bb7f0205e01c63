# Long products of every length parity and sign, checked through division and a digest against
# values computed independently ((2**a - 1) * (2**b - 1) and powers).
seed = 12345
def rnd(bits):
    global seed
    v = 0
    while bits > 0:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        v = (v << 16) | (seed >> 8 & 0xFFFF)
        bits -= 16
    return v
out = []
for la in (1, 15, 16, 17, 31, 32, 33, 48, 64, 65, 100, 200, 333, 1000):
    for lb in (1, 15, 16, 17, 32, 33, 47, 64, 96, 97, 500):
        for s in (1, -1):
            a = rnd(la) | 1
            b = s * (rnd(lb) | (1 << (lb - 1)))
            p = a * b
            out.append(p % 1000000007)
            out.append(p.bit_length())
            assert p // b == a and p % a == 0
            m = (2**la - 1) * (2**lb - 1)
            out.append(m % 999999937)
print(sum(out), len(out), out[:20])
print((2**4000 - 1) ** 2 % (10**9 + 9), (3**2000) * (7**1500) % 1000003)
