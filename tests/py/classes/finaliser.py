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

# gc.collect() inside __del__, while the collector is running that very __del__: it does
# nothing, and the collection it was called from goes on.
class Collector:
    def __del__(self):
        gc.collect()
        print("collected inside __del__")


Collector()
gc.collect()
print("after the collection")

# Objects still alive when the program ends are finalised before the run is torn down: their
# __del__ still finds the program's globals and the names it uses.
farewell = "goodbye from"


class Noisy:
    def __init__(self, name):
        self.name = name

    def __del__(self):
        print(farewell, self.name, len(kept))


kept = [Noisy("kept %d" % i) for i in range(3)]
print("end of the program")
