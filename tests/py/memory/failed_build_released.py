# What a call was building when it ran out of memory is garbage once the call is left: the
# partly built value of a json.loads that failed on deep nesting (a chain of containers, each
# holding the next) comes back at the next collection, every time, and the program's own
# handler has the memory to carry on. The same holds for a chain a program builds itself from
# its head and drops. (Nothing the compiler left on the machine stack may keep such a chain
# alive from the program's outermost frames.)
import gc
import json

deep = '[{"":' * 50000


def load(text):
    try:
        json.loads(text)
        return "loaded"
    except MemoryError:
        return "MemoryError"


def chain(n):
    head = [None]
    node = head
    for _ in range(n):
        node[0] = [None]
        node = node[0]
    return head


gc.collect()
start = gc.mem_alloc()
for attempt in range(3):
    print(load(deep))
    gc.collect()
    print("memory back:", gc.mem_alloc() - start < 4096)

try:
    json.loads(deep)
except MemoryError:
    print("the handler can build:", len([i for i in range(20000)]))

c = chain(3000)
c = None
gc.collect()
print("chain freed:", gc.mem_alloc() - start < 4096)
