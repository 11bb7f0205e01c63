# A cooperative task scheduler: generator tasks passing messages through queues.
class Queue:
    def __init__(self):
        self.items = []

    def put(self, x):
        self.items.append(x)

    def get(self):
        return self.items.pop(0) if self.items else None


def producer(q, n):
    for i in range(n):
        q.put(i)
        yield
    q.put(-1)


def consumer(q, results):
    while True:
        item = q.get()
        if item is None:
            yield
            continue
        if item < 0:
            return
        results.append(item * 2)
        yield


def run(tasks):
    steps = 0
    while tasks:
        task = tasks.pop(0)
        try:
            next(task)
            tasks.append(task)
        except StopIteration:
            pass
        steps += 1
    return steps


total = 0
for rep in range(1400):
    q = Queue()
    results = []
    c = consumer(q, results)
    p = producer(q, 1000)
    steps = run([p, c])
    total += sum(results) + steps
print(total)
