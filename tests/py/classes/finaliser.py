# A class with __del__: the collector calls it for instances that died. The collector is
# conservative (a stale word on the stack may keep an object alive), so the test counts.
import gc

count = [0]


class Resource:
    def __del__(self):
        count[0] += 1


class Plain:
    pass


def make(n):
    for i in range(n):
        Resource()
        Plain()


make(50)
gc.collect()
print(count[0] >= 40, count[0] <= 50)
