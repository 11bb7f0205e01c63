# Filling the heap until MemoryError reaches nearly all the memory gc.mem_free() promised at the
# start; freeing gives it back, and filling again reaches as far. gc.mem_free() + gc.mem_alloc()
# stays what it was while the heap grows area by area.
import gc

gc.collect()
start_free = gc.mem_free()
start_alloc = gc.mem_alloc()
start_total = start_free + start_alloc
print("most of the board's RAM is free:", start_free > 400000)

# what gc.mem_free() reports can be had, here in one piece: nothing has fragmented the RAM yet
block = bytearray(start_free * 9 // 10)
print(len(block) == start_free * 9 // 10)
block = None
gc.collect()


def fill(size):
    hog = []
    totals = []
    try:
        while True:
            hog.append(bytearray(size))
            if len(hog) % 16 == 0:
                totals.append(gc.mem_free() + gc.mem_alloc())
    except MemoryError:
        pass
    peak = gc.mem_alloc() - start_alloc
    hog = None  # nothing more can be allocated before this
    steady = all(abs(t - start_total) < start_total // 25 for t in totals)
    return peak, steady


for size in (1000, 100, 4000, 1000, 16):
    peak, steady = fill(size)
    gc.collect()
    print(size, "filled to within 10%:", peak > start_free * 9 // 10, "counts steady:", steady,
          "back afterwards:", gc.mem_free() > start_free * 9 // 10)
