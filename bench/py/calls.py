# Function calls: positional, default and keyword arguments, and a closure.
def add(a, b):
    return a + b


def with_default(a, b=1):
    return a + b


def make_adder(k):
    def adder(x):
        return x + k
    return adder


def run(n):
    total = 0
    add5 = make_adder(5)
    for i in range(n):
        total = add(total, i)
        total = with_default(total)
        total = with_default(total, b=2)
        total = add5(total) & 0xFFFFF
    return total


print(run(2000000))
