# rainbowio.colorwheel: red at 0, green at 85, blue at 170, wrapping every 256 positions.
from rainbowio import colorwheel

for pos in (0, 1, 42, 84, 85, 86, 127.5, 169, 170, 171, 255, 255.9, 256, 256 + 85, 511, -1, -85, -256, -300.5, 1e6, True):
    print(pos, "%06x" % colorwheel(pos))
print(all(colorwheel(p) == colorwheel(p + 256) for p in range(-300, 300, 7)))
print(all(0 <= colorwheel(p / 4) <= 0xffffff for p in range(-2000, 2000)))
for bad in ("1", None, [1]):
    try:
        colorwheel(bad)
    except TypeError as e:
        print("TypeError:", e)
