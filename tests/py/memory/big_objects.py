# Objects of a few hundred kilobytes fit the board's RAM: the heap grows into the largest free
# block of the supervisor heap, whatever the size of its first area, and gives the memory back
# when they are gone. (They follow each other so that each would fit even beside the one before
# it: a stale word on the machine stack can hold an object for a while, as the heap is
# conservative.)


def two_at_once():
    first = bytes(100000)
    second = bytearray(100000)
    second[-1] = 1
    return len(first) + len(second) + sum(second)


def text():
    t = "x" * 150000
    return len(t), t.count("x"), t[-3:]


def buffer():
    b = bytearray(200000)
    b[-1] = 7
    return len(b), b[0], b[-1], sum(b)


def sieve(n):
    is_prime = bytearray([1]) * (n + 1)
    is_prime[0] = is_prime[1] = 0
    i = 2
    while i * i <= n:
        if is_prime[i]:
            for j in range(i * i, n + 1, i):
                is_prime[j] = 0
        i += 1
    return sum(is_prime), [i for i in range(99900, n + 1) if is_prime[i]]


def zeros():
    z = [0] * 50000
    z[49999] = 1
    return len(z), sum(z)


def digits():
    d = str(3 ** 20000)
    return len(d), d[:12], d[-12:]


print(buffer())
print(text())
print(zeros())
print(sieve(100000))
print(digits())
print(two_at_once())
