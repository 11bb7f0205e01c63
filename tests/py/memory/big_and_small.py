# A program that builds a 60 KB object again and again, keeps a few small results of each and
# drops the big one, runs as long as it likes: the heap does not fragment itself into a false
# MemoryError, and the memory comes back each time.
import gc

gc.collect()
start_free = gc.mem_free()

# the big object made at once; a bounded list of small results
results = []
for i in range(10000):
    big = bytes(60000)
    results.append("%d:%d" % (i, len(big)))
    if len(results) > 8:
        results.pop(0)
    big = None
print(results[-1], len(results))

# the big object joined from pieces, with slices of it and a small record kept in a dict
kept = {}
for i in range(3000):
    big = b"".join([bytes([i % 256]) * 1000 for _ in range(60)])
    kept[i % 32] = (big[i % 100:i % 100 + 8], [i, len(big)])
    big = None
print(len(kept), kept[2999 % 32])

# (A stale word on the machine stack may still hold the last big object: the heap is
# conservative.)
gc.collect()
print("memory back:", gc.mem_free() > start_free * 8 // 10)
