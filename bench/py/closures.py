# Closures and higher-order functions: adders, composition, accumulators.
def make_adder(k):
    return lambda x: x + k


def compose(f, g):
    def h(x):
        return f(g(x))
    return h


def make_acc():
    total = 0

    def add(x):
        nonlocal total
        total += x
        return total
    return add


f = compose(make_adder(3), compose(make_adder(-1), lambda x: x * 2))
acc = make_acc()
result = 0
for i in range(1500000):
    result = acc(f(i) & 0xFF) & 0xFFFFFF
print(result, f(10), list(map(make_adder(1), range(5))))
