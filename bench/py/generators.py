# Generators: a pipeline of generator functions and a generator expression.
def numbers(n):
    for i in range(n):
        yield i


def evens(source):
    for x in source:
        if x % 2 == 0:
            yield x


def squares(source):
    for x in source:
        yield x * x % 1000


print(sum(squares(evens(numbers(4000000)))), sum(x & 7 for x in range(2000000)))
