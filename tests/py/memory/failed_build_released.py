# What a call was building when it ran out of memory is garbage once the call is left: the
# partly built value of a json.loads that failed on deep nesting (a chain of containers, each
# holding the next) comes back at the next collection, every time, and the program's own
# handler has the memory to carry on. (Nothing the parser and compiler left behind, in a
# record or on the machine stack, may keep such a chain alive from the program's outermost
# frames.)
import gc
import json

deep = '[{"":' * 50000


def load(text):
    try:
        json.loads(text)
        return "loaded"
    except MemoryError:
        return "MemoryError"


gc.collect()
start = gc.mem_alloc()
for attempt in range(3):
    print(load(deep))
    gc.collect()
    print("memory back:", gc.mem_alloc() - start < 4096)

try:
    json.loads(deep)
except MemoryError:
    pieces = [bytes(1000) for _ in range(64)]
    print("the handler can build:", sum(len(p) for p in pieces))
