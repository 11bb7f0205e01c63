# Generators as data pipelines, iterators implemented in Python, and a round-robin scheduler.

def read_numbers(text):
    for token in text.split():
        yield int(token)


def running_total(values):
    total = 0
    for v in values:
        total += v
        yield total


def window(values, size):
    buf = []
    for v in values:
        buf.append(v)
        if len(buf) > size:
            buf.pop(0)
        if len(buf) == size:
            yield tuple(buf)


class Countdown:
    def __init__(self, start):
        self.n = start

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n + 1


def scheduler(tasks):
    queue = list(tasks)
    log = []
    while queue:
        task = queue.pop(0)
        try:
            log.append(next(task))
            queue.append(task)
        except StopIteration:
            pass
    return log


def worker(name, steps):
    for i in range(steps):
        yield "%s%d" % (name, i)


data = "3 1 4 1 5 9 2 6 5 3 5"
print(list(running_total(read_numbers(data))))
print(list(window(read_numbers(data), 3))[:4])
print(list(Countdown(5)), sum(Countdown(100)))
print(scheduler([worker("a", 3), worker("b", 1), worker("c", 2)]))
squares = (n * n for n in range(10))
evens = (n for n in squares if n % 2 == 0)
print(list(zip(evens, "abcdef")))
print(dict(enumerate("xyz", start=1)), list(map(lambda a, b: a * b, [1, 2, 3], [4, 5, 6])))
print(any(n > 8 for n in read_numbers(data)), all(n > 0 for n in read_numbers(data)))
print(sorted(set(read_numbers(data))), max(read_numbers(data)), min(read_numbers(data), key=lambda n: -n))
